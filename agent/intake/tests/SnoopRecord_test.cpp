/*
 * Checks the byte layout that EncodeSnoopRecord and DecodeSnoopRecord share. The fixed fields are
 * little-endian at fixed offsets, and an open record then carries an owner identifier of 8 header
 * bytes plus 4 per sub-authority. The helpers build an open record with a distinct value in every
 * field and encode it into a buffer cut to the written length, so each test can decode, truncate
 * or corrupt those bytes. Further tests cover the length each kind needs, the text form of
 * SnoopSid, and how a completion of several records splits into fixed slots through
 * SnoopRecordCount and SnoopRecordSlotLength, where only the last slot may be short.
 */
#include "agent/intake/SnoopRecord.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/errors.h"

namespace {

// Parses an identifier from its text form. Text that fails marks the test as failed and yields a
// default-constructed SnoopSid, so the caller carries on.
SnoopSid Sid(const char* text) {
  SnoopSid sid;
  EXPECT_TRUE(SnoopSid::FromText(text, &sid)) << text;
  return sid;
}

// An open-address TCP record (protocol 1) whose fields hold distinct bytes, so a field written at
// the wrong offset or in the wrong byte order shows up. The owner S-1-22-1-1000 has two
// sub-authorities and so takes 16 identifier bytes.
SnoopRecord OpenRecord() {
  SnoopRecord r;
  r.protocol = 1;
  r.kind = SNOOP_OPEN_ADDRESS;
  r.local_ip = 0x0A000005;
  r.local_port = 50123;
  r.remote_ip = 0xC0000207;
  r.remote_port = 443;
  r.process_id = 0x1122334455667788ull;
  r.session_id = 3;
  r.pending = 0x103;
  r.file_object = 0xFFFF8000DEADBEEFull;
  r.owner_sid = Sid("S-1-22-1-1000");
  return r;
}

// Encodes into a buffer of the full kSnoopRecordBufferSize, then shrinks it to the length
// EncodeSnoopRecord returns, so the result holds only the bytes written.
std::vector<uint8_t> Encode(const SnoopRecord& r) {
  std::vector<uint8_t> buf(kSnoopRecordBufferSize);
  buf.resize(EncodeSnoopRecord(r, buf.data()));
  return buf;
}

}  // namespace

TEST(SnoopRecordTest, LayoutIsLittleEndianAtFixedOffsets) {
  std::vector<uint8_t> b = Encode(OpenRecord());
  // 72 bytes of fixed fields, then the identifier: 8 header bytes plus 4 for each of its 2
  // sub-authorities.
  ASSERT_EQ(b.size(), 72u + 16u);
  EXPECT_EQ(b[0], 1);                                    // protocol
  EXPECT_EQ(b[8], 0x05);                                 // local address, low byte first
  EXPECT_EQ(b[11], 0x0A);
  EXPECT_EQ(b[12] | (b[13] << 8), 50123);                // local port
  EXPECT_EQ(b[24], 0x88);                                // process id
  // The process id's last byte, 0x11, sits at offset 31, so the field spans offsets 24 through 31.
  EXPECT_EQ(b[31], 0x11);
  EXPECT_EQ(b[32], 3);                                   // session id
  EXPECT_EQ(b[40], 0xEF);                                // file object
  EXPECT_EQ(b[47], 0xFF);
  // S-1-22-1-1000: revision, count, big-endian authority 22, sub-authorities little-endian.
  const std::vector<uint8_t> sid = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0};
  // 1000 is 0x3E8, stored as E8 03; the identifier fills offsets 72 to 87.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 72, b.end()), sid);
}

TEST(SnoopRecordTest, DecodesEveryFieldOfWhatWasEncoded) {
  const SnoopRecord in = OpenRecord();
  std::vector<uint8_t> b = Encode(in);
  b.resize(kSnoopRecordBufferSize, 0xCC);  // the rest of the driver's buffer is not read
  SnoopRecord out;
  // Decoding the padded buffer succeeds: an open record is read only up to the end of its
  // identifier, whose size comes from the sub-authority count, and the 0xCC bytes after it are
  // ignored.
  ASSERT_EQ(DecodeSnoopRecord(b.data(), b.size(), &out), 0u);
  EXPECT_EQ(out.protocol, in.protocol);
  EXPECT_EQ(out.kind, in.kind);
  EXPECT_EQ(out.local_ip, in.local_ip);
  EXPECT_EQ(out.local_port, in.local_port);
  EXPECT_EQ(out.remote_ip, in.remote_ip);
  EXPECT_EQ(out.remote_port, in.remote_port);
  EXPECT_EQ(out.process_id, in.process_id);
  EXPECT_EQ(out.session_id, in.session_id);
  EXPECT_EQ(out.pending, in.pending);
  EXPECT_EQ(out.file_object, in.file_object);
  EXPECT_EQ(out.owner_sid, in.owner_sid);
  EXPECT_EQ(out.owner_sid.Text(), "S-1-22-1-1000");
  EXPECT_TRUE(out.IsTcp());
}

// Each kind needs its own number of bytes: 8 for an unknown kind, 48 for a cleanup (up to the end
// of the file object), and 72 plus the whole identifier for an open.
TEST(SnoopRecordTest, LengthAndIdentifierChecks) {
  SnoopRecord cleanup = OpenRecord();
  cleanup.kind = SNOOP_CLEANUP_ADDRESS;
  SnoopRecord other = OpenRecord();
  other.kind = 2;
  std::vector<uint8_t> open = Encode(OpenRecord());
  std::vector<uint8_t> bad_revision = open;
  // Offset 72 is the identifier's revision byte; only revision 1 is accepted.
  bad_revision[72] = 2;
  std::vector<uint8_t> too_many_subs = open;
  // Offset 73 is the sub-authority count. 16 sub-authorities need only 72 + 8 + 64 = 144 bytes,
  // well within the 256 given, so it is the count itself that is refused.
  too_many_subs[73] = 16;
  too_many_subs.resize(kSnoopRecordBufferSize);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t length;
    uint32_t expected;
  } cases[] = {
      {"empty", {}, 0, winerr::kInsufficientBuffer},
      {"no kind", open, 7, winerr::kInsufficientBuffer},
      {"open without identifier", open, 72, winerr::kInsufficientBuffer},
      {"open with identifier header only", open, 80, winerr::kInsufficientBuffer},
      {"open with identifier cut short", open, 87, winerr::kInsufficientBuffer},
      {"open complete", open, 88, 0},
      {"identifier revision 2", bad_revision, 88, winerr::kInvalidSid},
      {"16 sub-authorities", too_many_subs, 256, winerr::kInvalidSid},
      {"cleanup cut before file object end", Encode(cleanup), 47, winerr::kInsufficientBuffer},
      {"cleanup of 48 bytes", Encode(cleanup), 48, 0},
      {"kind 2 of 8 bytes", Encode(other), 8, 0},
  };
  for (const Case& c : cases) {
    SnoopRecord out;
    // A sentinel value: on any failure the output record must come back unchanged.
    out.session_id = 777;
    // The empty case passes a null pointer with length 0, which must be reported as too short.
    uint32_t result = DecodeSnoopRecord(c.bytes.empty() ? nullptr : c.bytes.data(), c.length, &out);
    EXPECT_EQ(result, c.expected) << c.what;
    if (result != 0) {
      EXPECT_EQ(out.session_id, 777u) << c.what << ": output changed on failure";
    }
  }

  SnoopRecord out;
  // A cleanup of exactly 48 bytes decodes its fixed fields but leaves the owner identifier empty,
  // since only open records carry one.
  ASSERT_EQ(DecodeSnoopRecord(Encode(cleanup).data(), 48, &out), 0u);
  EXPECT_EQ(out.file_object, cleanup.file_object);
  EXPECT_EQ(out.local_port, cleanup.local_port);
  EXPECT_TRUE(out.owner_sid.Empty());
}

TEST(SnoopRecordTest, AnyProtocolButOneIsUdp) {
  // 0x101 is not TCP either: the whole 32-bit protocol is compared with 1, not just its low byte.
  for (uint32_t protocol : {0u, 2u, 6u, 17u, 0x101u}) {
    SnoopRecord r = OpenRecord();
    r.protocol = protocol;
    SnoopRecord out;
    ASSERT_EQ(DecodeSnoopRecord(Encode(r).data(), Encode(r).size(), &out), 0u);
    EXPECT_FALSE(out.IsTcp()) << protocol;
    EXPECT_EQ(out.protocol, protocol);
  }
}

TEST(SnoopRecordTest, IdentifierText) {
  // The text form survives a round trip with zero sub-authorities (S-1-0), with fifteen of them,
  // and with an authority beyond 32 bits, which is written in hex as 0x123456789ABC.
  for (const char* text : {"S-1-5-18", "S-1-22-1-1000", "S-1-5-21-3623811015-3361044348-30300820-1013", "S-1-0",
                           "S-1-0x123456789ABC-7", "S-1-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14"}) {
    EXPECT_EQ(Sid(text).Text(), text);
  }
  // 4294967295 is the largest sub-authority; its low byte lands at offset 8, right after the
  // 8-byte header.
  EXPECT_EQ(Sid("S-1-5-4294967295").bytes[8], 0xFF);

  SnoopSid untouched = Sid("S-1-5-18");
  // Rejected: missing parts, revision 2, a wrong prefix, an empty part, a sub-authority of 2^32,
  // an authority of 2^48 (more than 6 bytes), trailing characters and a sixteenth sub-authority.
  for (const char* bad : {"", "S", "S-", "S-1", "S-2-5-18", "X-1-5-18", "S-1-5-", "S-1--5", "S-1-5-4294967296",
                          "S-1-281474976710656", "S-1-5-18x", "S-1-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"}) {
    EXPECT_FALSE(SnoopSid::FromText(bad, &untouched)) << bad;
  }
  // No failed parse wrote into the output.
  EXPECT_EQ(untouched.Text(), "S-1-5-18");
}

// The driver's own kinds: the replay markers carry only the 8-byte header, and the loss record
// takes 32 bytes, its count of lost events included.
TEST(SnoopRecordTest, TheDriversOwnKindsAndTheirLengths) {
  const struct {
    uint32_t kind;
    size_t encoded;  // bytes EncodeSnoopRecord writes
  } cases[] = {{SNOOP_REPLAY_BEGIN, 8}, {SNOOP_REPLAY_END, 8}, {SNOOP_EVENTS_LOST, 32}};
  for (const auto& c : cases) {
    SnoopRecord r;
    r.kind = c.kind;
    // Distinct bytes in the lost-event count show any byte-order slip; the other kinds keep 0.
    r.lost_events = c.kind == SNOOP_EVENTS_LOST ? 0x0102030405060708ull : 0;
    uint8_t buffer[kSnoopRecordBufferSize];
    ASSERT_EQ(EncodeSnoopRecord(r, buffer), c.encoded) << c.kind;
    SnoopRecord decoded;
    // Each kind decodes from exactly its encoded length.
    ASSERT_EQ(DecodeSnoopRecord(buffer, c.encoded, &decoded), 0u) << c.kind;
    EXPECT_EQ(decoded.kind, c.kind);
    EXPECT_EQ(decoded.lost_events, r.lost_events);
    EXPECT_EQ(DecodeSnoopRecord(buffer, c.encoded - 1, &decoded), 122u) << c.kind;  // too short for its fields
  }
  // The minimum loss-record length matches the 32 bytes the loss record encodes to.
  EXPECT_EQ(kSnoopLossRecordMinLength, 32u);
}

// Four records go into consecutive slots of kSnoopRecordSlotSize. Every slot but the last is
// zero-padded to full size; the last ends where its record does.
TEST(SnoopRecordTest, SeveralRecordsEachInItsSlotTheLastOneShort) {
  SnoopRecord open = OpenRecord();
  SnoopRecord cleanup = OpenRecord();
  cleanup.kind = SNOOP_CLEANUP_ADDRESS;
  cleanup.local_port = 50124;
  SnoopRecord lost;
  lost.kind = SNOOP_EVENTS_LOST;
  lost.lost_events = 7;
  SnoopRecord end;
  end.kind = SNOOP_REPLAY_END;
  const std::vector<SnoopRecord> records = {open, lost, cleanup, end};

  // The 0xCC fill exposes any padding byte the encoder leaves unwritten.
  std::vector<uint8_t> buf(records.size() * kSnoopRecordSlotSize, 0xCC);
  const size_t length = EncodeSnoopRecords(records.data(), records.size(), buf.data());
  // The end-of-replay record comes last and has only its header, so the total is 3 full slots plus
  // kSnoopRecordHeaderLength.
  ASSERT_EQ(length, 3 * kSnoopRecordSlotSize + kSnoopRecordHeaderLength) << "only the last slot is short";
  ASSERT_EQ(SnoopRecordCount(length), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t slot = SnoopRecordSlotLength(length, i);
    EXPECT_EQ(slot, i + 1 < records.size() ? kSnoopRecordSlotSize : kSnoopRecordHeaderLength) << i;
    SnoopRecord decoded;
    ASSERT_EQ(DecodeSnoopRecord(buf.data() + i * kSnoopRecordSlotSize, slot, &decoded), 0u) << i;
    EXPECT_EQ(decoded.kind, records[i].kind) << i;
  }
  // The padding of a whole slot is zeros, not what the buffer held.
  const size_t used = Encode(open).size();
  for (size_t b = used; b < kSnoopRecordSlotSize; ++b) ASSERT_EQ(buf[b], 0) << b;
  SnoopRecord decoded;
  // A full padded slot decodes as well: the cleanup in slot 2 ignores its trailing zeros.
  ASSERT_EQ(DecodeSnoopRecord(buf.data() + 2 * kSnoopRecordSlotSize, kSnoopRecordSlotSize, &decoded), 0u);
  EXPECT_EQ(decoded.local_port, 50124);
  EXPECT_EQ(decoded.file_object, cleanup.file_object);
}

// With a single record, EncodeSnoopRecords writes exactly the bytes EncodeSnoopRecord does, with
// no padding, and the whole length is slot 0.
TEST(SnoopRecordTest, OneRecordIsLaidOutAsItAlwaysWas) {
  const SnoopRecord open = OpenRecord();
  std::vector<uint8_t> buf(kSnoopRecordSlotSize);
  const size_t length = EncodeSnoopRecords(&open, 1, buf.data());
  buf.resize(length);
  EXPECT_EQ(buf, Encode(open));
  EXPECT_EQ(SnoopRecordCount(length), 1u);
  EXPECT_EQ(SnoopRecordSlotLength(length, 0), length);
}

// The cases imply slots of 256 bytes. The count is the length divided by 256, rounded up and at
// least 1: 600 gives 3 slots, the last holding 600 - 512 = 88 bytes, and 0 still counts as one
// empty slot.
TEST(SnoopRecordTest, RecordCountOfCompletionLengths) {
  struct Case {
    size_t length, count, last_slot;
  } cases[] = {{0, 1, 0},     {8, 1, 8},     {255, 1, 255}, {256, 1, 256},
               {257, 2, 1},   {512, 2, 256}, {600, 3, 88},  {64 * 256, 64, 256}};
  for (const Case& c : cases) {
    EXPECT_EQ(SnoopRecordCount(c.length), c.count) << c.length;
    EXPECT_EQ(SnoopRecordSlotLength(c.length, c.count - 1), c.last_slot) << c.length;
    // The slot one past the last has length 0.
    EXPECT_EQ(SnoopRecordSlotLength(c.length, c.count), 0u) << c.length;
  }
}
