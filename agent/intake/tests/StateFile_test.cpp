// The state file's record: byte layout and the atomic write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/intake/StateFile.h"
#include "platform/paths.h"

namespace {

TEST(StateFileTest, RecordIsTenLittleEndianCountersWithNoByteTranslated) {
  ConnMgrStats stats{};
  stats.notifications_sent = 0x0A0D1A00;  // newline, carriage return and end-of-file bytes
  stats.open_requests = 1;
  stats.queue_capacity = 50000;
  stats.responses_received = 0xFFFFFFFE;
  const std::string bytes = EncodeStateRecord(stats);
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x1A\x0D\x0A", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(24, 4), std::string("\x50\xC3\x00\x00", 4));
  EXPECT_EQ(bytes.substr(36, 4), std::string("\xFE\xFF\xFF\xFF", 4));

  ConnMgrStats back{};
  ASSERT_TRUE(DecodeStateRecord(bytes, &back));
  EXPECT_EQ(EncodeStateRecord(back), bytes);
  EXPECT_FALSE(DecodeStateRecord(bytes.substr(0, 39), &back));
}

TEST(StateFileTest, WriteReplacesTheFileWholeAndLeavesItReadable) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestavo-statefile-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / kStateFileName).string();

  ConnMgrStats stats{};
  for (uint32_t value : {7u, 9u}) {
    stats.close_requests = value;
    ASSERT_EQ(WriteStateFile(path, stats), 0u);
    std::string bytes;
    ASSERT_EQ(platform::ReadWholeFile(path, &bytes), 0u);
    ConnMgrStats back{};
    ASSERT_TRUE(DecodeStateRecord(bytes, &back));
    EXPECT_EQ(back.close_requests, value);
  }
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // Only the record is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
