# The terminal-session table: session id to user and domain.
add_library(kestavo_session_table STATIC ${CMAKE_CURRENT_LIST_DIR}/SessionTable.cpp)
target_include_directories(kestavo_session_table PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_session_table PUBLIC kestavo_platform)

kestavo_add_test(NAME session_table_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/SessionTable_test.cpp
  LIBS kestavo_session_table
  LABELS threaded)
