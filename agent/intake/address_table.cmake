# The address table with the driver's open and cleanup events.
target_sources(kestavo_intake PRIVATE ${CMAKE_CURRENT_LIST_DIR}/AddressTable.cpp)
target_link_libraries(kestavo_intake PUBLIC kestavo_snoop_record kestavo_platform_host kestavo_platform_accounts
  kestavo_state_file)

# The state file on its own, so the console reads it with the agent's code.
add_library(kestavo_state_file STATIC ${CMAKE_CURRENT_LIST_DIR}/StateFile.cpp)
target_include_directories(kestavo_state_file PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_state_file PUBLIC kestavo_platform)

kestavo_add_test(NAME intake_address_table_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AddressTable_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/StateFile_test.cpp
  LIBS kestavo_intake)
