// The state file's record: byte layout and the atomic write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/intake/StateFile.h"
#include "platform/paths.h"
#include "platform/testing/TempFolder.h"

namespace {

// The four little-endian bytes of `value`, written out by hand.
std::string Le32(uint32_t value) {
  // value >> 8 & 0xFF groups as (value >> 8) & 0xFF because shifts bind tighter than bitwise and;
  // after a shift by 24 no mask is needed.
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value >> 16 & 0xFF),
          static_cast<char>(value >> 24)};
}

TEST(StateFileTest, EachCounterSitsAtItsFixedOffsetWithNoByteTranslated) {
  // Every counter a different value, so a field written at another field's offset shows.
  ConnMgrStats stats{};
  stats.notifications_sent = 0x0A0D1A00;  // newline, carriage return and end-of-file bytes
  stats.open_requests = 0x11111101;
  stats.close_requests = 0x22222202;
  stats.bad_responses = 0x33333303;
  stats.queue_pending = 0x44444404;
  stats.deleted_no_response = 0x55555505;
  stats.queue_capacity = 50000;
  stats.waiting_for_response = 0x77777707;
  stats.queue_overflows = 0x88888808;
  stats.responses_received = 0xFFFFFFFE;
  const std::string bytes = EncodeStateRecord(stats);
  ASSERT_EQ(bytes.size(), 40u);
  const struct {
    size_t offset;
    uint32_t value;
    const char* field;
  } fields[] = {
      {0, 0x0A0D1A00, "notifications_sent"},   {4, 0x11111101, "open_requests"},
      {8, 0x22222202, "close_requests"},       {12, 0x33333303, "bad_responses"},
      {16, 0x44444404, "queue_pending"},       {20, 0x55555505, "deleted_no_response"},
      {24, 50000, "queue_capacity"},           {28, 0x77777707, "waiting_for_response"},
      {32, 0x88888808, "queue_overflows"},     {36, 0xFFFFFFFE, "responses_received"},
  };
  for (const auto& f : fields) EXPECT_EQ(bytes.substr(f.offset, 4), Le32(f.value)) << f.field << " at " << f.offset;
  // 0x0A0D1A00 stored low byte first gives 00 1A 0D 0A; these bytes come back only if nothing on
  // the way translates line ends or stops at an end-of-file byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x1A\x0D\x0A", 4));
  // 50000 is 0xC350, so 50 C3 00 00.
  EXPECT_EQ(bytes.substr(24, 4), std::string("\x50\xC3\x00\x00", 4));

  ConnMgrStats back{};
  ASSERT_TRUE(DecodeStateRecord(bytes, &back));
  EXPECT_EQ(back.queue_overflows, 0x88888808u);
  EXPECT_EQ(back.responses_received, 0xFFFFFFFEu);
  // Decoding and then encoding again gives the same 40 bytes.
  EXPECT_EQ(EncodeStateRecord(back), bytes);
  // A record one byte short of 40 is refused.
  EXPECT_FALSE(DecodeStateRecord(bytes.substr(0, 39), &back));
}

// Two writes to the same path: the second value replaces the first, and each write is read back
// whole and decoded.
TEST(StateFileTest, WriteReplacesTheFileWholeAndLeavesItReadable) {
  const platform::TempFolder folder("kestavo-statefile");
  const std::filesystem::path& dir = folder.Path();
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
  // The record is left as mode 0644: read and write for the owner, read only for group and others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // Only the record is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

}  // namespace
