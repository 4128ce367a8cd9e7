# The console's tests. Headless ones need no display; the "gui" ones run the windows on
# an X server of their own (xvfb-run).
kestavo_add_test(NAME console_logic_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ConsoleLogic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SettingsLogic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/Stats_test.cpp
  LIBS kestavo_console_logic)

# The firewall helper on real nftables in a network namespace of the test's own.
kestavo_add_test(NAME console_firewall_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/FirewallHelper_nft_test.cpp
  LIBS kestavo_console_logic)

# The program's options without a display.
if(KESTAVO_GUI)
  kestavo_add_test(NAME console_headless_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Headless_test.cpp
    LIBS kestavo_console_logic)
  if(TARGET console_headless_tests)
    add_dependencies(console_headless_tests ZRKestavoTSR)
    target_compile_definitions(console_headless_tests PRIVATE ZRKESTAVOTSR_PATH="$<TARGET_FILE:ZRKestavoTSR>")
  endif()
endif()

# The windows on an X server of their own. GTK's own allocations make the sanitizer runs
# noisy, so these stay out of them (label gui).
if(KESTAVO_GUI AND KESTAVO_TESTS AND NOT KESTAVO_FUZZ)
  add_executable(console_gui_tests
    ${CMAKE_CURRENT_LIST_DIR}/tests/gui_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ConsoleGui_test.cpp)
  target_link_libraries(console_gui_tests PRIVATE
    kestavo_console_ui kestavo_intake kestavo_platform_child_process kestavo_platform_udp_socket GTest::gtest)
  add_dependencies(console_gui_tests ZRKestavoTSR zrkestavos snoopsim utmsim ZRLogger)
  target_compile_definitions(console_gui_tests PRIVATE
    ZRKESTAVOTSR_PATH="$<TARGET_FILE:ZRKestavoTSR>"
    ZRKESTAVOS_PATH="$<TARGET_FILE:zrkestavos>"
    ZRLOGGER_PATH="$<TARGET_FILE:ZRLogger>"
    SNOOPSIM_PATH="$<TARGET_FILE:snoopsim>"
    UTMSIM_PATH="$<TARGET_FILE:utmsim>")
  add_test(NAME console_gui_tests
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:console_gui_tests>)
  set_tests_properties(console_gui_tests PROPERTIES LABELS "gui;nosan" TIMEOUT 180)
endif()

# Renders the pages to PNG for the README (scripts/screenshots).
if(KESTAVO_GUI)
  add_executable(console_render_pages EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/screens/render_pages.cpp)
  target_link_libraries(console_render_pages PRIVATE kestavo_console_ui kestavo_state_file kestavo_platform_service
                        kestavo_version_block)
endif()
