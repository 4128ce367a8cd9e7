/*
 * Unit tests for the snoopsim script module. Every line kind must parse to the expected Action,
 * and a malformed line must fail, name its line and leave the output vector untouched. Completion
 * packets must begin with the status in little-endian order, followed by record bytes that
 * DecodeSnoopRecord accepts. "batch" lines must set joins_previous only on the records after the
 * first of the group.
 */
#include "tools/snoopsim/script.h"

#include <gtest/gtest.h>

using snoopsim::Action;

TEST(SnoopsimScriptTest, ParsesEveryLineKind) {
  // The text covers a comment line, a trailing comment, a blank line, a CRLF ending, numeric kind
  // and protocol, hex and maximal values, and "-" for no SID.
  const char* text =
      "# a comment line\n"
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-1000  # trailing comment\n"
      "\n"
      "open udp 10.0.0.6:53\n"
      "cleanup tcp 10.0.0.5:50123\n"
      "7 17 0.0.0.0:0 255.255.255.255:65535 0x10 4294967295 -\n"
      "status 31\n"
      "short 20\n"
      "sleep 250\r\n"
      "close\n"
      "replay begin\n"
      "replay end\n"
      "lost 92\n";
  std::vector<Action> actions;
  std::string error;
  ASSERT_TRUE(snoopsim::ParseScript(text, &actions, &error)) << error;
  // Thirteen lines minus the comment line and the blank line leave 11 actions.
  ASSERT_EQ(actions.size(), 11u);

  const SnoopRecord& open = actions[0].record;
  EXPECT_EQ(open.kind, SNOOP_OPEN_ADDRESS);
  // tcp is expected to map to protocol 1 and udp to 2.
  EXPECT_EQ(open.protocol, 1u);
  EXPECT_EQ(open.local_ip, 0x0A000005u);
  EXPECT_EQ(open.local_port, 50123);
  EXPECT_EQ(open.remote_ip, 0xC0000207u);
  EXPECT_EQ(open.remote_port, 443);
  EXPECT_EQ(open.process_id, 4242u);
  EXPECT_EQ(open.session_id, 3u);
  EXPECT_EQ(open.owner_sid.Text(), "S-1-22-1-1000");

  EXPECT_EQ(actions[1].record.protocol, 2u);
  EXPECT_TRUE(actions[1].record.owner_sid.Empty());
  // The cleanup repeats the file object of the open of the same endpoint, and the UDP
  // open on another endpoint has its own.
  EXPECT_EQ(actions[2].record.file_object, open.file_object);
  EXPECT_NE(actions[1].record.file_object, open.file_object);

  // The raw line: numeric kind 7 and protocol 17, the extreme addresses, a pid of 0x10 read as 16,
  // and the largest 32-bit session id.
  const SnoopRecord& raw = actions[3].record;
  EXPECT_EQ(raw.kind, 7u);
  EXPECT_EQ(raw.protocol, 17u);
  EXPECT_EQ(raw.remote_ip, 0xFFFFFFFFu);
  EXPECT_EQ(raw.process_id, 16u);
  EXPECT_EQ(raw.session_id, 0xFFFFFFFFu);

  EXPECT_EQ(actions[4].type, Action::Type::Status);
  EXPECT_EQ(actions[4].value, 31u);
  EXPECT_EQ(actions[5].type, Action::Type::Short);
  // Four status bytes plus the 20 record bytes "short 20" asks for.
  EXPECT_EQ(snoopsim::CompletionPacket(actions[5]).size(), 4u + 20u);
  EXPECT_EQ(actions[6].type, Action::Type::Sleep);
  EXPECT_EQ(actions[6].value, 250u);
  EXPECT_EQ(actions[7].type, Action::Type::Close);

  // The driver's own kinds, as the agent decodes them.
  const struct {
    uint32_t kind;
    size_t length;
    const char* described;
  } own[] = {{SNOOP_REPLAY_BEGIN, 8, "replay begin"}, {SNOOP_REPLAY_END, 8, "replay end"}, {SNOOP_EVENTS_LOST, 32, "lost 92"}};
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> packet = snoopsim::CompletionPacket(actions[8 + i]);
    ASSERT_EQ(packet.size(), 4 + own[i].length) << own[i].described;
    SnoopRecord decoded;
    // A return of 0 from DecodeSnoopRecord is taken as success.
    ASSERT_EQ(DecodeSnoopRecord(packet.data() + 4, packet.size() - 4, &decoded), 0u) << own[i].described;
    EXPECT_EQ(decoded.kind, own[i].kind);
    EXPECT_EQ(decoded.lost_events, own[i].kind == SNOOP_EVENTS_LOST ? 92u : 0u);
    EXPECT_EQ(snoopsim::Describe(actions[8 + i]), own[i].described);
  }
}

TEST(SnoopsimScriptTest, MalformedLinesNameTheirLine) {
  const char* bad[] = {
      "opn tcp 10.0.0.5:1",  "open tcpx 10.0.0.5:1", "open tcp 10.0.0.5",      "open tcp 10.0.0.256:1",
      "open tcp 10.0.5:1",   "open tcp 10.0.0.5:65536", "open tcp 1.2.3.4:1 5.6.7.8:2 x", "open tcp 1.2.3.4:1 5.6.7.8:2 1 1 S-1-x",
      "open tcp",            "status",               "status x",               "short 257",
      "sleep",               "close now",            "open tcp 1.2.3.4:1 5.6.7.8:2 1 1 - extra",
      "replay",              "replay again",         "lost",                   "lost many",
      "batch",               "batch 0",              "batch 65",               "batch x",
  };
  for (const char* line : bad) {
    std::vector<Action> actions(1);
    std::string error;
    EXPECT_FALSE(snoopsim::ParseScript(std::string("# ok\nopen tcp 1.1.1.1:1\n") + line + "\n", &actions, &error))
        << line;
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    EXPECT_EQ(actions.size(), 1u) << "output changed on failure";
  }
}

TEST(SnoopsimScriptTest, CompletionPacketCarriesStatusThenRecord) {
  Action status;
  status.type = Action::Type::Status;
  status.value = 0x01020304;
  // The status 0x01020304 must come out as bytes 4, 3, 2, 1, that is, little-endian.
  EXPECT_EQ(snoopsim::CompletionPacket(status), (std::vector<uint8_t>{4, 3, 2, 1}));

  Action record;
  record.record = snoopsim::SyntheticRecord(0);
  std::vector<uint8_t> packet = snoopsim::CompletionPacket(record);
  SnoopRecord decoded;
  ASSERT_EQ(DecodeSnoopRecord(packet.data() + 4, packet.size() - 4, &decoded), 0u);
  EXPECT_EQ(decoded.file_object, record.record.file_object);
  EXPECT_EQ(decoded.owner_sid.Text(), "S-1-22-1-1000");

  // Index 1 is the cleanup of endpoint 0 and repeats its port and file object; index 2 is the next
  // endpoint with the next port.
  SnoopRecord cleanup = snoopsim::SyntheticRecord(1);
  EXPECT_EQ(cleanup.kind, SNOOP_CLEANUP_ADDRESS);
  EXPECT_EQ(cleanup.local_port, decoded.local_port);
  EXPECT_EQ(cleanup.file_object, decoded.file_object);
  EXPECT_NE(snoopsim::SyntheticRecord(2).local_port, decoded.local_port);
}

TEST(SnoopsimScriptTest, BatchLinesLetRecordsShareACompletion) {
  const char* text =
      "open tcp 10.0.0.1:1\n"
      "batch 3\n"
      "open tcp 10.0.0.2:2\n"
      "replay begin\n"
      "cleanup tcp 10.0.0.2:2\n"
      "open tcp 10.0.0.3:3\n";
  std::vector<Action> actions;
  std::string error;
  ASSERT_TRUE(snoopsim::ParseScript(text, &actions, &error)) << error;
  ASSERT_EQ(actions.size(), 5u) << "the batch line is no action of its own";
  // The open before the batch does not join. The first batched record starts the completion and
  // the next two, the replay marker among them, join it. The line after the batch's three does not
  // join.
  const bool joins[] = {false, false, true, true, false};
  for (size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(actions[i].joins_previous, joins[i]) << i;
  EXPECT_EQ(actions[3].record.file_object, actions[1].record.file_object);

  // Only records share a completion.
  for (const char* inside : {"status 31", "short 8", "sleep 5", "close"}) {
    std::vector<Action> out;
    EXPECT_FALSE(snoopsim::ParseScript(std::string("batch 2\nopen tcp 1.1.1.1:1\n") + inside + "\n", &out, &error))
        << inside;
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
  }
}
