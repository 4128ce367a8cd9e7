add_library(kestavo_platform_accounts STATIC ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../account_cache.cpp)
target_link_libraries(kestavo_platform_accounts PUBLIC kestavo_platform kestavo_platform_host)


kestavo_add_test(NAME platform_accounts_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/accounts_test.cpp
  LIBS kestavo_platform_accounts)
