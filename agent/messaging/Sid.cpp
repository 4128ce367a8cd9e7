/*
 * Converts security identifiers between their binary layout and the S-1-... text form, storing
 * only the binary bytes. FromBinary copies exactly the bytes its header declares. FromText builds
 * the same layout from dash-separated decimal numbers, and Text rebuilds the string from the
 * bytes. Any failed conversion returns a default CSid holding no bytes. Lookup queries the account
 * service once per object, keyed by the text form, and caches the result and names until Clear.
 */
#include "agent/messaging/Sid.h"

#include <charconv>
#include <cstdio>

#include "platform/errors.h"

namespace {
// Binary form: revision (1), sub-authority count, 48-bit big-endian identifier
// authority, then the sub-authorities as little-endian 32-bit numbers.
constexpr uint8_t kRevision = 1;
// The revision byte, the count byte and six authority bytes; each sub-authority then adds four
// bytes.
constexpr size_t kFixedPart = 8;
constexpr uint8_t kMaxSubAuthorities = 15;

// Reads bytes 2 to 7 most significant first; the caller must supply at least eight bytes.
uint64_t Authority(const std::vector<uint8_t>& b) {
  uint64_t value = 0;
  for (size_t i = 2; i < kFixedPart; ++i) value = value << 8 | b[i];
  return value;
}

uint32_t SubAuthority(const std::vector<uint8_t>& b, size_t index) {
  const uint8_t* p = b.data() + kFixedPart + 4 * index;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  // Signs are refused explicitly. The end check makes trailing characters, as in "12x", fail.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}
}  // namespace

CSid CSid::FromBinary(const uint8_t* data, size_t available) {
  CSid sid;
  if (data == nullptr || available < kFixedPart || data[0] != kRevision || data[1] > kMaxSubAuthorities) return sid;
  // Two sub-authorities need 8 + 8 = 16 bytes. Bytes past that are not copied.
  const size_t size = kFixedPart + 4 * size_t{data[1]};
  if (available < size) return sid;
  sid.m_Binary.assign(data, data + size);
  return sid;
}

CSid CSid::FromText(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 4, "S-1-") != 0) return {};
  std::vector<std::string_view> parts;
  std::string_view rest(text);
  rest.remove_prefix(4);
  while (true) {
    // Splits at every dash, so "S-1-5-" yields an empty last part, which ParseNumber rejects.
    const size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // parts[0] is the authority, so at most 15 sub-authorities are accepted; "S-1-5" alone gives
  // none.
  if (parts.size() > 1u + kMaxSubAuthorities) return {};
  uint64_t authority = 0;
  if (!ParseNumber(parts[0], &authority) || authority >= (uint64_t{1} << 48)) return {};
  std::vector<uint8_t> binary(kFixedPart + 4 * (parts.size() - 1));
  binary[0] = kRevision;
  binary[1] = static_cast<uint8_t>(parts.size() - 1);
  // Writes the most significant byte first: authority 5 becomes bytes 0 0 0 0 0 5.
  for (size_t i = 0; i < 6; ++i) binary[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    uint32_t value = 0;
    if (!ParseNumber(parts[i], &value)) return {};
    uint8_t* p = binary.data() + kFixedPart + 4 * (i - 1);
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(value >> (8 * k));
  }
  CSid sid;
  sid.m_Binary = std::move(binary);
  return sid;
}

std::string CSid::Text() const {
  if (!IsValid()) return {};
  std::string text = "S-1-";
  const uint64_t authority = Authority(m_Binary);
  // Authorities below 2^32 print in decimal; 2^32 itself prints as 0x000100000000.
  if (authority < (uint64_t{1} << 32)) {
    text += std::to_string(authority);
  } else {  // as the system shows large authorities
    char hex[20];
    snprintf(hex, sizeof(hex), "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  }
  for (size_t i = 0; i < m_Binary[1]; ++i) {
    text += '-';
    text += std::to_string(SubAuthority(m_Binary, i));
  }
  return text;
}

bool CSid::IsLocalSystem() const {
  // True only for the text S-1-5-18: one sub-authority, authority 5, value 18.
  return IsValid() && m_Binary[1] == 1 && Authority(m_Binary) == 5 && SubAuthority(m_Binary, 0) == 18;
}

uint32_t CSid::Lookup(const platform::AccountLookup& accounts) {
  // The first result, failure included, is returned on every later call until Clear.
  if (m_LookedUp) return m_LookupResult;
  m_LookedUp = true;
  if (!IsValid()) {
    m_LookupResult = winerr::kInvalidSid;
    return m_LookupResult;
  }
  platform::AccountInfo info;
  m_LookupResult = accounts.LookupSid(Text(), &info);
  // Names are stored only on success; on failure m_Account and m_Domain keep what they held.
  if (m_LookupResult == winerr::kSuccess) {
    m_Account = std::move(info.name);
    m_Domain = std::move(info.domain);
    m_Type = info.type;
  }
  return m_LookupResult;
}

void CSid::Clear() {
  m_Binary.clear();
  // Also asks the vector to give back its capacity, not only its contents.
  m_Binary.shrink_to_fit();
  m_Account.clear();
  m_Domain.clear();
  m_Type = SidAccountType::Unknown;
  m_LookedUp = false;
  m_LookupResult = 0;
}
