# Kernel identity and the process's address space (troubleshooting report).
add_library(kestavo_platform_system_info STATIC ${CMAKE_CURRENT_LIST_DIR}/system_info.cpp)
target_link_libraries(kestavo_platform_system_info PUBLIC kestavo_platform)
