// The event-viewer target in event-file mode.
#include <gtest/gtest.h>

#include <regex>

#include "logger/include/ZRLogger.h"
#include "logger/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using logger_test::ReadFile;
using logger_test::SplitCrLfLines;
using logger_test::TempFolder;

// Matches the 17-character stamp (for example 03/05/21:09:07:03) followed by its tab.
const std::string kStamp = R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\t)";

TEST(EventFileTest, AddAndRemoveRules) {
  TempFolder folder;
  const std::string dir = folder.Path().string();
  { std::ofstream(folder.File("old.evt")) << "old\r\n"; }
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  // A file name with a null folder is refused with 87.
  EXPECT_EQ(logger.AddEventViewer("x.evt", nullptr, 0, 0), 87u);
  EXPECT_STREQ(logger.GetErrorStr(), "Could not add to EventViewer File Path Must not be NULL if FileName is given\n");
  // With flags 0x02 an existing file is refused with 183. With 0x01 the same file is accepted, and
  // it is emptied at the first write.
  EXPECT_EQ(logger.AddEventViewer("old.evt", dir.c_str(), 0, 0x02), 183u);
  EXPECT_EQ(logger.GetErrorStr(),
            "FileName:\"" + folder.File("old.evt") + "\" Already Exist at location. Counld not add Evt-Log File\n");
  // The folder is given with a trailing slash here and without one in the next call. Both join to
  // the same path, so the second add finds it already assigned (85).
  ASSERT_EQ(logger.AddEventViewer("old.evt", (dir + "/").c_str(), 0, 0x01), 0u);
  EXPECT_EQ(logger.AddEventViewer("old.evt", dir.c_str(), 0, 0x01), 85u);
  EXPECT_EQ(logger.GetErrorStr(), "FileName:\"" + folder.File("old.evt") + "\" Already assigned to Evt-Log File.\n");
  EXPECT_EQ(ReadFile(folder.File("old.evt")), "old\r\n") << "emptied at the first write, not before";

  // Levels 0 to 3 are labelled Error and 4 to 5 Warning, with two tabs. 6, 7 and 9 are labelled
  // Information, with one tab.
  const struct {
    uint32_t level;
    const char* label;
  } cases[] = {{0, "Error\t\t"}, {3, "Error\t\t"}, {4, "Warning\t\t"}, {5, "Warning\t\t"},
               {6, "Information\t"}, {7, "Information\t"}, {9, "Information\t"}};
  for (const auto& c : cases) ASSERT_EQ(logger.Log(c.level, "event %u", c.level), 0u);

  EXPECT_EQ(logger.RemoveEventViewer(nullptr), 87u);
  EXPECT_STREQ(logger.GetErrorStr(), "Could not remove from EventViewer path is NULL.\n");
  // Any non-null path removes the event target, because the text is not compared. The next Log
  // finds no target and answers 31.
  EXPECT_EQ(logger.RemoveEventViewer("not compared"), 0u);
  EXPECT_EQ(logger.Log(3, "off"), 31u);

  std::vector<std::string> lines = SplitCrLfLines(ReadFile(folder.File("old.evt")));
  // Only the seven logged lines remain: the file's earlier "old" line went when the first write
  // emptied it.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kStamp + cases[i].label + "event " +
                                                      std::to_string(cases[i].level))))
        << lines[i];
  }
  EXPECT_EQ(logger.Cleanup(), 0u);
}

TEST(EventFileTest, LimitRenewsTheFileOrStopsIt) {
  TempFolder folder;
  const std::string dir = folder.Path().string();
  // The message is 60 'e' characters plus one digit, so each line carries its own number.
  const std::string message(60, 'e');  // 18 + 13 + 60 + 1 = 92 characters, 93 bytes
  {
    CZRLogger logger;
    ASSERT_EQ(logger.Init(), 0u);
    ASSERT_EQ(logger.AddEventViewer("renew.evt", dir.c_str(), 500, 0), 0u);
    testing::internal::CaptureStderr();
    // The limit is 500 and flags are 0, so the file starts again instead of stopping. This happens
    // once, at the sixth line, so stderr gets exactly one note.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(logger.Log(4, "%s%d", message.c_str(), i), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LoggerSelf: Max-Evt Log File Size Exceeds Max Limit Creating New file..\n");
    EXPECT_EQ(logger.Cleanup(), 0u);
    // 5 lines are 465 bytes; the 6th would reach 500: the file starts again with it.
    std::vector<std::string> lines = SplitCrLfLines(ReadFile(folder.File("renew.evt")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(message + "5"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1) << "no archive";
  }
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  // With STOPWHENFULL the two lines fit under 200. The third would pass the limit, so it is
  // refused (31) and nothing more is written.
  ASSERT_EQ(logger.AddEventViewer("stop.evt", dir.c_str(), 200, LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL), 0u);
  EXPECT_EQ(logger.Log(3, "%s", message.c_str()), 0u);
  EXPECT_EQ(logger.Log(3, "%s", message.c_str()), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(logger.Log(3, "%s", message.c_str()), 31u);
  EXPECT_STREQ(logger.GetErrorStr(), "Max.size Evt-log file is achieved !Stopping loggging!due to "
                                     "\"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n");
  // Once stopped, a later line gets 31 again but with a different error text than the line that
  // hit the limit.
  EXPECT_EQ(logger.Log(3, "later"), 31u);
  EXPECT_STREQ(logger.GetErrorStr(), "MAX Evt-log File Size is achieved!Stop at Full is 'Enabled'\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Event-Logger failed Error:6628 \nEvent-Logger failed Error:6628 \n");
  EXPECT_EQ(logger.Cleanup(), 0u);
  EXPECT_EQ(SplitCrLfLines(ReadFile(folder.File("stop.evt"))).size(), 2u);
}

TEST(EventFileTest, UnopenableEventFileIsReported) {
  TempFolder folder;
  // The folder does not exist. AddEventViewer still succeeds because the file is opened only at
  // the first write, and that write fails with error 2.
  const std::string dir = folder.File("missing");
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  ASSERT_EQ(logger.AddEventViewer("x.evt", dir.c_str(), 0, 0), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(logger.Log(3, "x"), 31u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Event-Logger failed Error:2 \n");
  EXPECT_EQ(logger.GetErrorStr(),
            "Failed to open Evt-file \"" + dir + "/x.evt\" Error: \nThe system cannot find the file specified.\n");
  EXPECT_EQ(logger.Cleanup(), 0u);
}

}  // namespace
