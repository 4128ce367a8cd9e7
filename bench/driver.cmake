# The snoop driver: hooks' cost per connection, a 100,000-connection burst, latency to the
# appliance. Root only. Run: cmake --build build --target driver_bench && build/bench/driver_bench
if(NOT TARGET zrkestavod)
  return()
endif()
add_executable(driver_bench ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp)
target_link_libraries(driver_bench PRIVATE zrkestavod_feed kestavo_config kestavo_platform_child_process Threads::Threads)
add_dependencies(driver_bench zrkestavod zrkestavos ZRLogger utmsim)
target_compile_definitions(driver_bench PRIVATE
  ZRKESTAVOD_PATH="$<TARGET_FILE:zrkestavod>"
  ZRKESTAVOS_PATH="$<TARGET_FILE:zrkestavos>"
  ZRLOGGER_PATH="$<TARGET_FILE:ZRLogger>"
  UTMSIM_PATH="$<TARGET_FILE:utmsim>")
