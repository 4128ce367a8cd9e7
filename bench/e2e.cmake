# End to end: this program plays the driver and the appliance around a real zrkestavos.
# Run: cmake --build build --target e2e_bench && build/bench/e2e_bench
add_executable(e2e_bench ${CMAKE_CURRENT_LIST_DIR}/e2e_bench.cpp)
target_link_libraries(e2e_bench PRIVATE
  kestavo_messaging kestavo_config kestavo_snoop_record kestavo_platform_driver kestavo_platform_udp_socket
  kestavo_platform_child_process kestavo_platform_named_event kestavo_intake)
add_dependencies(e2e_bench zrkestavos ZRLogger)
target_compile_definitions(e2e_bench PRIVATE
  ZRKESTAVOS_PATH="$<TARGET_FILE:zrkestavos>"
  ZRLOGGER_PATH="$<TARGET_FILE:ZRLogger>")
