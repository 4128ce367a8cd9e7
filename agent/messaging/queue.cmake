# Send queue, outstanding table, session user cache and notification builder.
target_sources(kestavo_messaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConnMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserToID.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NotificationBuilder.cpp)
target_link_libraries(kestavo_messaging PUBLIC
  kestavo_session_table kestavo_hostinfo kestavo_platform_sessions kestavo_platform_host)

kestavo_add_test(NAME messaging_queue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SendQueue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/UserToID_test.cpp
  LIBS kestavo_messaging
  LABELS threaded)
kestavo_add_test(NAME messaging_builder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/NotificationBuilder_test.cpp
  LIBS kestavo_messaging)
