// The account cache in front of the system's account lookup (portable: no system calls).
#include <mutex>
#include <unordered_map>

#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread_annotations.h"

namespace platform {
namespace {

constexpr size_t kMaxCachedAccounts = 4096;  // entries; the cache starts afresh when full

class CachingAccountLookup final : public AccountLookup {
 public:
  CachingAccountLookup(std::unique_ptr<AccountLookup> inner, const Clock& clock, int64_t ttlSeconds)
      : m_inner(std::move(inner)), m_clock(clock), m_ttl(ttlSeconds) {}

  uint32_t LookupSid(const std::string& sidText, AccountInfo* out) const override {
    const int64_t now = m_clock.NowSeconds();
    {
      platform::LockGuard hold(m_lock);
      auto found = m_entries.find(sidText);
      if (found != m_entries.end() && now - found->second.looked_up <= m_ttl && now >= found->second.looked_up) {
        if (found->second.code == winerr::kSuccess) *out = found->second.info;
        return found->second.code;
      }
    }
    // The lookup itself runs without the lock, so a slow user database holds up no one else.
    AccountInfo info;
    const uint32_t code = m_inner->LookupSid(sidText, &info);
    if (code == winerr::kSuccess || code == winerr::kNoneMapped) {
      platform::LockGuard hold(m_lock);
      if (m_entries.size() >= kMaxCachedAccounts) m_entries.clear();
      m_entries[sidText] = Entry{info, code, now};
    }
    if (code == winerr::kSuccess) *out = std::move(info);
    return code;
  }

 private:
  struct Entry {
    AccountInfo info;
    uint32_t code = 0;
    int64_t looked_up = 0;
  };

  std::unique_ptr<AccountLookup> m_inner;
  const Clock& m_clock;
  const int64_t m_ttl;
  mutable platform::Mutex m_lock;
  mutable std::unordered_map<std::string, Entry> m_entries GUARDED_BY(m_lock);
};

}  // namespace

std::unique_ptr<AccountLookup> MakeCachingAccountLookup(std::unique_ptr<AccountLookup> inner, const Clock& clock,
                                                        int64_t ttlSeconds) {
  return std::make_unique<CachingAccountLookup>(std::move(inner), clock, ttlSeconds);
}

}  // namespace platform
