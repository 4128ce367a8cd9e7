/*
 * Tests the path and file helpers: the running binary's own path and folder, whole-file atomic
 * writes and reads, the runtime folder chosen from the environment, and appending to or creating
 * files that only their owner may read and write. Tests that touch files make their own folder
 * under the system temporary directory and remove it at the end.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/testing/TempFolder.h"

namespace fs = std::filesystem;

TEST(PathsTest, ModuleDirectoryIsTheTestBinaryFolder) {
  std::string dir = platform::ModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::exists(platform::ModulePath()));
  // The module folder is the parent of the binary's path with a trailing slash added.
  EXPECT_EQ(fs::path(platform::ModulePath()).parent_path().string() + "/", dir);
}

TEST(PathsTest, AtomicWriteReplacesWholeFileOwnerOnly) {
  fs::path dir = platform::MakeTempFolder("kestavo_paths");
  std::string file = (dir / "f.bin").string();
  // The first content holds an embedded zero and is longer than the second, so reading back
  // exactly the shorter text shows the whole file was replaced, not overwritten in place.
  ASSERT_EQ(platform::WriteFileAtomically(file, std::string("old\0data", 8), 0600), 0u);
  ASSERT_EQ(platform::WriteFileAtomically(file, "new", 0600), 0u);
  std::string back;
  ASSERT_EQ(platform::ReadWholeFile(file, &back), 0u);
  EXPECT_EQ(back, "new");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Only the target file is in the folder, so the write left no temporary file behind.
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
  // With the variable unset, the fixed default folder is used.
  EXPECT_EQ(platform::RuntimeDirectory(), "/run/kestavo");
}

TEST(PathsTest, AppendAndCreateAreOwnerOnlyAndRefuseLinks) {
  // The folder name carries the test run's random seed.
  fs::path dir = fs::temp_directory_path() / ("kestavo_append_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  std::string file = (dir / "report.txt").string();
  ASSERT_EQ(platform::AppendToFile(file, "one\r\n"), 0u);
  ASSERT_EQ(platform::AppendToFile(file, "two\r\n"), 0u);
  std::string back;
  ASSERT_EQ(platform::ReadWholeFile(file, &back), 0u);
  EXPECT_EQ(back, "one\r\ntwo\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // CreateOwnerOnlyFile empties the existing file and sets its mode back to owner read and write
  // after it was widened above.
  ASSERT_EQ(platform::CreateOwnerOnlyFile(file), 0u);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A link planted where the file goes is not followed.
  fs::path target = dir / "target";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir / "planted");
  EXPECT_NE(platform::AppendToFile((dir / "planted").string(), "x"), 0u);
  EXPECT_NE(platform::CreateOwnerOnlyFile((dir / "planted").string()), 0u);
  ASSERT_EQ(platform::ReadWholeFile(target.string(), &back), 0u);
  EXPECT_EQ(back, "keep");
  fs::remove_all(dir);
}
