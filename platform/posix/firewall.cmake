# The host firewall's open ports on nftables (libnftables' JSON input).
find_package(PkgConfig REQUIRED)
pkg_check_modules(NFTABLES REQUIRED IMPORTED_TARGET libnftables)
find_package(nlohmann_json 3 REQUIRED)
add_library(kestavo_platform_firewall STATIC ${CMAKE_CURRENT_LIST_DIR}/firewall.cpp)
target_link_libraries(kestavo_platform_firewall PUBLIC kestavo_platform PRIVATE PkgConfig::NFTABLES nlohmann_json::nlohmann_json)

# Runs against real nftables in a network namespace of its own (needs root).
kestavo_add_test(NAME platform_firewall_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/firewall_test.cpp
  LIBS kestavo_platform_firewall kestavo_platform_service
)
