/*
 * Reads and writes the driver's fixed-layout records in little-endian byte order. Decoding checks
 * the length required by the record's kind, reads fields at fixed offsets, and for an open takes
 * the owner identifier that follows at kSnoopRecordSidOffset, with a length taken from the
 * identifier's own header. Encoding writes the same layout. The batch helpers place records in
 * fixed-size slots, padding every slot except the last.
 */
#include "agent/intake/SnoopRecord.h"

#include <algorithm>
#include <cstring>

#include "agent/core/SidForm.h"
#include "platform/errors.h"

namespace {

// The low byte comes first: bytes {0x34, 0x12} read as 0x1234.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t ReadU64(const uint8_t* p) { return ReadU32(p) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WriteU64(uint8_t* p, uint64_t v) {
  WriteU32(p, static_cast<uint32_t>(v));
  WriteU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string SnoopSid::Text() const { return SidToText(bytes.data(), length); }

bool SnoopSid::FromText(std::string_view text, SnoopSid* out) {
  SnoopSid sid;
  // On failure *out is left untouched.
  if (!SidFromText(text, sid.bytes.data(), &sid.length)) return false;
  *out = sid;
  return true;
}

bool SnoopSid::operator==(const SnoopSid& other) const {
  // Only the first `length` bytes are compared; bytes past them are ignored.
  return length == other.length && std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
}

// Protocol and kind are read for any kind; a kind not handled below decodes successfully with only
// those two fields set.
uint32_t DecodeSnoopRecord(const uint8_t* data, size_t length, SnoopRecord* out) {
  if (data == nullptr || length < kSnoopRecordHeaderLength) return winerr::kInsufficientBuffer;
  SnoopRecord record;
  record.protocol = ReadU32(data);
  record.kind = ReadU32(data + 4);
  if (record.kind == SNOOP_OPEN_ADDRESS || record.kind == SNOOP_CLEANUP_ADDRESS) {
    // An open needs every fixed field up to the identifier, while a cleanup has its own minimum
    // length.
    const size_t needed = record.kind == SNOOP_OPEN_ADDRESS ? kSnoopRecordSidOffset : kSnoopCleanupRecordMinLength;
    if (length < needed) return winerr::kInsufficientBuffer;
    record.local_ip = ReadU32(data + 8);
    record.local_port = ReadU16(data + 12);
    record.remote_ip = ReadU32(data + 16);
    record.remote_port = ReadU16(data + 20);
    record.process_id = ReadU64(data + 24);
    record.session_id = ReadU32(data + 32);
    record.pending = ReadU32(data + 36);
    record.file_object = ReadU64(data + 40);
  }
  if (record.kind == SNOOP_EVENTS_LOST) {
    if (length < kSnoopLossRecordMinLength) return winerr::kInsufficientBuffer;
    // The lost-event count sits at offset 24, where other kinds keep the process id.
    record.lost_events = ReadU64(data + 24);
  }
  if (record.kind == SNOOP_OPEN_ADDRESS) {
    const uint8_t* sid = data + kSnoopRecordSidOffset;
    const size_t available = length - kSnoopRecordSidOffset;
    // The fixed part of a binary identifier (revision, count and six-byte authority) is 8 bytes
    // and must be present before its length can be read.
    if (available < 8) return winerr::kInsufficientBuffer;
    const size_t sid_length = SidDeclaredLength(sid, available);
    // A zero declared length marks a malformed identifier, reported apart from a short buffer.
    if (sid_length == 0) return winerr::kInvalidSid;
    if (available < sid_length) return winerr::kInsufficientBuffer;
    std::memcpy(record.owner_sid.bytes.data(), sid, sid_length);
    record.owner_sid.length = sid_length;
  }
  *out = record;
  return winerr::kSuccess;
}

size_t EncodeSnoopRecord(const SnoopRecord& record, uint8_t* out) {
  // The whole fixed region is zeroed, so `out` needs at least kSnoopRecordSidOffset bytes even for
  // short kinds.
  std::memset(out, 0, kSnoopRecordSidOffset);
  WriteU32(out, record.protocol);
  WriteU32(out + 4, record.kind);
  // Replay markers carry only the header.
  if (record.kind == SNOOP_REPLAY_BEGIN || record.kind == SNOOP_REPLAY_END) return kSnoopRecordHeaderLength;
  if (record.kind == SNOOP_EVENTS_LOST) {
    WriteU64(out + 24, record.lost_events);
    return kSnoopLossRecordMinLength;
  }
  WriteU32(out + 8, record.local_ip);
  WriteU16(out + 12, record.local_port);
  WriteU32(out + 16, record.remote_ip);
  WriteU16(out + 20, record.remote_port);
  WriteU64(out + 24, record.process_id);
  WriteU32(out + 32, record.session_id);
  WriteU32(out + 36, record.pending);
  WriteU64(out + 40, record.file_object);
  std::memcpy(out + kSnoopRecordSidOffset, record.owner_sid.bytes.data(), record.owner_sid.length);
  return kSnoopRecordSidOffset + record.owner_sid.length;
}

size_t SnoopRecordCount(size_t length) {
  // A zero length still counts as one record; with slot size S, a length of 2S + 1 gives 3.
  return length == 0 ? 1 : (length + kSnoopRecordSlotSize - 1) / kSnoopRecordSlotSize;
}

size_t SnoopRecordSlotLength(size_t length, size_t index) {
  const size_t start = index * kSnoopRecordSlotSize;
  // Every slot is full except the last, which may be partial; an index past the end gives 0.
  return start >= length ? 0 : std::min(length - start, kSnoopRecordSlotSize);
}

size_t EncodeSnoopRecords(const SnoopRecord* records, size_t count, uint8_t* out) {
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* slot = out + i * kSnoopRecordSlotSize;
    const size_t used = EncodeSnoopRecord(records[i], slot);
    const bool last = i + 1 == count;
    // Slots other than the last are zero-padded to the full size, so the total is (count − 1)
    // slots plus the last record's used bytes.
    if (!last) std::memset(slot + used, 0, kSnoopRecordSlotSize - used);
    length = i * kSnoopRecordSlotSize + (last ? used : kSnoopRecordSlotSize);
  }
  return length;
}
