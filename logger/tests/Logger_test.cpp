// The logger through its exported interface: codes, texts, the debugger, stdout and
// file targets.
#include "logger/include/ZRLogger.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "logger/src/LoggerCore.h"
#include "logger/tests/TestSupport.h"
#include "platform/clock.h"
#include "platform/log_file.h"
#include "platform/testing/FakeClock.h"

namespace {

using logger_test::ReadFile;
using logger_test::SplitCrLfLines;
using logger_test::TempFolder;
namespace fs = std::filesystem;

// Matches the 17-character stamp and its tab, which start every debugger, stdout and file line.
const std::string kStamp = R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\t)";

// A live logger that cleans up after itself.
struct LiveLogger {
  // Init is checked in the constructor and Cleanup always runs in the destructor, so a failing
  // test still frees the core.
  LiveLogger() { EXPECT_EQ(logger.Init(), 0u); }
  ~LiveLogger() { logger.Cleanup(); }
  CZRLogger logger;
};

// Every entry in the folder except the live file counts as an archive. This includes other log
// files, and the list is sorted by path.
std::vector<fs::path> ArchivesOf(const TempFolder& folder, const std::string& live_name) {
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    if (entry.path().filename() != live_name) archives.push_back(entry.path());
  }
  std::sort(archives.begin(), archives.end());
  return archives;
}

TEST(LoggerInterfaceTest, NullStateAnswers87Everywhere) {
  CZRLogger logger;
  // A default-constructed logger has no core, so every call answers 87 (kInvalidParameter).
  EXPECT_EQ(logger.Log(3, "x"), 87u);
  EXPECT_EQ(logger.LogId(3, 1), 87u);
  EXPECT_EQ(logger.AddDebugger(), 87u);
  EXPECT_EQ(logger.RemoveDebugger(), 87u);
  EXPECT_EQ(logger.AddFile("/tmp/x.log", 0, 2), 87u);
  EXPECT_EQ(logger.RemoveFile("/tmp/x.log"), 87u);
  EXPECT_EQ(logger.AddEventViewer(nullptr, nullptr, 0, 0), 87u);
  EXPECT_EQ(logger.RemoveEventViewer("x"), 87u);
  EXPECT_EQ(logger.AddSyslogServer("127.0.0.1", 514), 87u);
  EXPECT_EQ(logger.RemoveSyslogServer("127.0.0.1", 514), 87u);
  EXPECT_EQ(logger.Cleanup(), 87u);
  EXPECT_EQ(logger.GetErrorStr(), nullptr);

  EXPECT_EQ(ZRLog_Init(nullptr), 87u);
  EXPECT_EQ(ZRLog_Log(nullptr, 3, "x"), 87u);
  EXPECT_EQ(ZRLog_LogId(nullptr, 3, 1), 87u);
  EXPECT_EQ(ZRLog_SetStringDLL(nullptr, "x"), 87u);
  EXPECT_EQ(ZRLog_AddStdout(nullptr), 87u);
  EXPECT_EQ(ZRLog_RemoveStdout(nullptr), 87u);
  EXPECT_EQ(ZRLog_AddFile(nullptr, "x", 0, 0), 87u);
  EXPECT_EQ(ZRLog_Cleanup(nullptr), 87u);
  EXPECT_EQ(ZRLog_GetErrorStr(nullptr), nullptr);

  // After Cleanup the object is null again; a copy made before shares the state.
  CZRLogger live;
  ASSERT_EQ(live.Init(), 0u);
  CZRLogger copy;
  copy = live;
  // The copy reads the same core, so it sees the text a fresh core starts with.
  EXPECT_STREQ(copy.GetErrorStr(), "No Error\n");
  EXPECT_EQ(live.Cleanup(), 0u);
  // Cleanup nulled only this object's pointer, so its calls now answer 87.
  EXPECT_EQ(live.Log(3, "x"), 87u);
  EXPECT_EQ(live.AddDebugger(), 87u);
}

TEST(LoggerInterfaceTest, FormatsAndTargetsDecideTheResult) {
  LiveLogger l;
  const char* empty = "";
  // An empty or null format is refused with 87 even before any target exists. A valid line with no
  // target answers 31.
  EXPECT_EQ(l.logger.Log(3, empty), 87u);
  EXPECT_EQ(l.logger.Log(3, static_cast<const char*>(nullptr)), 87u);
  EXPECT_EQ(l.logger.Log(3, "no target"), 31u);
  ASSERT_EQ(l.logger.AddDebugger(), 0u);
  testing::internal::CaptureStderr();
  // Adding a target does not change the 87 for an empty format.
  EXPECT_EQ(l.logger.Log(3, empty), 87u);
  EXPECT_EQ(l.logger.Log(3, "value %d of %s", 42, "ten"), 0u);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(kStamp + "Error        \tvalue 42 of ten\n"))) << out;
}

TEST(LoggerInterfaceTest, DebuggerAndStdoutLinesCarryStampAndPrefix) {
  LiveLogger l;
  void* handle = nullptr;
  // One logger uses the class with the debugger target, which writes to stderr. The other uses a
  // handle with the stdout target. This lets one loop check both outputs apart.
  ASSERT_EQ(ZRLog_Init(&handle), 0u);
  ASSERT_EQ(ZRLog_AddStdout(handle), 0u);
  ASSERT_EQ(l.logger.AddDebugger(), 0u);
  struct Case {
    uint32_t level;
    const char* prefix;
  } cases[] = {{0, "Emergency    \t"}, {5, "Notice       \t"}, {7, "Debug        \t"}, {8, ""}, {9, ""}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The percent sign goes in as an argument, not in the format, so it reaches the line
    // unchanged.
    EXPECT_EQ(l.logger.Log(c.level, "%s", "100% sure"), 0u);
    EXPECT_EQ(ZRLog_Log(handle, c.level, "a %s", "b"), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + c.prefix + "100% sure\n"))) << c.level << err;
    EXPECT_TRUE(std::regex_match(out, std::regex(kStamp + c.prefix + "a b\n"))) << c.level << out;
  }
  // A long message reaches the target as its first 1023 characters.
  testing::internal::CaptureStderr();
  EXPECT_EQ(l.logger.Log(9, "%s", std::string(2000, 'z').c_str()), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  // Level 9 has no prefix, so the stamp is followed directly by the 1023 bytes kept from the 2000.
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + std::string(1023, 'z') + "\n"))) << err.size();
  EXPECT_EQ(ZRLog_Cleanup(handle), 0u);
}

TEST(LoggerInterfaceTest, AddingAndRemovingDebuggerAndStdout) {
  LiveLogger l;
  // Removing a target that was never added answers 1168, and adding one twice answers 85, each
  // with its own text.
  EXPECT_EQ(l.logger.RemoveDebugger(), 1168u);
  EXPECT_STREQ(l.logger.GetErrorStr(), "Debugger is NOT assigned.Could not remove.\n");
  EXPECT_EQ(l.logger.AddDebugger(), 0u);
  EXPECT_EQ(l.logger.AddDebugger(), 85u);
  EXPECT_STREQ(l.logger.GetErrorStr(), "Debugger is already assigned. Could not add it.\n");
  EXPECT_EQ(l.logger.RemoveDebugger(), 0u);
  // With the debugger removed there is no target left, so the line answers 31.
  EXPECT_EQ(l.logger.Log(3, "x"), 31u);

  void* handle = nullptr;
  ASSERT_EQ(ZRLog_Init(&handle), 0u);
  EXPECT_EQ(ZRLog_RemoveStdout(handle), 1168u);
  EXPECT_EQ(ZRLog_AddStdout(handle), 0u);
  EXPECT_EQ(ZRLog_AddStdout(handle), 85u);
  EXPECT_STREQ(ZRLog_GetErrorStr(handle), "Stdout is already assigned. Could not add it.\n");
  EXPECT_EQ(ZRLog_RemoveStdout(handle), 0u);
  EXPECT_EQ(ZRLog_Cleanup(handle), 0u);
}

TEST(LoggerFileTest, AddFileAndRemoveFileRules) {
  TempFolder folder;
  const std::string existing = folder.File("Existing.log");
  { std::ofstream(existing) << "old\r\n"; }
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t expected;
  } cases[] = {{"flags 0", 0, 183}, {"stop when full only", 4, 183}, {"append", 10, 0}, {"overwrite", 1, 0}};
  for (const Case& c : cases) {
    LiveLogger l;
    EXPECT_EQ(l.logger.AddFile(existing.c_str(), 0, c.flags), c.expected) << c.name;
    if (c.expected == 183) {
      EXPECT_EQ(l.logger.GetErrorStr(),
                "FileName:\"" + existing + "\" is Already present at this location. could not add.\n");
    }
  }

  LiveLogger l;
  EXPECT_EQ(l.logger.AddFile(nullptr, 0, 2), 87u);
  EXPECT_EQ(l.logger.AddFile("", 0, 2), 85u);
  EXPECT_STREQ(l.logger.GetErrorStr(), "FileName:\"\" is already Assigned. Could not add.\n");
  const std::string path = folder.File("Agent.log");
  ASSERT_EQ(l.logger.AddFile(path.c_str(), 0, 10), 0u);
  // Path comparison ignores case: the upper-case name counts as the same file (85).
  std::string upper = folder.File("AGENT.LOG");
  EXPECT_EQ(l.logger.AddFile(upper.c_str(), 0, 10), 85u);
  EXPECT_EQ(l.logger.GetErrorStr(), "FileName:\"" + upper + "\" is already Assigned. Could not add.\n");

  EXPECT_EQ(l.logger.RemoveFile(nullptr), 87u);
  EXPECT_STREQ(l.logger.GetErrorStr(), "Could not remove LogFile Path is NULL.\n");
  // Removing a path that is not assigned still answers 0 but leaves the file target on. A path
  // that differs only in case does turn it off.
  EXPECT_EQ(l.logger.RemoveFile(folder.File("other.log").c_str()), 0u);
  EXPECT_EQ(l.logger.Log(6, "still on"), 0u) << "another path leaves the target on";
  EXPECT_EQ(l.logger.RemoveFile(folder.File("agent.LOG").c_str()), 0u);
  EXPECT_EQ(l.logger.Log(6, "now off"), 31u);
  // The file keeps the case it was given: that is the file that exists.
  EXPECT_TRUE(fs::exists(path));
  // Only "still on" was written, since "now off" came after the target was removed.
  EXPECT_EQ(SplitCrLfLines(ReadFile(path)).size(), 1u);
}

TEST(LoggerFileTest, LinesAreAppendedWithCrLfOrTheFileIsOverwritten) {
  TempFolder folder;
  const std::string path = folder.File("agent.log");
  { std::ofstream(path, std::ios::binary) << "earlier\r\n"; }
  {
    LiveLogger l;
    // Flags 10 keep the earlier content, and the new lines are added after it.
    ASSERT_EQ(l.logger.AddFile(path.c_str(), 0x500000, 10), 0u);
    // The embedded newline ends a file line: the text after it starts its own line, without stamp
    // or prefix.
    EXPECT_EQ(l.logger.Log(4, "two\nlines"), 0u);
    // Level 12 has no prefix, and the UTF-8 bytes pass through unchanged.
    EXPECT_EQ(l.logger.Log(12, "no prefix \xC3\xA9"), 0u);
    // Complete on disk after each Log, before any close.
    std::vector<std::string> lines = SplitCrLfLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + "Warning      \ttwo"))) << lines[1];
    EXPECT_EQ(lines[2], "lines");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(kStamp + "no prefix \xC3\xA9"))) << lines[3];
  }
  LiveLogger l;
  ASSERT_EQ(l.logger.AddFile(path.c_str(), 0, LOGGER_OUTPUT_FILE_FLAG_OVERWRITE), 0u);
  // The OVERWRITE flag does not empty the file when it is added, only at the first write, which
  // then leaves just one line.
  EXPECT_EQ(ReadFile(path).substr(0, 7), "earlier") << "emptied only when first written";
  EXPECT_EQ(l.logger.Log(6, "fresh"), 0u);
  std::vector<std::string> lines = SplitCrLfLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + "Informational\tfresh")));
}

TEST(LoggerFileTest, RolloverArchivesEarlierLinesAndStartsTheLiveFileWithTheLine) {
  TempFolder folder;
  const std::string path = folder.File("agent.log");
  LiveLogger l;
  ASSERT_EQ(l.logger.AddFile(path.c_str(), 1000, 10), 0u);
  // Each line: 18 stamp + 14 prefix + 67 message + 1 newline = 100 characters, 101 bytes on disk.
  auto message = [](int i) { return std::string(64, 'a' + i) + std::to_string(100 + i); };
  testing::internal::CaptureStderr();
  // Only the tenth line crosses the limit, so the rollover note appears exactly once.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(l.logger.Log(3, "%s", message(i).c_str()), 0u) << i;
  std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(notes, "LoggerSelf: Max.size of Log File is achieved! Creating New file..\n");

  std::vector<fs::path> archives = ArchivesOf(folder, "agent.log");
  ASSERT_EQ(archives.size(), 1u);
  // The archive name is the live name with "_" and a 17-digit stamp inserted before ".log".
  EXPECT_TRUE(std::regex_match(archives[0].filename().string(), std::regex(R"(agent_20\d{15}\.log)")))
      << archives[0];
  // 9 lines are 909 bytes; the 10th would make 909 + 100 >= 1000.
  std::vector<std::string> archived = SplitCrLfLines(ReadFile(archives[0].string()));
  ASSERT_EQ(archived.size(), 9u);
  for (int i = 0; i < 9; ++i) EXPECT_NE(archived[i].find(message(i)), std::string::npos) << i;
  std::vector<std::string> live = SplitCrLfLines(ReadFile(path));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0].find(message(9)), std::string::npos);

  // Without a limit the file grows without end.
  const std::string unlimited = folder.File("big.log");
  // A limit of 0 means no rollover: 50 lines of more than 200 characters each all stay in big.log.
  ASSERT_EQ(l.logger.AddFile(unlimited.c_str(), 0, 10), 0u);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(l.logger.Log(3, "%s", std::string(200, 'q').c_str()), 0u);
  EXPECT_EQ(SplitCrLfLines(ReadFile(unlimited)).size(), 50u);
  EXPECT_EQ(ArchivesOf(folder, "agent.log").size(), 2u) << "big.log and the one archive";
}

// A disk that fills part-way through the archive copy: some bytes reach the archive.
struct FailingCopy {
  // This stands in for the archive copy. While failing is set, it leaves a partial file and
  // returns 112, so the test can check that the partial copy is removed.
  static uint32_t Copy(const std::string& from, const std::string& to) {
    ++calls;
    if (!failing) return platform::CopyFileReplacing(from, to);
    std::ofstream(to, std::ios::binary) << "partial";
    return 112;  // the disk is full
  }
  // The counters are static because only a plain function pointer is handed to the core. The test
  // resets them before use.
  static inline int calls = 0;
  static inline bool failing = true;
};

// CLoggerCore::Log takes a va_list, so this wrapper builds one from the test's arguments.
uint32_t LogTo(CLoggerCore& core, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t code = core.Log(level, format, args);
  va_end(args);
  return code;
}

TEST(LoggerFileTest, FailedArchiveCopyKeepsTheLinesLeavesNoPartialArchiveAndWaitsBeforeTheNextTry) {
  TempFolder folder;
  const std::string path = folder.File("agent.log");
  CLoggerCore* created = nullptr;
  ASSERT_EQ(CLoggerCore::Create(&created), 0u);
  std::unique_ptr<CLoggerCore> core(created);
  platform::FakeClock clock;
  FailingCopy::calls = 0;
  FailingCopy::failing = true;
  // Both the copy function and the clock are replaced, so the test controls both the failure and
  // the pause.
  core->SetRollOverSeams(&FailingCopy::Copy, clock);
  ASSERT_EQ(core->AddFile(path.c_str(), 1000, 10), 0u);

  // 100-character lines: the tenth reaches the limit, every later one is past it.
  const std::string message(67, 'm');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(LogTo(*core, 3, "%s", message.c_str()), 0u) << i;
    // The first try comes at the tenth line, at time 0. The clock reaches 60 s after i = 299, so i
    // = 300 makes the second try, and the rest of the lines wait.
    if (i % 100 == 99) clock.Advance(20);  // 80 s in all: one retry after the pause
  }
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(FailingCopy::calls, 2) << "tried at the limit and once after the pause, never once per line";
  EXPECT_TRUE(std::regex_match(notes, std::regex(R"(LoggerSelf: Max\.size of Log File is achieved! Creating New file\.\.\n)"
                                                 R"(LoggerSelf: Could not archive "[^"]*agent_\d{17}\.log" Error:112; )"
                                                 R"(the log file is kept and archiving is tried again in a minute\.\n)")))
      << notes;
  EXPECT_TRUE(ArchivesOf(folder, "agent.log").empty()) << "no partial archive is left";
  EXPECT_EQ(SplitCrLfLines(ReadFile(path)).size(), 400u) << "every line is kept";

  // Once a copy can succeed again, the next try after the pause archives everything.
  FailingCopy::failing = false;
  // The clock goes from 80 to 140 s, past the pause since the try at 60 s. The next line therefore
  // archives all 400 lines and starts the live file with itself.
  clock.Advance(60);
  testing::internal::CaptureStderr();
  ASSERT_EQ(LogTo(*core, 3, "%s", "after the pause"), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the retry that succeeds says nothing more";
  std::vector<fs::path> archives = ArchivesOf(folder, "agent.log");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(SplitCrLfLines(ReadFile(archives[0].string())).size(), 400u);
  std::vector<std::string> live = SplitCrLfLines(ReadFile(path));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_NE(live[0].find("after the pause"), std::string::npos);
}

TEST(LoggerFileTest, StopWhenFullRefusesTheLineAndEveryLaterOne) {
  TempFolder folder;
  const std::string path = folder.File("stop.log");
  LiveLogger l;
  // A limit of 250 with STOPWHENFULL. Each line is 100 characters, and 101 bytes on disk.
  ASSERT_EQ(l.logger.AddFile(path.c_str(), 250, LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL), 0u);
  const std::string message(67, 'm');
  EXPECT_EQ(l.logger.Log(3, "%s", message.c_str()), 0u);
  EXPECT_EQ(l.logger.Log(3, "%s", message.c_str()), 0u);  // 101 + 100 < 250
  testing::internal::CaptureStderr();
  EXPECT_EQ(l.logger.Log(3, "%s", message.c_str()), 31u);  // 202 + 100 >= 250
  EXPECT_STREQ(l.logger.GetErrorStr(),
               "Max.size log file is achieved !Stopping loggging!due to \"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n");
  // After the stop, the answer stays 31, but with a second, different text.
  EXPECT_EQ(l.logger.Log(3, "x"), 31u);
  EXPECT_STREQ(l.logger.GetErrorStr(),
               "Max. size of Log File is achieved!Logging is disabled due to file Flag "
               "\"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n");
  // Stopped stays stopped, even for another file, until a new Init.
  const std::string other = folder.File("other.log");
  // Adding another file succeeds, but nothing is logged to it and the file is never created.
  ASSERT_EQ(l.logger.AddFile(other.c_str(), 0, 10), 0u);
  EXPECT_EQ(l.logger.Log(3, "x"), 31u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File Logger failed Error:6628 \n"
                                                         "File Logger failed Error:6628 \n"
                                                         "File Logger failed Error:6628 \n");
  EXPECT_EQ(SplitCrLfLines(ReadFile(path)).size(), 2u);
  EXPECT_FALSE(fs::exists(other));
}

TEST(LoggerFileTest, FailingFileIsReportedAndOtherTargetsStillGetTheLine) {
  TempFolder folder;
  const std::string path = folder.File("missing-folder/agent.log");
  LiveLogger l;
  ASSERT_EQ(l.logger.AddFile(path.c_str(), 0, 10), 0u);
  // The file is opened at the first write. The missing folder makes that fail, and with no other
  // target the line answers 31.
  EXPECT_EQ(l.logger.Log(3, "lost"), 31u) << "no target took the line";
  EXPECT_EQ(l.logger.GetErrorStr(), "Failed to open file \"" + path +
                                        "\" Error: \n The system cannot find the file specified.\n");
  ASSERT_EQ(l.logger.AddDebugger(), 0u);
  testing::internal::CaptureStderr();
  // The debugger takes the line, so Log answers 0. The file failure is still noted on stderr after
  // the debugger's line.
  EXPECT_EQ(l.logger.Log(3, "kept"), 0u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + "Error        \tkept\nFile Logger failed Error:2 \n"))) << err;
}

TEST(LoggerFileTest, ExclusiveAndDenyWriteShareModes) {
  TempFolder folder;
  const std::string path = folder.File("shared.log");
  // flock -n fails at once instead of waiting. A shared lock (-s) tests whether readers are let
  // in, and an exclusive one (-x) whether writers are.
  auto flock_ok = [&](const char* how) {
    std::string command = std::string("flock -n ") + how + " '" + path + "' true";
    return std::system(command.c_str()) == 0;
  };
  {
    LiveLogger first;
    ASSERT_EQ(first.logger.AddFile(path.c_str(), 0, 10), 0u);
    ASSERT_EQ(first.logger.Log(6, "first"), 0u);
    EXPECT_TRUE(flock_ok("-s")) << "readers may read";
    EXPECT_FALSE(flock_ok("-x")) << "writers are kept out";
    LiveLogger second;
    // Adding the same path to a second logger succeeds. Its first write then cannot open the file
    // while the first logger holds it.
    ASSERT_EQ(second.logger.AddFile(path.c_str(), 0, 10), 0u);
    EXPECT_EQ(second.logger.Log(6, "second"), 31u);
    EXPECT_EQ(second.logger.GetErrorStr(),
              "Failed to open file \"" + path +
                  "\" Error: \n The process cannot access the file because it is being used by another process.\n");
  }
  LiveLogger exclusive;
  // With the EXCLUSIVE flag, the file is held so that neither a shared nor an exclusive lock can
  // be taken.
  ASSERT_EQ(exclusive.logger.AddFile(path.c_str(), 0, 10 | LOGGER_OUTPUT_FILE_FLAG_EXCLUSIVE), 0u);
  ASSERT_EQ(exclusive.logger.Log(6, "alone"), 0u);
  EXPECT_FALSE(flock_ok("-s"));
  EXPECT_FALSE(flock_ok("-x"));
  ASSERT_EQ(exclusive.logger.RemoveFile(path.c_str()), 0u);
  EXPECT_TRUE(flock_ok("-x")) << "RemoveFile closes the file";
  // Two lines: "first" and "alone". The second logger's line was never written.
  EXPECT_EQ(SplitCrLfLines(ReadFile(path)).size(), 2u);
}

}  // namespace
