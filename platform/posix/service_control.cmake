# Service manager (systemd or built-in controller), running programs, stop requests.
add_library(kestavo_platform_service STATIC
  ${CMAKE_CURRENT_LIST_DIR}/service_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_builtin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_systemd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stop_signals.cpp)
target_link_libraries(kestavo_platform_service PUBLIC kestavo_platform)

kestavo_add_test(NAME platform_service_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/service_control_test.cpp
  LIBS kestavo_platform_service)
kestavo_add_test(NAME platform_stop_signals_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/stop_signals_test.cpp
  LIBS kestavo_platform_service
  LABELS threaded)
