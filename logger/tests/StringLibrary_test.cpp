// Message templates from a string library loaded at run time.
#include <gtest/gtest.h>

#include <regex>

#include "logger/include/ZRLogger.h"

namespace {

TEST(StringLibraryTest, LogIdTakesTemplatesFromTheLoadedLibrary) {
  void* handle = nullptr;
  ASSERT_EQ(ZRLog_Init(&handle), 0u);
  ASSERT_EQ(ZRLog_AddDebugger(handle), 0u);
  // With a debugger target and no string library loaded, LogId returns 21 for any arguments; the
  // later checks compare against this result.
  EXPECT_EQ(ZRLog_LogId(handle, 3, 1, 5, "x"), 21u) << "no string library yet";

  struct Case {
    const char* path;
    uint32_t expected;
  } failures[] = {
      {"/nonexistent/strings.so", 126},
      {ZRLOGGER_LIBRARY_PATH, 127},  // a library without the lookup
  };
  for (const Case& c : failures) {
    EXPECT_EQ(ZRLog_SetStringDLL(handle, c.path), c.expected) << c.path;
    EXPECT_EQ(ZRLog_LogId(handle, 3, 1, 5, "x"), 21u) << "a failed load leaves none: " << c.path;
  }

  // TestStrings.cpp maps id 1 to "Template %d of %s", so id 1 with 5 and "seven" prints "Template
  // 5 of seven", and level 4 appears as the space-padded "Warning" column.
  ASSERT_EQ(ZRLog_SetStringDLL(handle, TEST_STRINGS_PATH), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZRLog_LogId(handle, 4, 1, 5, "seven"), 0u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\tWarning      \tTemplate 5 of seven\n)")))
      << out;
  EXPECT_EQ(ZRLog_LogId(handle, 4, 99), 1814u) << "an id the library lacks";
  EXPECT_EQ(ZRLog_LogId(handle, 4, 2), 87u) << "an empty template";


  // A null path unloads the library and brings back the result seen before any load.
  EXPECT_EQ(ZRLog_SetStringDLL(handle, nullptr), 0u);
  EXPECT_EQ(ZRLog_LogId(handle, 4, 1, 5, "x"), 21u) << "unloaded";
  EXPECT_EQ(ZRLog_Cleanup(handle), 0u);
}

}  // namespace
