// Which user (name and domain) owns each terminal session. Written at log-on and log-off,
// read by the notification builder, which also adds session 0 on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/thread_annotations.h"

struct Session {
  int32_t session_id = 0;
  std::string user_name;
  std::string domain_name;
};

class CSessionTable {
 public:
  CSessionTable();
  CSessionTable(const CSessionTable&) = delete;
  CSessionTable& operator=(const CSessionTable&) = delete;

  // Stores the session's user, replacing any entry; returns 0.
  uint32_t SetSessionUser(uint32_t session_id, const std::string& user_name, const std::string& domain_name);
  // 0 and the names when present; 1168 otherwise, outputs unchanged.
  uint32_t LookupSessionUser(uint32_t session_id, std::string& user_name, std::string& domain_name) const;
  // As LookupSessionUser, and on success the entry is removed.
  uint32_t RemoveSessionUser(uint32_t session_id, std::string& user_name, std::string& domain_name);

 private:
  // Taken alone for the whole of each operation; no other lock is held with it.
  mutable platform::Mutex m_lock;
  std::unordered_map<uint32_t, Session> m_sessions GUARDED_BY(m_lock);
};
