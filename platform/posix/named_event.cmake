add_library(kestavo_platform_named_event STATIC ${CMAKE_CURRENT_LIST_DIR}/named_event.cpp)
target_link_libraries(kestavo_platform_named_event PUBLIC kestavo_platform)

kestavo_add_test(NAME named_event_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/named_event_test.cpp
  LIBS kestavo_platform_named_event)
