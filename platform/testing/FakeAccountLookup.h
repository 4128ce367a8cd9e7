// An account lookup for unit tests: answers from a table, counts its calls, and can be
// told to fail.
#pragma once

#include <map>
#include <string>

#include "platform/accounts.h"
#include "platform/errors.h"

namespace platform {

class FakeAccountLookup : public AccountLookup {
 public:
  void Add(const std::string& sidText, std::string name, std::string domain, AccountType type) {
    m_Accounts[sidText] = AccountInfo{std::move(name), std::move(domain), type};
  }
  // Every later lookup fails with `code` (0 restores the table).
  void FailWith(uint32_t code) { m_FailCode = code; }

  uint32_t LookupSid(const std::string& sidText, AccountInfo* out) const override {
    ++m_Calls;
    if (m_FailCode != 0) return m_FailCode;
    auto it = m_Accounts.find(sidText);
    if (it == m_Accounts.end()) return winerr::kNoneMapped;
    *out = it->second;
    return winerr::kSuccess;
  }

  [[nodiscard]] int Calls() const { return m_Calls; }

 private:
  std::map<std::string, AccountInfo> m_Accounts;
  uint32_t m_FailCode = 0;
  mutable int m_Calls = 0;
};

}  // namespace platform
