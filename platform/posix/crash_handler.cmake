# The crash handler (dump file on fatal signals).
add_library(kestavo_platform_crash STATIC ${CMAKE_CURRENT_LIST_DIR}/crash_handler.cpp)
target_link_libraries(kestavo_platform_crash PUBLIC kestavo_platform)

if(KESTAVO_TESTS AND NOT KESTAVO_FUZZ)
  # A program that crashes on purpose, for the handler's tests.
  add_executable(crash_victim ${CMAKE_CURRENT_LIST_DIR}/../tests/crash_victim.cpp)
  target_link_libraries(crash_victim PRIVATE kestavo_platform_crash)
  # Keep frame pointers so the backtrace in the dump is complete.
  target_compile_options(crash_victim PRIVATE -fno-omit-frame-pointer)
endif()
kestavo_add_test(NAME platform_crash_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/crash_handler_test.cpp
  LIBS kestavo_platform_service
  LABELS nosan)
if(TARGET platform_crash_tests)
  add_dependencies(platform_crash_tests crash_victim)
  target_compile_definitions(platform_crash_tests PRIVATE CRASH_VICTIM="$<TARGET_FILE:crash_victim>")
endif()
