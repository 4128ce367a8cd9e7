// Account lookup of a security identifier (SID), given in its text form "S-1-...".
// On Linux, S-1-22-1-UID names the Unix user UID (domain users come from winbind or SSSD
// as "DOMAIN\user" or "user@realm"), and S-1-5-18 is the local system account.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class AccountType : uint8_t {
  Unknown = 0,     // not looked up, or not mapped
  User,            // an interactive user's account
  ServiceAccount,  // a system or service account
  WellKnownGroup,  // a well-known identity such as the local system account
};

struct AccountInfo {
  std::string name;
  std::string domain;
  AccountType type = AccountType::Unknown;
};

class AccountLookup {
 public:
  AccountLookup() = default;
  virtual ~AccountLookup() = default;
  AccountLookup(const AccountLookup&) = delete;
  AccountLookup& operator=(const AccountLookup&) = delete;

  // 0 and the account in *out; 1332 when the identifier maps to no account, or another
  // Windows code. On failure *out is unchanged.
  [[nodiscard]] virtual uint32_t LookupSid(const std::string& sidText, AccountInfo* out) const = 0;
};

// Splits a user database name: "DOMAIN\user" and "user@realm" are domain accounts; any
// other name is a local account of `hostName`.
void SplitAccountName(const std::string& name, const std::string& hostName, AccountInfo* out);

class Clock;
class HostInfo;

// The lookup of this machine (user database and host name), behind a cache: every open
// connection asks for its owner, and the user database is read from disk on each query.
[[nodiscard]] std::unique_ptr<AccountLookup> MakeSystemAccountLookup(const Clock& clock, HostInfo& host);

// Remembers the answers of `inner` (accounts, and identifiers that map to none) for
// `ttlSeconds` by `clock`, so renamed or new accounts are seen after that time. Other
// failures are not remembered. Safe to use from several threads.
[[nodiscard]] std::unique_ptr<AccountLookup> MakeCachingAccountLookup(std::unique_ptr<AccountLookup> inner,
                                                                      const Clock& clock, int64_t ttlSeconds);

}  // namespace platform
