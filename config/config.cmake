# The configuration store and the stored form of the shared secret.
add_library(kestavo_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KestavoConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecretCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Utf8.cpp)
target_include_directories(kestavo_config PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestavo_config PUBLIC kestavo_des kestavo_platform kestavo_platform_host PRIVATE pugixml::pugixml)
