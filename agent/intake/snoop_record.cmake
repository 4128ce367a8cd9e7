# The snoop event record codec, shared by the agent and the snoop driver stand-in.
# Included by agent/intake/CMakeLists.txt, and by tools/snoopsim when the agent's intake
# folder does not include it.
if(TARGET kestavo_snoop_record)
  return()
endif()

add_library(kestavo_snoop_record STATIC ${CMAKE_CURRENT_LIST_DIR}/SnoopRecord.cpp)
target_include_directories(kestavo_snoop_record PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_snoop_record PUBLIC kestavo_sid_form)

kestavo_add_test(NAME snoop_record_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/snoop_record_test.cpp
  LIBS kestavo_snoop_record)

kestavo_add_fuzzer(NAME fuzz_snoop_record
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_snoop_record.cpp
  LIBS kestavo_snoop_record)
