# kestavo_add_test(NAME name SOURCES ... LIBS ... [LABELS label])
# One test binary per library for its unit tests and one for its threaded tests, plus one per
# test that runs programs of its own (end to end, crashes); LABELS "threaded" marks tests for
# the ThreadSanitizer run,
# "nosan" keeps a test out of the sanitizer runs (for example process-global signal handlers).
function(kestavo_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KESTAVO_TESTS OR KESTAVO_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # gtest_discover_tests (CMake 3.25) flattens its PROPERTIES, so a second label would be
  # taken as a property name and silently lost.
  list(LENGTH labels label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "kestavo_add_test(${T_NAME}): one label per test binary, got '${labels}'")
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${labels}" DISCOVERY_TIMEOUT 60)
  # The ThreadSanitizer run builds only the threaded test binaries.
  if("threaded" IN_LIST labels)
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${T_NAME})
  endif()
endfunction()

# kestavo_add_fuzzer(NAME name SOURCES ... LIBS ...): built only with KESTAVO_FUZZ.
function(kestavo_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT KESTAVO_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
endfunction()
