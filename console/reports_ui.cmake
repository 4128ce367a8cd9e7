# The report windows' tests on a real X server: one binary run under xvfb-run, label gui.
# Kept out of the sanitizer runs (nosan): the toolkit's own caches read as leaks there.
if(NOT KESTAVO_TESTS OR KESTAVO_FUZZ)
  return()
endif()
add_executable(console_reports_ui_tests
  tests/gui_main.cpp
  report/tests/ReportsUi_test.cpp
  report/tests/ReportTestFolder.cpp)
target_link_libraries(console_reports_ui_tests PRIVATE
  kestavo_console_ui kestavo_console_report kestavo_version_block kestavo_platform_child_process
  GTest::gtest Threads::Threads)
target_compile_definitions(console_reports_ui_tests PRIVATE
  KESTAVO_VERSION_TEXT="${KESTAVO_VERSION_TEXT}"
  ZIP_CHECK_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/report/tests/check_zip.py")
add_test(NAME console_reports_ui COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:console_reports_ui_tests>)
set_tests_properties(console_reports_ui PROPERTIES LABELS "gui;nosan" TIMEOUT 120)
