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
