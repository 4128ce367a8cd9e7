# The agent: its core object and service (library kestavo_agent, so tests can build one),
# and the program zrkestavos, written to <build>/bin. A copy of zrkestavos finds
# libZRLogger.so beside itself first, so a program folder needs just the two files.
add_library(kestavo_agent STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Snooper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVMSvc.cpp)
target_include_directories(kestavo_agent PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_agent PUBLIC
  kestavo_intake kestavo_messaging kestavo_session_table kestavo_ntservice kestavo_logimpl kestavo_config ZRLogger
  kestavo_crash_hook
  kestavo_platform_driver kestavo_platform_named_event kestavo_platform_session_watcher kestavo_platform_sessions
  kestavo_platform_accounts kestavo_platform_host kestavo_platform_registry kestavo_platform)

add_executable(zrkestavos ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zrkestavos PRIVATE kestavo_agent kestavo_verbs kestavo_version_block)
set_target_properties(zrkestavos PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  BUILD_RPATH "\$ORIGIN"
  INSTALL_RPATH "\$ORIGIN")

# End-to-end tests: the program with the driver stand-in and the appliance simulator.
kestavo_add_test(NAME agent_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/agent_e2e_test.cpp
  LIBS kestavo_intake kestavo_config kestavo_platform_child_process kestavo_platform_named_event
       kestavo_platform_udp_socket kestavo_platform_host
  LABELS threaded)
if(TARGET agent_e2e_tests)
  add_dependencies(agent_e2e_tests zrkestavos snoopsim utmsim ZRLogger)
  target_compile_definitions(agent_e2e_tests PRIVATE
    ZRKESTAVOS_PATH="$<TARGET_FILE:zrkestavos>"
    ZRLOGGER_PATH="$<TARGET_FILE:ZRLogger>"
    SNOOPSIM_PATH="$<TARGET_FILE:snoopsim>"
    UTMSIM_PATH="$<TARGET_FILE:utmsim>")
endif()

# The agent core's session-change handling with faked session queries.
kestavo_add_test(NAME agent_session_change_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SessionChange_test.cpp
  LIBS kestavo_agent kestavo_platform_udp_socket
  LABELS threaded)

# The agent core's driver channel with a channel that fails on purpose.
kestavo_add_test(NAME agent_driver_retry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/DriverRetry_test.cpp
  LIBS kestavo_agent)
