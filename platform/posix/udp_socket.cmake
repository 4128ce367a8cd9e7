add_library(kestavo_platform_udp_socket STATIC ${CMAKE_CURRENT_LIST_DIR}/udp_socket.cpp)
target_link_libraries(kestavo_platform_udp_socket PUBLIC kestavo_platform)

kestavo_add_test(NAME platform_udp_socket_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/udp_socket_test.cpp
  LIBS kestavo_platform_udp_socket kestavo_platform_netinfo)
