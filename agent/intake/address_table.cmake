# The address table with the driver's open and cleanup events, and the state file.
target_sources(kestavo_intake PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AddressTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StateFile.cpp)
target_link_libraries(kestavo_intake PUBLIC kestavo_snoop_record kestavo_platform_host kestavo_platform_accounts)

kestavo_add_test(NAME intake_address_table_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/AddressTable_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/StateFile_test.cpp
  LIBS kestavo_intake)
