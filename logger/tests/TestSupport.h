// Helpers shared by the logger tests: a private temporary folder and file reading.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace logger_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempFolder {
 public:
  // The name joins the test name (or "t" outside a test), a random tag fixed once per process and
  // a counter shared by the whole process. Parallel test processes and several folders in one test
  // therefore get distinct paths, and any leftover at the path is removed first.
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_path = fs::temp_directory_path() /
             ("zrlogger_" + std::string(info != nullptr ? info->name() : "t") + "_" + std::to_string(ProcessTag()) +
              "_" + std::to_string(counter++));
    fs::remove_all(m_path);
    fs::create_directories(m_path);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  [[nodiscard]] std::string File(const std::string& name) const { return (m_path / name).string(); }
  [[nodiscard]] const fs::path& Path() const { return m_path; }

 private:
  static unsigned ProcessTag() {
    static const unsigned tag = std::random_device{}();
    return tag;
  }
  fs::path m_path;
};

// A missing or unreadable file yields an empty string, which Rsyslog relies on while it waits for
// its pid file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // Text not ending in CR LF fails this check; empty text gives no lines and passes.
  EXPECT_EQ(start, text.size()) << "text ends with a whole line";
  return lines;
}

}  // namespace logger_test
