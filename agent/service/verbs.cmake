# The agent's command line and verbs, and its crash hook.
add_library(kestavo_verbs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Verbs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QVMCmdLineInfo.cpp)
target_include_directories(kestavo_verbs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_verbs PUBLIC
  kestavo_ntservice kestavo_platform_service kestavo_platform_registry kestavo_platform_named_event kestavo_platform)

add_library(kestavo_crash_hook STATIC ${CMAKE_CURRENT_LIST_DIR}/CrashHook.cpp)
target_include_directories(kestavo_crash_hook PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_crash_hook PUBLIC kestavo_platform_crash kestavo_platform_crash_log kestavo_platform)

kestavo_add_test(NAME verbs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Verbs_test.cpp
  LIBS kestavo_verbs)

# The verbs, session events and crash hook in the real agent, through the built-in
# service controller, with the appliance simulator.
kestavo_add_test(NAME verbs_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/verbs_e2e_test.cpp
  LIBS kestavo_intake kestavo_config kestavo_platform_child_process kestavo_platform_named_event
       kestavo_platform_udp_socket kestavo_platform_host kestavo_platform_service kestavo_platform_registry)
if(TARGET verbs_e2e_tests)
  add_dependencies(verbs_e2e_tests zrkestavos snoopsim utmsim ZRLogger)
  target_compile_definitions(verbs_e2e_tests PRIVATE
    ZRKESTAVOS_PATH="$<TARGET_FILE:zrkestavos>"
    ZRLOGGER_PATH="$<TARGET_FILE:ZRLogger>"
    SNOOPSIM_PATH="$<TARGET_FILE:snoopsim>"
    UTMSIM_PATH="$<TARGET_FILE:utmsim>")
endif()

if(KESTAVO_TESTS AND NOT KESTAVO_FUZZ)
  # Crashes on purpose with the agent's crash hook installed, for the hook's tests.
  add_executable(crash_hook_victim ${CMAKE_CURRENT_LIST_DIR}/tests/crash_hook_victim.cpp)
  target_link_libraries(crash_hook_victim PRIVATE kestavo_crash_hook Threads::Threads)
endif()
kestavo_add_test(NAME crash_hook_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CrashHook_test.cpp
  LIBS kestavo_crash_hook kestavo_platform_service
  LABELS nosan)
if(TARGET crash_hook_tests)
  add_dependencies(crash_hook_tests crash_hook_victim)
  target_compile_definitions(crash_hook_tests PRIVATE CRASH_HOOK_VICTIM="$<TARGET_FILE:crash_hook_victim>")
endif()
