// A real logger writing to a file in a temporary folder, whose lines a test reads back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logger/include/ZRLogger.h"
#include "platform/testing/TempFolder.h"

// Each instance uses a folder named after the current test's suite and name, so tests do not share
// a log file. It must be built inside a running test, because current_test_info has no test to
// report outside one.
class LogCapture {
 public:
  LogCapture() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Dir = platform::MakeTempFolder(std::string("kestavo-log-") + info->test_suite_name() + "-" + info->name());
    m_Path = (m_Dir / "test.log").string();
    EXPECT_EQ(m_Logger.Init(), 0u);
    EXPECT_EQ(m_Logger.AddFile(m_Path.c_str(), 0, LOGGER_OUTPUT_FILE_FLAG_OVERWRITE), 0u);
  }
  // The logger is cleaned up first so it is finished with the file before remove_all deletes the
  // folder.
  ~LogCapture() {
    m_Logger.Cleanup();
    std::filesystem::remove_all(m_Dir);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  CZRLogger* Logger() { return &m_Logger; }
  // Rereads the whole file on each call, in binary mode so the "\r\n" line ends reach the test
  // unchanged.
  [[nodiscard]] std::string Text() const {
    std::ifstream in(m_Path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  [[nodiscard]] bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  std::filesystem::path m_Dir;
  std::string m_Path;
  CZRLogger m_Logger;
};
