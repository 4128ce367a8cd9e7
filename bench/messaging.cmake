# Send-data pool against the system allocator, building and encrypting a notification,
# parsing an encrypted acknowledgement.
add_executable(messaging_bench ${CMAKE_CURRENT_LIST_DIR}/messaging_bench.cpp)
target_link_libraries(messaging_bench PRIVATE kestavo_intake kestavo_messaging benchmark::benchmark)
