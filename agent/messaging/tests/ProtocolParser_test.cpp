/*
 * Tests for CKestavoProtocolParser, which reads a reply datagram into per-element fields, a
 * seen-bit mask and an empty-bit mask, and returns 0 on success or 13 on rejection. Datagrams are
 * built with CDatagramWriter, either clear or encrypted with wire::EncryptDatagram, or given as a
 * fixed known-answer hex string. The fixture's parsers log into a LogCapture, so tests can check
 * both the decoded fields and the exact log lines. The cases cover decryption, size and length
 * checks, reads bounded by the received bytes, short or overlong values, repeated elements, and
 * unknown element types.
 */
#include "agent/messaging/ProtocolParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/messaging/Wire.h"
#include "agent/core/tests/LogCapture.h"
#include "config/KestavoConfig.h"

namespace {
// Reads two hex digits per byte. A trailing odd digit is dropped, and a non-hex pair makes
// std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A clear reply: null block, response header with request id 7, then the elements.
std::vector<uint8_t> ClearReply(const std::function<void(CDatagramWriter&)>& elements) {
  // The writer gets a full receive-buffer-sized buffer, which is then cut down to the bytes
  // actually written.
  std::vector<uint8_t> buffer(wire::kReceiveBufferSize);
  CDatagramWriter w(buffer.data(), buffer.size());
  w.WriteInitBlock(false, nullptr);
  w.WriteHeader(MSG_RESPONSE, 7);
  elements(w);
  w.FinishLength();
  EXPECT_FALSE(w.Failed());
  buffer.resize(w.Size());
  return buffer;
}

class ParserTest : public ::testing::Test {
 protected:
  // A verbose parser logging into the capture.
  std::unique_ptr<CKestavoProtocolParser> MakeParser() {
    // The parser reads the verbose setting when it is built, so it is switched on only around
    // construction. Restoring it keeps later parsers, such as the one in
    // QuietWithoutVerboseLogging, non-verbose.
    CurrentConfig().m_bVerbose = true;
    auto parser = std::make_unique<CKestavoProtocolParser>(m_Log.Logger());
    CurrentConfig().m_bVerbose = false;
    return parser;
  }
  uint32_t Parse(CKestavoProtocolParser& p, const std::vector<uint8_t>& d) {
    return p.Parse(d.data(), d.size(), "UTM Resp: ");
  }

  LogCapture m_Log;
};
}  // namespace

// The datagram was encrypted outside the project:
//   openssl enc -des-cbc -nopad -K 0123456789ABCDEF -iv 0111223344556677
//     -provider legacy -provider default
// over the zero-padded header and elements, and sent with the trailing zero block.
TEST_F(ParserTest, DecryptsKnownAnswerReply) {
  const std::vector<uint8_t> datagram = FromHex(
      "01112233445566776a295d739428bcf28faa0cedcd6e581972a0c5863b36279f5e1b0f38ef758e5506dae9f0cd131ad007c5b170"
      "81dddd7a07e67ec9c2736b94eaf80947fbf329de0000000000000000");
  auto p = MakeParser();
  DesMakeSchedule({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, &p->m_Config.m_WireSchedule);
  ASSERT_EQ(Parse(*p, datagram), 0u) << m_Log.Text();
  // The header log line further down shows this same request id in decimal as 16909060.
  EXPECT_EQ(p->m_RequestId, 0x01020304u);
  EXPECT_EQ(p->m_ErrorCode, TLV_ERR_UNKNOWN_SESSION_ID);
  EXPECT_EQ(p->m_SessionId, 3u);
  EXPECT_FALSE(p->m_NonUser);
  EXPECT_EQ(p->m_Op, 0u);
  EXPECT_EQ(p->m_Protocol, 2u);
  EXPECT_EQ(p->m_Port, 5353);
  EXPECT_EQ(p->m_IPList, std::vector<uint32_t>{0x0A000005});
  EXPECT_EQ(p->m_DestIP, 0xC6336409u);
  EXPECT_EQ(p->m_DestPort, 53);
  // Each element read sets bit (1 << type) in m_Flags. Every value here has its full length, so no
  // bit is set in m_EmptyFlags.
  const uint32_t seen = 1u << TLV_ERROR_INDICATION | 1u << TLV_SESSION_ID | 1u << TLV_PROT_OP | 1u << TLV_PORT |
                        1u << TLV_IP | 1u << TLV_DEST_IP | 1u << TLV_DEST_PORT;
  EXPECT_EQ(p->m_Flags, seen);
  EXPECT_EQ(p->m_EmptyFlags, 0u);
  for (const char* line : {"UTM Resp: Processing response from UTM.ResponseLen:'80'",
                           "UTM Resp: Header::Version:'2'MsgType:'Response'Signature:'0xefbeadde'ReqstId:'16909060'Length:'47'.",
                           "UTM Resp: Got Error Indication TLV: Type:'Unknown SessionID'",
                           "UTM Resp: Got SessionId TLV. SessionId:'3' ConnectionType:'User'",
                           "UTM Resp: Got Prot/op TLV: UDP/Open", "UTM Resp: Got Port TLV:5353",
                           "UTM Resp: Got IP TLV:'10.0.0.5'", "UTM Resp: Got Dest IP TLV:'198.51.100.9'",
                           "UTM Resp: Got Dest Port TLV:53"}) {
    EXPECT_TRUE(m_Log.Contains(line)) << line;
  }
}

TEST_F(ParserTest, EncryptedRoundTripAndClearReplyNeedsNoKey) {
  std::vector<uint8_t> buffer(wire::kReceiveBufferSize);
  CDatagramWriter w(buffer.data(), buffer.size());
  // True marks the datagram for encryption. EncryptDatagram then returns the encrypted size, which
  // the buffer is shrunk to.
  w.WriteInitBlock(true, nullptr);
  w.WriteHeader(MSG_RESPONSE, 99);
  w.WriteSessionId(true, 12);
  w.WriteText(TLV_USER_NAME, "bob");
  w.FinishLength();
  DesKeySchedule key;
  DesMakeSchedule({0xE7, 0xD9, 0x0F, 0x68, 0, 0, 0, 0}, &key);
  buffer.resize(wire::EncryptDatagram(key, buffer.data(), w.Size(), buffer.size()));

  auto p = MakeParser();
  p->m_Config.m_WireSchedule = key;
  ASSERT_EQ(Parse(*p, buffer), 0u);
  EXPECT_EQ(p->m_RequestId, 99u);
  EXPECT_TRUE(p->m_NonUser);
  EXPECT_EQ(p->m_SessionId, 12u);
  EXPECT_STREQ(p->m_UserName, "bob");
  EXPECT_TRUE(m_Log.Contains("ConnectionType:'Non User'"));

  // First byte 0: read as it stands, whatever key the parser holds.
  auto clear = MakeParser();
  DesMakeSchedule({1, 2, 3, 4, 5, 6, 7, 8}, &clear->m_Config.m_WireSchedule);
  // The clear parser holds an unrelated key schedule, yet still decodes request id 7 and the
  // source count, showing the key is not used for clear replies.
  ASSERT_EQ(Parse(*clear, ClearReply([](CDatagramWriter& c) { c.WriteU32(TLV_SOURCE_COUNT, 4); })), 0u);
  EXPECT_EQ(clear->m_RequestId, 7u);
  EXPECT_EQ(clear->m_SourceCount, 4u);
}

TEST_F(ParserTest, RejectsWhatCannotHoldAReply) {
  // The size checks run in order: at least one 8-byte block, then a whole header (9 bytes clear,
  // 19 encrypted are too short), then the header's length field against the datagram size, then
  // the receive-buffer limit. Each failure returns 13 with its own log line.
  const std::vector<uint8_t> ack = ClearReply([](CDatagramWriter& w) { w.WriteSessionId(false, 1); });  // 29 bytes
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* line;
  } cases[] = {
      {"8 bytes", std::vector<uint8_t>(8, 0), "Response length is less then IV"},
      {"empty", {}, "Response length is less then IV"},
      {"9 bytes, clear", std::vector<uint8_t>(ack.begin(), ack.begin() + 9), "is less then the header"},
      {"19 bytes, encrypted", std::vector<uint8_t>(19, 1), "is less then the header"},
      {"length field beyond the datagram",
       [&] {
         auto d = ack;
         // The length field is checked against the whole datagram, so 30 against this 29-byte
         // reply is rejected.
         wire::PutU16(d.data() + wire::kLengthOffset, 30);  // 30 > 29
         return d;
       }(),
       "Corrupted packet. Message length:'30' exceeds length of the packet:'29'"},
      {"more than a receive buffer", std::vector<uint8_t>(wire::kReceiveBufferSize + 1, 0), "exceeds the receive buffer"},
  };
  for (const Case& c : cases) {
    auto p = MakeParser();
    EXPECT_EQ(Parse(*p, c.datagram), 13u) << c.name;
    EXPECT_TRUE(m_Log.Contains(c.line)) << c.name;
  }
}

TEST_F(ParserTest, NeverReadsPastTheReceivedBytes) {
  // The length field passes its check (<= the datagram's 29 bytes) but reaches 20 bytes
  // beyond the elements: the session element is read, the walk ends at the data's end.
  auto d = ClearReply([](CDatagramWriter& w) { w.WriteSessionId(false, 5); });
  // A length field of 29 passes that check. The cut case below shows the field normally holds the
  // datagram size minus 20, so here it claims 20 bytes beyond the last element.
  wire::PutU16(d.data() + wire::kLengthOffset, 29);
  auto exact = std::make_unique<uint8_t[]>(d.size());  // no slack for a stray read to hit
  std::copy(d.begin(), d.end(), exact.get());
  auto p = MakeParser();
  EXPECT_EQ(p->Parse(exact.get(), d.size(), "UTM Resp: "), 0u);
  EXPECT_EQ(p->m_SessionId, 5u);
  EXPECT_TRUE(m_Log.Contains("runs past the end of the packet"));

  // An element whose value runs past the data is ignored; earlier ones stand.
  auto cut = ClearReply([](CDatagramWriter& w) {
    w.WriteU16(TLV_PORT, 80);
    w.WriteText(TLV_USER_NAME, "carol");
  });
  // Dropping two bytes cuts the user-name value short. Rewriting the length field keeps the
  // datagram past the size checks, so only the per-element bound can stop the read.
  cut.resize(cut.size() - 2);
  wire::PutU16(cut.data() + wire::kLengthOffset, static_cast<uint16_t>(cut.size() - 20));
  auto q = MakeParser();
  EXPECT_EQ(Parse(*q, cut), 0u);
  EXPECT_EQ(q->m_Port, 80);
  EXPECT_STREQ(q->m_UserName, "");
  // The truncated element sets no seen bit and leaves m_UserName empty, while the port read before
  // it is kept.
  EXPECT_FALSE(q->IsSeen(TLV_USER_NAME));
  EXPECT_TRUE(m_Log.Contains("TLV ='2' of length:'5' runs past the end of the packet:'33'"));
}

// Each row writes one element with a value of the given length. Fixed-size elements shorter than
// needed (port under 2, IP under 4, subnet or range under 8, session id at 4) are marked empty.
// Names up to 255 bytes pass, and longer ones are marked empty. A short source count is marked
// empty without a warning line.
TEST_F(ParserTest, ShortValuesAndLongNames) {
  struct Case {
    uint16_t type;
    size_t length;
    bool empty;
    const char* warning;  // null: no Warning line expected
  } cases[] = {
      {TLV_PROT_OP, 0, true, "Got Empty Prot/op TLV"},
      {TLV_PORT, 1, true, "Got Empty Port TLV"},
      {TLV_NUM_IPS, 0, true, "Got Empty Num Ips TLV"},
      {TLV_IP, 3, true, "Got Empty IP TLV "},
      {TLV_SUBNET, 4, true, "Got Empty Subnet TLV "},
      {TLV_SUBNET, 8, false, nullptr},
      {TLV_IP_RANGE, 7, true, "Got Empty Subnet TLV "},
      {TLV_DEST_IP, 2, true, "Got Empty Dest IP TLV "},
      {TLV_DEST_PORT, 0, true, "Got Empty Dest Port TLV"},
      {TLV_SESSION_ID, 4, true, "Got Empty SessionId TLV"},
      {TLV_ERROR_INDICATION, 0, true, "Got Empty Error Indication TLV"},
      {TLV_SOURCE_COUNT, 3, true, nullptr},
      {TLV_USER_NAME, 0, false, nullptr},
      {TLV_USER_NAME, 255, false, nullptr},
      {TLV_USER_NAME, 256, true, "Long UserName"},
      {TLV_DOMAIN_NAME, 300, true, "Long Domain Name"},
      {TLV_SERVER_NAME, 1000, true, "Long Server Name"},
      {TLV_LOGGED_OUT, 0, false, nullptr},
      {TLV_RESET, 0, false, nullptr},
      {TLV_PING, 3, false, nullptr},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(wire::ElementTypeName(c.type)) + " of " + std::to_string(c.length);
    LogCapture log;
    CurrentConfig().m_bVerbose = true;
    CKestavoProtocolParser p(log.Logger());
    CurrentConfig().m_bVerbose = false;
    const std::vector<uint8_t> value(c.length, 'n');
    const auto d = ClearReply([&](CDatagramWriter& w) { w.WriteBytes(c.type, value.data(), value.size()); });
    EXPECT_EQ(p.Parse(d.data(), d.size(), "UTM Resp: "), 0u) << label;
    EXPECT_TRUE(p.IsSeen(c.type)) << label;
    EXPECT_EQ(p.IsEmpty(c.type), c.empty) << label;
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(std::string("UTM Resp: ") + c.warning)) << label;
    } else {
      // For rows without a warning, no log line may mention Empty or Long.
      EXPECT_FALSE(log.Contains("Empty") || log.Contains("Long")) << label;
    }
  }

  auto p = MakeParser();
  const auto d = ClearReply([](CDatagramWriter& w) {
    w.WriteText(TLV_USER_NAME, std::string(300, 'u'));
    w.WriteU32(TLV_SOURCE_COUNT, 0);
    w.WriteBytes(TLV_SOURCE_COUNT, reinterpret_cast<const uint8_t*>("ab"), 2);  // short: value kept
  });
  ASSERT_EQ(Parse(*p, d), 0u);
  // A 300-byte user name is kept as its first 255 bytes.
  EXPECT_EQ(std::string(p->m_UserName), std::string(255, 'u'));
  // The short second source count is marked empty and leaves the earlier 0 in place, not
  // overwriting it.
  EXPECT_EQ(p->m_SourceCount, 0u);
}

TEST_F(ParserTest, RepeatsOverwriteAddressesAccumulate) {
  auto p = MakeParser();
  const auto d = ClearReply([](CDatagramWriter& w) {
    w.WriteU16(TLV_PORT, 1000);
    w.WriteU16(TLV_DEST_PORT, 2000);
    w.WriteU32(TLV_IP, 0x0A000001);
    w.WriteU32(TLV_IP, 0x0A000002);
    const uint8_t first[8] = {10, 0, 0, 0, 255, 0, 0, 0};
    const uint8_t second[8] = {192, 168, 1, 0, 255, 255, 255, 0};
    w.WriteBytes(TLV_SUBNET, first, 8);
    w.WriteBytes(TLV_SUBNET, second, 8);
    const uint8_t range[8] = {172, 16, 0, 1, 172, 16, 0, 9};
    w.WriteBytes(TLV_IP_RANGE, range, 8);
    w.WriteText(TLV_DOMAIN_NAME, "CORP");
    w.WriteText(TLV_SERVER_NAME, "host1");
    w.WriteEmpty(TLV_LOGGED_OUT);
  });
  ASSERT_EQ(Parse(*p, d), 0u);
  EXPECT_EQ(p->m_Port, 1000);
  EXPECT_EQ(p->m_DestPort, 2000);
  // IP elements append to m_IPList. A second subnet element replaces the first, so the second
  // subnet's network and mask remain.
  EXPECT_EQ(p->m_IPList, (std::vector<uint32_t>{0x0A000001, 0x0A000002}));
  EXPECT_EQ(p->m_SubnetNetwork, 0xC0A80100u);
  EXPECT_EQ(p->m_SubnetMask, 0xFFFFFF00u);
  EXPECT_EQ(p->m_RangeStart, 0xAC100001u);
  EXPECT_EQ(p->m_RangeEnd, 0xAC100009u);
  EXPECT_STREQ(p->m_DomainName, "host1");
  for (const char* line : {"Got Subnet tlv Nw:'192.168.1.0' Mask: '255.255.255.0' ",
                           "Got IP Range TLV: start:'172.16.0.1' end: '172.16.0.9' ", "Got IP Range TLV ",
                           "Got m_DomainName TLV: 'CORP'", "Got Server Name tlv 'host1'", "USer Logged out"}) {
    EXPECT_TRUE(m_Log.Contains(line)) << line;
  }
}

// Unknown types 0 and 18 are logged and skipped. Parsing goes on, so the session id and IP after
// them are still stored, but the reply as a whole returns 13.
TEST_F(ParserTest, UnknownTypesFailTheReplyAfterEveryElementWasRead) {
  auto p = MakeParser();
  const auto d = ClearReply([](CDatagramWriter& w) {
    w.WriteU8(0, 9);
    w.WriteSessionId(false, 21);
    w.WriteU32(18, 1);
    w.WriteU32(TLV_IP, 0x0A000009);
  });
  EXPECT_EQ(Parse(*p, d), 13u);
  EXPECT_TRUE(p->m_UnknownTlv);
  EXPECT_EQ(p->m_SessionId, 21u);
  EXPECT_EQ(p->m_IPList, std::vector<uint32_t>{0x0A000009});
  EXPECT_TRUE(m_Log.Contains("UTM Resp: Unkwnown TLV ='0'"));
  EXPECT_TRUE(m_Log.Contains("UTM Resp: Unkwnown TLV ='18'"));
  EXPECT_TRUE(m_Log.Contains("Got IP TLV:'10.0.0.9'"));
}

TEST_F(ParserTest, QuietWithoutVerboseLogging) {
  CKestavoProtocolParser p(m_Log.Logger());  // the current configuration is not verbose
  EXPECT_EQ(Parse(p, ClearReply([](CDatagramWriter& w) { w.WriteSessionId(false, 1); })), 0u);
  // Without verbose logging, per-element lines such as the session id one are not written, but
  // rejection messages still are.
  EXPECT_EQ(m_Log.Text().find("Id:"), std::string::npos);
  EXPECT_EQ(Parse(p, std::vector<uint8_t>(4, 0)), 13u);
  EXPECT_TRUE(m_Log.Contains("UTM Resp: Response length is less then IV"));
}
