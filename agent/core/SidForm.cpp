/*
 * Converts identifiers between the binary layout and "S-1-..." text. SidDeclaredLength checks the
 * header for both directions. SidToText reads the big-endian authority and the little-endian
 * sub-authorities. SidFromText splits the text on dashes, parses each piece strictly and builds
 * the result in a local buffer, copying it to the caller only after every piece has parsed, so a
 * failure leaves the outputs untouched.
 */
#include "agent/core/SidForm.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;

template <typename T>
bool ParseNumber(std::string_view text, int base, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

uint32_t SubAuthority(const uint8_t* data, size_t index) {
  const uint8_t* p = data + kSidFixedLength + 4 * index;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

size_t SidDeclaredLength(const uint8_t* data, size_t available) {
  // Example: a count byte of 1 gives 8 + 4 = 12 bytes; a count of 16 returns 0.
  if (data == nullptr || available < kSidFixedLength || data[0] != 1 || data[1] > kSidMaxSubAuthorities) return 0;
  return kSidFixedLength + 4 * size_t{data[1]};
}

std::string SidToText(const uint8_t* data, size_t length) {
  const size_t declared = SidDeclaredLength(data, length);
  if (declared == 0 || declared > length) return {};
  uint64_t authority = 0;
  // Bytes 2 to 7 form a big-endian 48-bit value: 00 00 00 00 00 05 gives 5 for S-1-5-18.
  for (size_t i = 2; i < kSidFixedLength; ++i) authority = authority << 8 | data[i];
  char buf[32];
  // Authorities of 2^32 or more are printed as 0x followed by twelve hex digits.
  if (authority >> 32) {
    std::snprintf(buf, sizeof(buf), "S-1-0x%012" PRIX64, authority);
  } else {
    std::snprintf(buf, sizeof(buf), "S-1-%" PRIu64, authority);
  }
  std::string text = buf;
  for (size_t i = 0; i < data[1]; ++i) {
    text += '-';
    text += std::to_string(SubAuthority(data, i));
  }
  return text;
}

bool SidFromText(std::string_view text, uint8_t* out, size_t* length) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  text.remove_prefix(2);
  std::string_view parts[2 + kSidMaxSubAuthorities];
  size_t count = 0;
  for (;;) {
    // Seventeen pieces (revision, authority and fifteen sub-authorities) are the most allowed; one
    // more dash fails here before parts can overflow.
    if (count == std::size(parts)) return false;
    const size_t dash = text.find('-');
    // An empty piece, as in "S-1--5" or a trailing dash, gives an empty view, which ParseNumber
    // rejects.
    parts[count++] = text.substr(0, dash);
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  uint32_t revision = 0;
  if (count < 2 || !ParseNumber(parts[0], 10, &revision) || revision != 1) return false;
  uint64_t authority = 0;
  const std::string_view auth = parts[1];
  // A bare "0x" is not treated as hex; it is parsed as decimal and fails.
  const bool hex = auth.size() > 2 && auth[0] == '0' && (auth[1] == 'x' || auth[1] == 'X');
  if (!ParseNumber(hex ? auth.substr(2) : auth, hex ? 16 : 10, &authority) || authority > kMaxAuthority) return false;

  // Byte 0 is the revision and byte 1 the sub-authority count; for "S-1-5-18", count is 3, so the
  // stored count is 1.
  uint8_t sid[kSidMaxLength] = {1, static_cast<uint8_t>(count - 2)};
  // Writes the authority big-endian into bytes 7 down to 2: an authority of 5 puts 5 in byte 7 and
  // zeros in the rest.
  for (int i = 7; i >= 2; --i, authority >>= 8) sid[i] = static_cast<uint8_t>(authority);
  for (size_t i = 2; i < count; ++i) {
    uint32_t sub = 0;
    if (!ParseNumber(parts[i], 10, &sub)) return false;
    // Each sub-authority is stored low byte first: 18 becomes 12 00 00 00 in hex.
    for (int k = 0; k < 4; ++k) sid[kSidFixedLength + 4 * (i - 2) + k] = static_cast<uint8_t>(sub >> (8 * k));
  }
  *length = kSidFixedLength + 4 * (count - 2);
  std::memcpy(out, sid, *length);
  return true;
}
