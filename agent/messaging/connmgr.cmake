# Connection manager: sockets, listener, dispatcher and retransmit threads, the sender,
# reply processing and the exclusion lists.
target_sources(kestavo_messaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ConnectionManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReplyProcessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Exclusions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceSocket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WorkerThread.cpp)
target_link_libraries(kestavo_messaging PUBLIC kestavo_platform_udp_socket)
