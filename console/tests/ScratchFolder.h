// A temporary folder for one test, named after it, removed at the end (kept when the test
// failed, to look at).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/TempFolder.h"

class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_root = platform::MakeTempFolder("kestavo-console-" + std::string(test->name()));
  }
  ~ScratchFolder() {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(m_root);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // `name` inside the folder; a sub-folder is made by Folder.
  [[nodiscard]] std::string Path(const std::string& name) const { return (m_root / name).string(); }
  std::string Folder(const std::string& name) const {
    std::filesystem::create_directories(m_root / name);
    return Path(name);
  }

 private:
  std::filesystem::path m_root;
};
