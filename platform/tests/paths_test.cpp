#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/errors.h"

namespace fs = std::filesystem;

TEST(PathsTest, ModuleDirectoryIsTheTestBinaryFolder) {
  std::string dir = platform::ModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(platform::ModulePath()));
  EXPECT_EQ(fs::path(platform::ModulePath()).parent_path().string() + "/", dir);
}

TEST(PathsTest, AtomicWriteReplacesWholeFileOwnerOnly) {
  fs::path dir = fs::temp_directory_path() / ("kestavo_paths_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  std::string file = (dir / "f.bin").string();
  ASSERT_EQ(platform::WriteFileAtomically(file, std::string("old\0data", 8), 0600), 0u);
  ASSERT_EQ(platform::WriteFileAtomically(file, "new", 0600), 0u);
  std::string back;
  ASSERT_EQ(platform::ReadWholeFile(file, &back), 0u);
  EXPECT_EQ(back, "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";
  EXPECT_EQ(platform::ReadWholeFile((dir / "missing").string(), &back), winerr::kFileNotFound);
  fs::remove_all(dir);
}

TEST(PathsTest, AtomicWriteIntoMissingFolderFailsAndCreatesNothing) {
  EXPECT_NE(platform::WriteFileAtomically("/nonexistent-kestavo-dir/x", "data", 0600), 0u);
}

TEST(PathsTest, RuntimeDirectoryFollowsEnvironment) {
  setenv("KESTAVO_RUNTIME_DIR", "/tmp/kestavo-rt-test", 1);
  EXPECT_EQ(platform::RuntimeDirectory(), "/tmp/kestavo-rt-test");
  unsetenv("KESTAVO_RUNTIME_DIR");
  EXPECT_EQ(platform::RuntimeDirectory(), "/run/kestavo");
}
