/*
 * Maps each session id to a user under one mutex. AddUser inserts or renames an entry, FindUser
 * copies one out, and MarkAcknowledged sets its flag when an appliance reply names the session. A
 * reply for a session absent from the map goes to the repeat summary instead: when OccurredFor
 * reports true the session is named in a Warning, otherwise LogUnknownSessionsIfDue may write the
 * running count.
 */
#include "agent/messaging/UserToID.h"

#include "platform/text_case.h"
#include "platform/errors.h"

uint32_t CUserToID::AddUser(uint32_t session_id, const std::string& user_name, const std::string& domain_name) {
  platform::LockGuard guard(m_lock);
  // try_emplace builds a default CUserInfo, acknowledged 0, only for a new id; an existing entry
  // stays in place, which is how a renamed session keeps its flag.
  auto [entry, added] = m_users.try_emplace(session_id);
  CUserInfo& info = entry->second;
  if (!added && platform::EqualsIgnoringCase(info.user_name, user_name) &&
      platform::EqualsIgnoringCase(info.domain_name, domain_name)) {
    return winerr::kSuccess;
  }
  info.user_name = user_name;
  info.domain_name = domain_name;
  return winerr::kSuccess;  // a new entry starts unacknowledged; a changed one keeps its flag
}

bool CUserToID::FindUser(uint32_t session_id, std::string& user_name, std::string& domain_name,
                         bool& acknowledged) const {
  platform::LockGuard guard(m_lock);
  auto found = m_users.find(session_id);
  if (found == m_users.end()) return false;
  user_name = found->second.user_name;
  domain_name = found->second.domain_name;
  acknowledged = found->second.acknowledged != 0;
  return true;
}

uint32_t CUserToID::MarkAcknowledged(uint32_t session_id) {
  {
    platform::LockGuard guard(m_lock);
    auto found = m_users.find(session_id);
    if (found != m_users.end()) {
      LogDebug("UTM Resp: Found Entry for SessionId:'%d'-> %s@%s", static_cast<int>(session_id),
               found->second.user_name.c_str(), found->second.domain_name.c_str());
      found->second.acknowledged = 1;
      return winerr::kSuccess;
    }
  }
  // Every acknowledged connection of a service account lands here: a line each would
  // fill the disk.
  if (m_UnknownSessions.OccurredFor(session_id)) {
    LogWarning("UTM Resp: Could not find entry for SessionId:'%d'", static_cast<int>(session_id));
  } else {
    LogUnknownSessionsIfDue();
  }
  return winerr::kNotFound;
}

void CUserToID::LogUnknownSessionsIfDue() {
  if (const uint32_t counted = m_UnknownSessions.TakeDueSummary(); counted != 0) {
    LogWarning("UTM Resp: Could not find entry for %u more acknowledgements of sessions already named since the last "
               "such line",
               counted);
  }
}

void CUserToID::RemoveAll() {
  platform::LockGuard guard(m_lock);
  m_users.clear();
}
