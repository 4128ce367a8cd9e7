// For each terminal session, the user and domain last reported for a user connection of
// that session, and whether the appliance has confirmed that it knows the session.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "agent/core/LogImpl.h"
#include "agent/core/RepeatSummary.h"
#include "platform/clock.h"
#include "platform/thread_annotations.h"

struct CUserInfo {
  std::string user_name;
  std::string domain_name;
  uint8_t acknowledged = 0;  // 1 once a reply from the appliance carried the session id
};

class CUserToID : public CLogImpl {
 public:
  // `clock` times the summary of acknowledgements for sessions not in the cache.
  explicit CUserToID(const platform::Clock& clock) : m_UnknownSessions(clock) {}
  CUserToID(const CUserToID&) = delete;
  CUserToID& operator=(const CUserToID&) = delete;

  // Adds or updates the session's user. Names equal to the stored ones without regard to
  // case change nothing; a changed user keeps the session's acknowledged flag. Returns 0.
  uint32_t AddUser(uint32_t session_id, const std::string& user_name, const std::string& domain_name);
  // Copies the session's entry out; false (outputs unchanged) when there is none.
  bool FindUser(uint32_t session_id, std::string& user_name, std::string& domain_name, bool& acknowledged) const;
  // 0, or 1168 when the session has no entry. Sessions of non-user accounts are never in
  // the cache, so each of them is named in one Warning; later ones are only counted.
  uint32_t MarkAcknowledged(uint32_t session_id);
  // The Warning with the count of unknown-session acknowledgements since the last such
  // line, once a minute has passed since it; call it now and then.
  void LogUnknownSessionsIfDue();
  void RemoveAll();

 private:
  // Taken alone for the whole of each operation.
  mutable platform::Mutex m_lock;
  std::unordered_map<uint32_t, CUserInfo> m_users GUARDED_BY(m_lock);
  CRepeatSummary m_UnknownSessions;  // its own lock
};
