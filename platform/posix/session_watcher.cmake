add_library(kestavo_platform_session_watcher STATIC ${CMAKE_CURRENT_LIST_DIR}/session_watcher.cpp)
target_link_libraries(kestavo_platform_session_watcher PUBLIC kestavo_platform PRIVATE kestavo_platform_sessions)

kestavo_add_test(NAME session_watcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/session_watcher_test.cpp
  LIBS kestavo_platform_session_watcher
  LABELS threaded)
