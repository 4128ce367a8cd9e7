/*
 * Tests the datagram writer, the random initialisation block, DES encryption of a written datagram
 * and the type-name catalogue. A sample notification is laid out byte for byte, and then encrypted
 * with a fixed block and key to match a known ciphertext. The writer must follow the order
 * initialisation block, header, then elements. It refuses anything that won't fit its buffer or a
 * 16-bit length, and stays failed afterwards. A RandomBlock draws 7 bytes per message from a
 * buffer refilled by its source. When a refill fails, only that message fails.
 */
#include "agent/messaging/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/core/LogImpl.h"
#include "agent/core/tests/LogCapture.h"
#include "config/KestavoConfig.h"

namespace {
// Reads two hex digits at a time. A trailing odd digit is dropped, because the loop needs both
// characters of a pair.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

DesKeySchedule Schedule(const DesKey& key) {
  DesKeySchedule schedule;
  DesMakeSchedule(key, &schedule);
  return schedule;
}

// A connection notification: user "alice" on "host1", TCP open from 10.0.0.5:50123 to
// 192.0.2.7:443, session 3, request id 42.
size_t WriteSampleNotification(CDatagramWriter& w) {
  w.WriteInitBlock(true, nullptr);
  w.WriteHeader(MSG_NOTIFICATION, 42);
  w.WriteText(TLV_USER_NAME, "alice");
  w.WriteText(TLV_SERVER_NAME, "host1");
  w.WriteU8(TLV_PROT_OP, 0 << 4 | WIRE_PROTO_TCP);
  w.WriteU16(TLV_PORT, 50123);
  w.WriteU8(TLV_NUM_IPS, 1);
  w.WriteU32(TLV_IP, 0x0A000005);
  w.WriteU32(TLV_DEST_IP, 0xC0000207);
  w.WriteU16(TLV_DEST_PORT, 443);
  w.WriteSessionId(false, 3);
  w.FinishLength();
  return w.Size();
}
}  // namespace

TEST(WireWriter, NotificationLayoutIsBigEndianWithLengthOfElements) {
  uint8_t buffer[wire::kNotificationBufferSize];
  CDatagramWriter w(buffer, sizeof(buffer));
  const size_t total = WriteSampleNotification(w);
  ASSERT_FALSE(w.Failed());
  ASSERT_EQ(total, 85u);
  // A random initialisation block starts with 1; its other seven bytes vary, so the comparison
  // starts at byte 8.
  EXPECT_EQ(buffer[0], 1);
  const std::vector<uint8_t> expected = FromHex(
      "020000410000002adeadbeef00020005616c696365000b0005686f737431000100010100040002c3cb0005000101000600040a000005"
      "00090004c0000207000a000201bb000c00050000000003");
  EXPECT_EQ(std::vector<uint8_t>(buffer + 8, buffer + total), expected);
}

TEST(WireWriter, RandomBlocksDifferAndNullBlockIsZero) {
  uint8_t a[32], b[32], z[32];
  CDatagramWriter wa(a, sizeof(a)), wb(b, sizeof(b)), wz(z, sizeof(z));
  // Each initialisation block is 8 bytes, whether random or clear.
  ASSERT_EQ(wa.WriteInitBlock(true, nullptr), 8u);
  ASSERT_EQ(wb.WriteInitBlock(true, nullptr), 8u);
  ASSERT_EQ(wz.WriteInitBlock(false, nullptr), 8u);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(b[0], 1);
  EXPECT_NE(std::memcmp(a + 1, b + 1, 7), 0);  // 2^-56 chance of a false failure
  EXPECT_EQ(std::vector<uint8_t>(z, z + 8), std::vector<uint8_t>(8, 0));
}

// A source that counts its refills and can be made to fail.
struct CountingSource {
  static inline int fills = 0;
  static inline bool fail = false;
  static bool Fill(uint8_t* out, size_t count) {
    ++fills;
    if (fail) return false;
    return wire::RandomBytes(out, count);
  }
};

TEST(WireWriter, RandomBlockRefillsOncePerBlockAndAFailedRefillFailsTheMessage) {
  CountingSource::fills = 0;
  CountingSource::fail = false;
  wire::RandomBlock random(CountingSource::Fill);
  // Each message takes 7 bytes of the block, so kPerBlock messages use it up. One extra message
  // forces exactly one refill after the first fill.
  constexpr size_t kPerBlock = wire::RandomBlock::kSize / 7;
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t i = 0; i < kPerBlock + 1; ++i) {
    uint8_t b[8];
    ASSERT_EQ(CDatagramWriter(b, sizeof(b)).WriteInitBlock(random, nullptr), 8u);
    EXPECT_EQ(b[0], 1);
    blocks.emplace_back(b + 1, b + 8);
  }
  EXPECT_EQ(CountingSource::fills, 2) << "one call to the source per block, not per message";
  std::sort(blocks.begin(), blocks.end());
  // After sorting, two equal neighbours would mean the same 7 bytes were handed out twice.
  EXPECT_EQ(std::adjacent_find(blocks.begin(), blocks.end()), blocks.end()) << "no bytes handed out twice";

  LogCapture capture;
  CLogImpl log;
  log.SetLogger(capture.Logger());
  CountingSource::fail = true;
  uint8_t failed[32];
  size_t written = 8;
  // Writes go on with a failing source until the block runs dry. The loop stops at the first
  // message that gets 0 bytes, after at most kPerBlock + 1 tries.
  for (size_t i = 0; i <= kPerBlock && written == 8; ++i) {
    written = CDatagramWriter(failed, sizeof(failed)).WriteInitBlock(random, &log);
  }
  EXPECT_EQ(written, 0u) << "the block ran out and could not be refilled";
  EXPECT_TRUE(capture.Contains("KestavoPkt: No random bytes for the IV."));
  CountingSource::fail = false;
  // The failure isn't kept: the next message calls the source again and gets a full block.
  EXPECT_EQ(CDatagramWriter(failed, sizeof(failed)).WriteInitBlock(random, nullptr), 8u)
      << "the next message tries the source again";
}

TEST(WireWriter, InitBlockLogsItsKind) {
  LogCapture capture;
  // The log object takes the verbose setting when it is constructed. Switching it off right after
  // still leaves this object writing Debug lines.
  CurrentConfig().m_bVerbose = true;
  CLogImpl log;
  CurrentConfig().m_bVerbose = false;
  log.SetLogger(capture.Logger());
  uint8_t a[8], b[8];
  CDatagramWriter(a, sizeof(a)).WriteInitBlock(true, &log);
  CDatagramWriter(b, sizeof(b)).WriteInitBlock(false, &log);
  EXPECT_TRUE(capture.Contains("\tKestavoPkt: Adding Random IV."));
  EXPECT_TRUE(capture.Contains("\tKestavoPkt: Adding NULL IV."));
}

TEST(WireWriter, NeverWritesPastItsBufferAndStaysFailed) {
  uint8_t buffer[40];
  std::memset(buffer, 0xAA, sizeof(buffer));
  // The writer may use 30 of the 40 bytes. Bytes 30 to 39 hold 0xAA to show nothing is written
  // beyond its limit.
  CDatagramWriter w(buffer, 30);
  w.WriteInitBlock(false, nullptr);
  w.WriteHeader(MSG_NOTIFICATION, 1);
  EXPECT_EQ(w.WriteText(TLV_USER_NAME, "0123456789"), 0u);  // needs 14, 10 left
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(w.WriteU8(TLV_NUM_IPS, 1), 0u);  // would fit, but the writer has failed
  // Init block 8 plus header 12 makes 20. Neither failed write added anything, not even part of an
  // element.
  EXPECT_EQ(w.Size(), 20u);
  for (size_t i = 30; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], 0xAA) << i;

  uint8_t big[wire::kNotificationBufferSize];
  CDatagramWriter tooLong(big, sizeof(big));
  // 70000 exceeds 65535, so the element is refused even though the buffer is large.
  EXPECT_EQ(tooLong.WriteText(TLV_USER_NAME, std::string(70000, 'x')), 0u);  // the length field is 16 bits
}

TEST(WireWriter, HeaderMustFollowTheInitBlock) {
  uint8_t buffer[64];
  CDatagramWriter w(buffer, sizeof(buffer));
  // Writing a header before any initialisation block fails the writer.
  EXPECT_EQ(w.WriteHeader(MSG_REQUEST, 1), 0u);
  EXPECT_TRUE(w.Failed());
}

// Expected ciphertext computed with:
//   openssl enc -des-cbc -nopad -K E7D90F6800000000 -iv 01A1B2C3D4E5F607
//     -provider legacy -provider default   (plaintext zero-padded to 80 bytes)
TEST(WireEncryption, KnownAnswerForNotificationAndSentLength) {
  uint8_t buffer[wire::kNotificationBufferSize];
  CDatagramWriter w(buffer, sizeof(buffer));
  const size_t total = WriteSampleNotification(w);
  const uint8_t iv[8] = {0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
  // Overwrites the random block with a fixed one, so the ciphertext can be compared with a known
  // answer.
  std::memcpy(buffer, iv, sizeof(iv));
  std::memset(buffer + total, 0xEE, 40);  // stale bytes must not leak into the padding

  const size_t sent = wire::EncryptDatagram(Schedule({0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}), buffer, total, sizeof(buffer));
  ASSERT_EQ(sent, 96u);  // (85 + 15) rounded down to 8: block, 80 bytes ciphertext, 8 zero bytes
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(iv, iv + 8));
  const std::vector<uint8_t> cipher = FromHex(
      "dc6358aacc8af475fd8efcb8bc1975b5d9646c8e4d8eddc0fcc11c8ea365adcb19b44ad7eca4419231807208c58afeae0382871449a3"
      "0cae2beb11bb569dee0c0ff4c9c1460917c7ec1f72de1854cc80");
  EXPECT_EQ(std::vector<uint8_t>(buffer + 8, buffer + 88), cipher);
  // The last 8 bytes are zeros, not ciphertext.
  EXPECT_EQ(std::vector<uint8_t>(buffer + 88, buffer + 96), std::vector<uint8_t>(8, 0));
}

TEST(WireEncryption, SentLengths) {
  struct Case {
    const char* name;
    size_t total;
    bool encrypt;
    size_t sent;
  } cases[] = {
      {"header and elements of 20 bytes", 28, true, 40},
      {"reset request in the clear", 24, false, 24},
      {"whole blocks still get the zero block", 24, true, 32},
      {"header only", 20, true, 32},
      {"clear keeps any length", 85, false, 85},
  };
  // When encrypting, the sent length is (total + 15) rounded down to a multiple of 8: 28 gives 40,
  // 24 gives 32 and 20 gives 32. Clear datagrams keep their length.
  for (const Case& c : cases) EXPECT_EQ(wire::SentLength(c.total, c.encrypt), c.sent) << c.name;

  uint8_t buffer[64] = {};
  buffer[0] = 1;
  const DesKeySchedule schedule = Schedule({});
  // A capacity of exactly 40 fits a 28-byte datagram, 39 does not, and 7 bytes can't even hold the
  // initialisation block.
  EXPECT_EQ(wire::EncryptDatagram(schedule, buffer, 28, 40), 40u);
  EXPECT_EQ(wire::EncryptDatagram(schedule, buffer, 28, 39), 0u) << "no room for the padding";
  EXPECT_EQ(wire::EncryptDatagram(schedule, buffer, 7, 64), 0u) << "shorter than the block";
}

TEST(WireCatalogue, NamesAndMinimumLengths) {
  struct Case {
    uint16_t type;
    const char* name;
    size_t minimum;
  } cases[] = {
      {TLV_PROT_OP, "TLV_PROT_OP", 1},           {TLV_USER_NAME, "TLV_USER_NAME", 0},
      {TLV_DOMAIN_NAME, "TLV_DOMAIN_NAME", 0},   {TLV_PORT, "TLV_PORT", 2},
      {TLV_NUM_IPS, "TLV_NUM_IPS", 1},           {TLV_IP, "TLV_IP", 4},
      {TLV_SUBNET, "TLV_SUBNET", 8},             {TLV_IP_RANGE, "TLV_IP_RANGE", 8},
      {TLV_DEST_IP, "TLV_DEST_IP", 4},           {TLV_DEST_PORT, "TLV_DEST_PORT", 2},
      {TLV_SERVER_NAME, "TLV_SERVER_NAME", 0},   {TLV_SESSION_ID, "TLV_SESSION_ID", 5},
      {TLV_ERROR_INDICATION, "TLV_ERROR_INDICATION", 1}, {TLV_LOGGED_OUT, "TLV_LOGGED_OUT", 0},
      {TLV_RESET, "TLV_RESET", 0},               {TLV_PING, "TLV_PING", 0},
      {TLV_SOURCE_COUNT, "TLV_SOURCE_COUNT", 4},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(wire::ElementTypeName(c.type), c.name);
    EXPECT_EQ(wire::ElementMinimumLength(c.type), c.minimum) << c.name;
  }
  // Types 0 and 18 have no name. An unlisted message type gives "Unknown", as type 3 shows.
  EXPECT_EQ(wire::ElementTypeName(0), nullptr);
  EXPECT_EQ(wire::ElementTypeName(18), nullptr);
  EXPECT_STREQ(wire::MessageTypeName(2), "Response");
  EXPECT_STREQ(wire::MessageTypeName(3), "Unknown");
  EXPECT_STREQ(wire::ErrorIndicationName(4), "Destination route is Local");
  EXPECT_STREQ(wire::ErrorIndicationName(3), "Uknown");
}
