// Several threads logging to one rolling file: every line arrives once, whole.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

#include "logger/include/ZRLogger.h"
#include "logger/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using logger_test::ReadFile;
using logger_test::SplitCrLfLines;
using logger_test::TempFolder;

TEST(ThreadedLoggerTest, NoLineLostOrInterleavedAcrossRollovers) {
  constexpr int kThreads = 6;
  constexpr int kLinesPerThread = 300;
  TempFolder folder;
  const std::string path = folder.File("threads.log");
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  ASSERT_EQ(logger.AddFile(path.c_str(), 6000, 10), 0u);

  testing::internal::CaptureStderr();  // the rollover notes
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        EXPECT_EQ(logger.Log(6, "thread %d line %d %s", t, i, "payload-payload-payload-payload"), 0u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string notes = testing::internal::GetCapturedStderr();
  ASSERT_EQ(logger.Cleanup(), 0u);

  const std::regex shape(R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\tInformational\tthread (\d+) line (\d+) payload-payload-payload-payload)");
  std::map<std::pair<int, int>, int> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    ++files;
    for (const std::string& line : SplitCrLfLines(ReadFile(entry.path().string()))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << entry.path() << ": " << line;
      ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
    // The size check counts a line's end as one character while the file holds CR LF, so a
    // file may reach the limit exactly, never pass it.
    EXPECT_LE(fs::file_size(entry.path()), 6000u) << entry.path();
  }
  EXPECT_GT(files, 10) << "the test must cross many rollovers";
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << "/" << key.second;
  EXPECT_EQ(static_cast<int>(notes.size() / std::string("LoggerSelf: Max.size of Log File is achieved! Creating New file..\n").size()),
            files - 1);
}

}  // namespace
