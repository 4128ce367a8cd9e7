# The registry, kept as .reg text files.
add_library(kestavo_platform_registry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reg_file.cpp)
target_link_libraries(kestavo_platform_registry PUBLIC kestavo_platform)

kestavo_add_test(NAME platform_registry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/registry_test.cpp
  LIBS kestavo_platform_registry)
kestavo_add_fuzzer(NAME fuzz_reg_parse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz_reg_parse.cpp
  LIBS kestavo_platform_registry)
