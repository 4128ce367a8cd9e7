# Connection manager: sockets, listener, dispatcher and retransmit threads, the sender,
# reply processing and the exclusion lists.
target_sources(kestavo_messaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplyProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Exclusions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkerThread.cpp)
target_link_libraries(kestavo_messaging PUBLIC kestavo_platform_udp_socket kestavo_platform_crash)

kestavo_add_test(NAME messaging_connmgr_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Exclusions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ReplyProcessing_test.cpp
  LIBS kestavo_messaging)
kestavo_add_test(NAME messaging_connmgr_threaded_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ConnectionManager_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/WorkerThread_test.cpp
  LIBS kestavo_messaging
  LABELS threaded)
