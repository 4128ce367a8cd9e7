/*
 * Maps security-identifier text to account names on a Unix host. The local-system identifier is
 * answered directly. A Unix-user identifier has its uid parsed from the suffix and looked up with
 * getpwuid_r, and the name found is split into name and domain. MakeSystemAccountLookup wraps this
 * lookup in MakeCachingAccountLookup with a 60-second lifetime.
 */
#include "platform/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host.h"

namespace platform {
namespace {
constexpr char kUnixUserPrefix[] = "S-1-22-1-";  // the usual mapping of Unix users
constexpr char kLocalSystem[] = "S-1-5-18";
constexpr uint32_t kFirstUserUid = 1000;  // lower ids are system and service accounts
constexpr uint32_t kNobodyUid = 65534;

// Accepts only the prefix followed by decimal digits that fit in 32 bits: "S-1-22-1-1000" gives
// 1000, while "S-1-22-1-", "S-1-22-1-12x" and a value over 4294967295 fail.
bool ParseUid(const std::string& text, uid_t* uid) {
  const std::string_view prefix = kUnixUserPrefix;
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  const char* first = text.data() + prefix.size();
  const char* last = text.data() + text.size();
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || *first == '+' || *first == '-') return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

class SystemAccountLookup : public AccountLookup {
 public:
  explicit SystemAccountLookup(HostInfo& host) : m_host(host) {}

  uint32_t LookupSid(const std::string& sidText, AccountInfo* out) const override {
    if (sidText == kLocalSystem) {
      *out = AccountInfo{"SYSTEM", "NT AUTHORITY", AccountType::WellKnownGroup};
      return winerr::kSuccess;
    }
    uid_t uid = 0;
    if (!ParseUid(sidText, &uid)) return winerr::kNoneMapped;

    // sysconf may give -1 when there is no limit, so 1024 bytes is the fallback; ERANGE doubles
    // the buffer up to 1 MiB, and an ERANGE past that is returned as an error.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    int err = 0;
    while ((err = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
    }
    if (err != 0) {
      const uint32_t code = ErrnoToWin32(err);
      SetLastError(code);
      return code;
    }
    if (found == nullptr || found->pw_name == nullptr) return winerr::kNoneMapped;

    AccountInfo info;
    std::string host_name;  // a local account's domain; empty when the name cannot be read
    (void)m_host.GetHostName(&host_name);
    SplitAccountName(found->pw_name, host_name, &info);
    // For example, uids 0 and 999 become service accounts, 1000 a user, and 65534 a service
    // account.
    info.type = (uid >= kFirstUserUid && uid != kNobodyUid) ? AccountType::User : AccountType::ServiceAccount;
    *out = std::move(info);
    return winerr::kSuccess;
  }

 private:
  HostInfo& m_host;
};
}  // namespace

// The backslash form wins when both separators appear: "CORP\a@b" gives domain "CORP" and name
// "a@b", while "a@b@c" splits at the last '@' into name "a@b" and domain "c".
void SplitAccountName(const std::string& name, const std::string& hostName, AccountInfo* out) {
  const size_t backslash = name.find('\\');
  const size_t at = name.rfind('@');
  if (backslash != std::string::npos) {  // "DOMAIN\user" (winbind)
    out->domain = name.substr(0, backslash);
    out->name = name.substr(backslash + 1);
  } else if (at != std::string::npos) {  // "user@realm" (SSSD)
    out->name = name.substr(0, at);
    out->domain = name.substr(at + 1);
  } else {
    out->name = name;
    out->domain = hostName;
  }
}

std::unique_ptr<AccountLookup> MakeSystemAccountLookup(const Clock& clock, HostInfo& host) {
  constexpr int64_t kAccountCacheSeconds = 60;  // how long a renamed account may show its old name
  return MakeCachingAccountLookup(std::make_unique<SystemAccountLookup>(host), clock,
                                  kAccountCacheSeconds);
}

}  // namespace platform
