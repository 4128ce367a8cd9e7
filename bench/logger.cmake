# The logger's file target against plain stdio writes.
add_executable(logger_throughput ${CMAKE_CURRENT_LIST_DIR}/logger_throughput.cpp)
target_link_libraries(logger_throughput PRIVATE ZRLogger)
