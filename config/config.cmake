# The configuration store and the stored form of the shared secret.
add_library(kestavo_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KestavoConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecretCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecretStorageSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utf8.cpp)
target_include_directories(kestavo_config PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_config
  PUBLIC kestavo_des kestavo_platform kestavo_platform_host kestavo_platform_registry
  PRIVATE pugixml::pugixml)

kestavo_add_test(NAME config_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/SecretCodec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/KestavoConfig_test.cpp
  LIBS kestavo_config)
kestavo_add_fuzzer(NAME fuzz_config_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_config_load.cpp LIBS kestavo_config)
kestavo_add_fuzzer(NAME fuzz_decode_secret SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz_decode_secret.cpp LIBS kestavo_config)
