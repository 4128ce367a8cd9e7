# Host name, resolver and adapter addresses.
add_library(kestavo_platform_host STATIC ${CMAKE_CURRENT_LIST_DIR}/host.cpp)
target_link_libraries(kestavo_platform_host PUBLIC kestavo_platform)

kestavo_add_test(NAME platform_host_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/host_test.cpp
  LIBS kestavo_platform_host)
