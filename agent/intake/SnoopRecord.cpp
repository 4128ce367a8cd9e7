#include "agent/intake/SnoopRecord.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"

namespace {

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

constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;

template <typename T>
bool ParseNumber(std::string_view text, int base, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string SnoopSid::Text() const {
  if (length < 8) return {};
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  char buf[32];
  // Authorities that do not fit 32 bits are written in hex, as the system does.
  if (authority >> 32) {
    std::snprintf(buf, sizeof(buf), "S-%u-0x%012" PRIX64, bytes[0], authority);
  } else {
    std::snprintf(buf, sizeof(buf), "S-%u-%" PRIu64, bytes[0], authority);
  }
  std::string text = buf;
  for (size_t i = 0; i < bytes[1] && 8 + 4 * i + 4 <= length; ++i) {
    text += '-';
    text += std::to_string(ReadU32(&bytes[8 + 4 * i]));
  }
  return text;
}

bool SnoopSid::FromText(std::string_view text, SnoopSid* out) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  text.remove_prefix(2);
  std::string_view parts[2 + kMaxSubAuthorities];
  size_t count = 0;
  for (;;) {
    if (count == std::size(parts)) return false;
    size_t dash = text.find('-');
    parts[count++] = text.substr(0, dash);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  uint32_t revision = 0;
  if (count < 2 || !ParseNumber(parts[0], 10, &revision) || revision != 1) return false;
  uint64_t authority = 0;
  std::string_view auth = parts[1];
  bool hex = auth.size() > 2 && auth[0] == '0' && (auth[1] == 'x' || auth[1] == 'X');
  if (!ParseNumber(hex ? auth.substr(2) : auth, hex ? 16 : 10, &authority) || authority > kMaxAuthority) return false;

  SnoopSid sid;
  sid.bytes[0] = 1;
  sid.bytes[1] = static_cast<uint8_t>(count - 2);
  for (int i = 7; i >= 2; --i, authority >>= 8) sid.bytes[i] = static_cast<uint8_t>(authority);
  for (size_t i = 2; i < count; ++i) {
    uint32_t sub = 0;
    if (!ParseNumber(parts[i], 10, &sub)) return false;
    WriteU32(&sid.bytes[8 + 4 * (i - 2)], sub);
  }
  sid.length = 8 + 4 * (count - 2);
  *out = sid;
  return true;
}

bool SnoopSid::operator==(const SnoopSid& other) const {
  return length == other.length && std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
}

uint32_t DecodeSnoopRecord(const uint8_t* data, size_t length, SnoopRecord* out) {
  if (data == nullptr || length < kSnoopRecordHeaderLength) return winerr::kInsufficientBuffer;
  SnoopRecord record;
  record.protocol = ReadU32(data);
  record.kind = ReadU32(data + 4);
  if (record.kind == SNOOP_OPEN_ADDRESS || record.kind == SNOOP_CLEANUP_ADDRESS) {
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
  if (record.kind == SNOOP_OPEN_ADDRESS) {
    const uint8_t* sid = data + kSnoopRecordSidOffset;
    const size_t available = length - kSnoopRecordSidOffset;
    if (available < 8) return winerr::kInsufficientBuffer;
    if (sid[0] != 1 || sid[1] > SnoopSid::kMaxSubAuthorities) return winerr::kInvalidSid;
    const size_t sid_length = 8 + 4 * static_cast<size_t>(sid[1]);
    if (available < sid_length) return winerr::kInsufficientBuffer;
    std::memcpy(record.owner_sid.bytes.data(), sid, sid_length);
    record.owner_sid.length = sid_length;
  }
  *out = record;
  return winerr::kSuccess;
}

size_t EncodeSnoopRecord(const SnoopRecord& record, uint8_t* out) {
  std::memset(out, 0, kSnoopRecordSidOffset);
  WriteU32(out, record.protocol);
  WriteU32(out + 4, record.kind);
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
