// Runs the console's window tests inside one toolkit session on the X server of
// $DISPLAY (xvfb-run gives each run its own).
#include <gtest/gtest.h>

#include "console/tests/GuiSession.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  return RunInToolkitSession(argc, argv, [] { return RUN_ALL_TESTS(); });
}
