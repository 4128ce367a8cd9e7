// Terminal sessions that tests set up.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/errors.h"
#include "platform/sessions.h"

namespace platform {

// Sessions that tests set up; a query of an unknown session fails with 2, and each kind
// of query can be switched to fail with a given code.
class FakeSessionInfo final : public SessionInfo {
 public:
  struct Entry {
    std::string user;
    std::string domain;
    std::string client_address;
  };
  void SetSession(uint32_t session_id, Entry entry) { m_sessions[session_id] = std::move(entry); }
  void RemoveSession(uint32_t session_id) { m_sessions.erase(session_id); }
  void FailUserQueries(uint32_t code) { m_userError = code; }
  void FailDomainQueries(uint32_t code) { m_domainError = code; }

  [[nodiscard]] uint32_t QueryUserName(uint32_t session_id, std::string* out) const override {
    return Query(session_id, m_userError, &Entry::user, out);
  }
  [[nodiscard]] uint32_t QueryDomainName(uint32_t session_id, std::string* out) const override {
    return Query(session_id, m_domainError, &Entry::domain, out);
  }
  [[nodiscard]] uint32_t QueryClientAddress(uint32_t session_id, std::string* out) const override {
    return Query(session_id, 0, &Entry::client_address, out);
  }

 private:
  uint32_t Query(uint32_t session_id, uint32_t forced_error, std::string Entry::*field, std::string* out) const {
    uint32_t result = forced_error;
    auto found = m_sessions.find(session_id);
    if (result == winerr::kSuccess && found == m_sessions.end()) result = winerr::kFileNotFound;
    if (result != winerr::kSuccess) {
      SetLastError(result);
      return result;
    }
    *out = found->second.*field;
    return winerr::kSuccess;
  }

  std::map<uint32_t, Entry> m_sessions;
  uint32_t m_userError = 0;
  uint32_t m_domainError = 0;
};

}  // namespace platform
