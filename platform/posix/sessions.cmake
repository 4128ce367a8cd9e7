# Terminal-session information from the logind session files.
add_library(kestavo_platform_sessions STATIC posix/sessions.cpp)
target_link_libraries(kestavo_platform_sessions PUBLIC kestavo_platform PRIVATE kestavo_platform_host)

kestavo_add_test(NAME platform_sessions_tests
  SOURCES tests/sessions_test.cpp
  LIBS kestavo_platform_sessions)
