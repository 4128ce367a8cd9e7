// A security identifier with the account it maps to. The account name, domain and type
// are looked up on first use through the account-lookup seam and cached here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/accounts.h"

using SidAccountType = platform::AccountType;

class CSid {
 public:
  CSid() = default;
  // From the binary form; an invalid identifier leaves the object empty (not valid).
  static CSid FromBinary(const uint8_t* data, size_t available);
  // From the text form "S-1-5-18"; an invalid text leaves the object empty.
  static CSid FromText(const std::string& text);

  [[nodiscard]] bool IsValid() const { return !m_Binary.empty(); }
  [[nodiscard]] const std::vector<uint8_t>& Binary() const { return m_Binary; }
  // "S-1-5-18", "S-1-22-1-1000", ...; empty when not valid.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] bool IsLocalSystem() const;  // S-1-5-18

  // Looks the account up once; later calls return the cached result. 0, or the Windows
  // code of the failed lookup (1332 when the identifier maps to no account; names empty).
  uint32_t Lookup(const platform::AccountLookup& accounts);
  [[nodiscard]] bool LookedUp() const { return m_LookedUp; }
  [[nodiscard]] const std::string& AccountName() const { return m_Account; }
  [[nodiscard]] const std::string& DomainName() const { return m_Domain; }
  [[nodiscard]] SidAccountType AccountType() const { return m_Type; }

  // Empties the object (not valid, no names).
  void Clear();

 private:
  std::vector<uint8_t> m_Binary;
  std::string m_Account;
  std::string m_Domain;
  SidAccountType m_Type = SidAccountType::Unknown;
  bool m_LookedUp = false;
  uint32_t m_LookupResult = 0;
};
