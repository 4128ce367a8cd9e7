// The snoop driver's event record: one fixed-layout record per completed driver request.
// Integers are little-endian; addresses and ports are host order as the driver fills them
// (127.0.0.1 reads 0x7F000001). The owner's security identifier starts at offset 72 in
// its binary form and carries its own length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/core/SidForm.h"

// Size of the buffer the agent hands the driver; no record is longer.
constexpr size_t kSnoopRecordBufferSize = 256;
// Offset of the owner's security identifier; an open record is at least this long.
constexpr size_t kSnoopRecordSidOffset = 72;
// A cleanup record is read up to the end of its file object.
constexpr size_t kSnoopCleanupRecordMinLength = 48;
// Bytes of the protocol and event-kind fields: enough to ignore a record of another kind.
constexpr size_t kSnoopRecordHeaderLength = 8;

enum : uint32_t { SNOOP_OPEN_ADDRESS = 0, SNOOP_CLEANUP_ADDRESS = 1 };
// Kinds the Linux driver adds (an agent that knows only the two above ignores them):
// at each connection of an agent the driver replays an open for every endpoint that is
// open, between a begin and an end record (both only 8 bytes long); an end without a
// begin is ignored. The events-lost record says the driver lost events (its ring or its
// queue was full); the u64 at offset 24 is how many, and a snapshot of the sockets that
// exist follows.
enum : uint32_t { SNOOP_REPLAY_BEGIN = 2, SNOOP_REPLAY_END = 3, SNOOP_EVENTS_LOST = 4 };
// An events-lost record is read up to the end of its count.
constexpr size_t kSnoopLossRecordMinLength = 32;
enum : uint32_t { SNOOP_PROTOCOL_TCP = 1, SNOOP_PROTOCOL_UDP = 2 };  // any value but 1 is UDP

// The owner's security identifier in its binary form (agent/core/SidForm.h), held
// without allocation.
struct SnoopSid {
  static constexpr size_t kMaxSubAuthorities = kSidMaxSubAuthorities;
  static constexpr size_t kMaxLength = kSidMaxLength;
  std::array<uint8_t, kMaxLength> bytes{};
  size_t length = 0;  // 0: none

  [[nodiscard]] bool Empty() const { return length == 0; }
  // "S-1-22-1-1000"; empty when there is none.
  [[nodiscard]] std::string Text() const;
  // Parses "S-1-<authority>-<sub>...". False (and *out unchanged) when malformed.
  [[nodiscard]] static bool FromText(std::string_view text, SnoopSid* out);
  bool operator==(const SnoopSid& other) const;
};

struct SnoopRecord {
  uint32_t protocol = 0;      // raw field; 1 TCP, anything else UDP; its low byte is kept
  uint32_t kind = 0;          // SNOOP_OPEN_ADDRESS, SNOOP_CLEANUP_ADDRESS or ignored
  uint32_t local_ip = 0;
  uint16_t local_port = 0;
  uint32_t remote_ip = 0;
  uint16_t remote_port = 0;
  uint64_t process_id = 0;
  uint32_t session_id = 0;
  uint32_t pending = 0;
  uint64_t file_object = 0;
  SnoopSid owner_sid;         // open records only
  uint64_t lost_events = 0;   // events-lost records only (at offset 24)

  [[nodiscard]] bool IsTcp() const { return protocol == SNOOP_PROTOCOL_TCP; }
};

// Decodes the `length` bytes a completion delivered. Returns 0, or
//   122 (insufficient buffer) when the record is too short for the fields its kind is
//       read for: 8 bytes for any kind, 48 for a cleanup, 72 plus the whole identifier
//       for an open record, 32 for an events-lost record;
//   1337 (invalid SID) when an open record's identifier is malformed (revision not 1 or
//       more than 15 sub-authorities).
// Only fields inside `length` are read; *out is fully overwritten on success and left
// unchanged on failure. Records of other kinds decode their protocol and kind only.
[[nodiscard]] uint32_t DecodeSnoopRecord(const uint8_t* data, size_t length, SnoopRecord* out);

// Several records in one completion: record i is in the slot at i x 256 bytes; every slot
// but the last is whole (zeros after its record), the last one is only as long as its
// record. One record is thus laid out as it always was, and the records of a completion
// are told apart by its length alone. A record in a whole slot is decoded from all 256
// bytes, so what a record cut short lacks reads as zeros there (only the last slot can
// show a record too short for its fields).
constexpr size_t kSnoopRecordSlotSize = kSnoopRecordBufferSize;
// Records in `length` completion bytes: at least one (an empty completion is one record,
// too short to be handled).
[[nodiscard]] size_t SnoopRecordCount(size_t length);
// The bytes of record `index`'s slot in `length` completion bytes.
[[nodiscard]] size_t SnoopRecordSlotLength(size_t length, size_t index);

// Writes the record as the driver lays it out: the fixed fields and, after offset 72, the
// identifier when there is one. Returns the number of bytes written (72 + identifier);
// a replay begin or end is only its 8-byte header, an events-lost record 32 bytes.
// Bytes the agent does not read are zero. `out` holds at least kSnoopRecordBufferSize.
size_t EncodeSnoopRecord(const SnoopRecord& record, uint8_t* out);
// Writes `count` records (at least one) in their slots; returns the bytes written. `out`
// holds at least count x kSnoopRecordSlotSize.
size_t EncodeSnoopRecords(const SnoopRecord* records, size_t count, uint8_t* out);
