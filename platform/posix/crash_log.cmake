# The crash hook's time-stamped log line.
add_library(kestavo_platform_crash_log STATIC ${CMAKE_CURRENT_LIST_DIR}/crash_log.cpp ${CMAKE_CURRENT_LIST_DIR}/tz_rule.cpp)
target_link_libraries(kestavo_platform_crash_log PUBLIC kestavo_platform)

kestavo_add_test(NAME platform_crash_log_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/crash_log_test.cpp
  LIBS kestavo_platform_crash_log)
