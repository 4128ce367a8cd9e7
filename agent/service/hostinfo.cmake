# Host facts for the appliance messages: adapter addresses and the agent's version.
add_library(kestavo_hostinfo STATIC ${CMAKE_CURRENT_LIST_DIR}/HostInfo.cpp)
target_include_directories(kestavo_hostinfo PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_hostinfo PUBLIC kestavo_platform_host)
target_compile_definitions(kestavo_hostinfo PRIVATE KESTAVO_VERSION_TEXT="${KESTAVO_VERSION_TEXT}")

kestavo_add_test(NAME hostinfo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/HostInfo_test.cpp
  LIBS kestavo_hostinfo)
