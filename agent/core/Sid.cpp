/*
 * Builds identifiers from the binary or text form through the SidForm conversions, leaving the
 * object empty on any invalid input. It also caches one account lookup per object: Lookup stores
 * its result the first time, success or failure, and returns that stored result on every later
 * call until Clear resets the object.
 */
#include "agent/core/Sid.h"

#include "agent/core/SidForm.h"
#include "platform/errors.h"

CSid CSid::FromBinary(const uint8_t* data, size_t available) {
  CSid sid;
  const size_t size = SidDeclaredLength(data, available);
  // Only the declared length is copied, so any bytes after the identifier in the buffer are
  // ignored.
  if (size == 0 || available < size) return sid;
  sid.m_Binary.assign(data, data + size);
  return sid;
}

CSid CSid::FromText(const std::string& text) {
  uint8_t binary[kSidMaxLength];
  size_t size = 0;
  CSid sid;
  if (SidFromText(text, binary, &size)) sid.m_Binary.assign(binary, binary + size);
  return sid;
}

std::string CSid::Text() const { return SidToText(m_Binary.data(), m_Binary.size()); }

bool CSid::IsLocalSystem() const {
  // A function-local static, built once on the first call even if several threads make that first
  // call together.
  static const CSid kLocalSystem = FromText("S-1-5-18");
  return m_Binary == kLocalSystem.m_Binary;
}

uint32_t CSid::Lookup(const platform::AccountLookup& accounts) {
  if (m_LookedUp) return m_LookupResult;
  m_LookedUp = true;
  // An empty object is marked as looked up with the invalid-identifier code, so the account seam
  // is never called for it.
  if (!IsValid()) {
    m_LookupResult = winerr::kInvalidSid;
    return m_LookupResult;
  }
  platform::AccountInfo info;
  m_LookupResult = accounts.LookupSid(Text(), &info);
  if (m_LookupResult == winerr::kSuccess) {
    m_Account = std::move(info.name);
    m_Domain = std::move(info.domain);
    m_Type = info.type;
  }
  return m_LookupResult;
}

void CSid::Clear() {
  m_Binary.clear();
  m_Binary.shrink_to_fit();
  m_Account.clear();
  m_Domain.clear();
  m_Type = SidAccountType::Unknown;
  m_LookedUp = false;
  m_LookupResult = 0;
}
