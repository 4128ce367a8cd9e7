/*
 * Maps session ids to user and domain names behind one mutex. Each call holds the lock for its
 * whole body, so a reader sees either all of an old entry or all of a new one, never names from
 * two different writes.
 */
#include "agent/core/SessionTable.h"

#include "platform/errors.h"

namespace {
// A terminal server has at most a few thousand sessions; sized once so it never rehashes.
constexpr size_t kSessionBuckets = 4099;
}  // namespace

CSessionTable::CSessionTable() { m_sessions.reserve(kSessionBuckets); }

uint32_t CSessionTable::SetSessionUser(uint32_t session_id, const std::string& user_name,
                                       const std::string& domain_name) {
  platform::LockGuard guard(m_lock);
  // A second call for the same id overwrites both names; the map key keeps the full unsigned id,
  // while the stored Session copy holds it as int32_t.
  m_sessions[session_id] = Session{static_cast<int32_t>(session_id), user_name, domain_name};
  return winerr::kSuccess;
}

uint32_t CSessionTable::LookupSessionUser(uint32_t session_id, std::string& user_name,
                                          std::string& domain_name) const {
  platform::LockGuard guard(m_lock);
  auto found = m_sessions.find(session_id);
  // On a miss the outputs are left alone, so callers can preset defaults and keep them.
  if (found == m_sessions.end()) return winerr::kNotFound;
  user_name = found->second.user_name;
  domain_name = found->second.domain_name;
  return winerr::kSuccess;
}

uint32_t CSessionTable::RemoveSessionUser(uint32_t session_id, std::string& user_name, std::string& domain_name) {
  platform::LockGuard guard(m_lock);
  auto found = m_sessions.find(session_id);
  if (found == m_sessions.end()) return winerr::kNotFound;
  // The names are moved out rather than copied because the entry is erased right after, under the
  // same lock, which makes lookup and removal one step.
  user_name = std::move(found->second.user_name);
  domain_name = std::move(found->second.domain_name);
  m_sessions.erase(found);
  return winerr::kSuccess;
}
