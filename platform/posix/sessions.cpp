/*
 * Reads the key=value session files of the sessions directory and derives each session's user,
 * domain and client address. LogindSessionInfo takes the folder and host name once, at
 * construction. Each query then rereads the file through ReadSessionFile, so the answers follow
 * the current file contents. SplitAccountName divides the USER value, and
 * ClientAddressFromRemoteHost filters REMOTE_HOST.
 */
#include "platform/sessions.h"

#include <cstdlib>

#include "platform/dotted_quad.h"
#include "platform/errors.h"
#include "platform/key_value.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace platform {

SessionFields ParseSessionFile(std::string_view text) {
  SessionFields fields;
  ForEachAssignment(text, [&fields](std::string_view key, std::string_view value) {
    // Assignments with an empty key are dropped. A repeated key keeps its last value.
    if (key.empty()) return;
    // Strips the CR left by CRLF line ends.
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    fields[std::string(key)] = std::string(value);
  });
  return fields;
}

std::string SessionsDirectory() {
  const char* dir = std::getenv("KESTAVO_SESSIONS_DIR");
  // A non-empty override takes precedence over the default.
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/run/systemd/sessions";
}

uint32_t ReadSessionFile(const std::string& folder, uint32_t session_id, SessionFields* out) {
  std::string text;
  // The file is named by the decimal id, for example "<folder>/12".
  uint32_t result = ReadWholeFile(folder + "/" + std::to_string(session_id), &text);
  if (result != winerr::kSuccess) {
    SetLastError(result);
    return result;
  }
  *out = ParseSessionFile(text);
  return winerr::kSuccess;
}

void SplitAccountName(const std::string& account, const std::string& host_name, std::string* user,
                      std::string* domain) {
  // A backslash is checked first: "CORP\alice" gives domain "CORP" and user "alice". After that
  // the last '@' splits the name, so "a@b@c" gives user "a@b" and domain "c". A plain "alice" gets
  // the host name as its domain.
  size_t backslash = account.find('\\');
  if (backslash != std::string::npos) {
    *domain = account.substr(0, backslash);
    *user = account.substr(backslash + 1);
    return;
  }
  size_t at = account.rfind('@');
  if (at != std::string::npos) {
    *user = account.substr(0, at);
    *domain = account.substr(at + 1);
    return;
  }
  *user = account;
  *domain = host_name;
}

std::string ClientAddressFromRemoteHost(const std::string& remote_host) {
  uint32_t parsed = 0;
  // Up to the first NUL and without leading zeros, as the C library's parser reads it.
  if (ParseDottedQuad(std::string_view(remote_host.c_str()), &parsed, LeadingZeros::Rejected)) return remote_host;
  return {};
}

namespace {
std::string LocalHostName(HostInfo& host) {
  std::string name;
  (void)host.GetHostName(&name);  // local accounts then have an empty domain
  return name;
}
}  // namespace

LogindSessionInfo::LogindSessionInfo(std::string folder, std::string host_name)
    : m_folder(std::move(folder)), m_hostName(std::move(host_name)) {}

// The host name is fetched once here, not on each query.
LogindSessionInfo::LogindSessionInfo(HostInfo& host) : LogindSessionInfo(SessionsDirectory(), LocalHostName(host)) {}

uint32_t LogindSessionInfo::ReadAccount(uint32_t session_id, std::string* user, std::string* domain) const {
  SessionFields fields;
  uint32_t result = ReadSessionFile(m_folder, session_id, &fields);
  if (result != winerr::kSuccess) return result;
  auto account = fields.find("USER");
  // A file without USER gives an empty user and the host name as its domain.
  SplitAccountName(account == fields.end() ? std::string() : account->second, m_hostName, user, domain);
  return winerr::kSuccess;
}

uint32_t LogindSessionInfo::QueryUserName(uint32_t session_id, std::string* out) const {
  std::string user, domain;
  uint32_t result = ReadAccount(session_id, &user, &domain);
  if (result == winerr::kSuccess) *out = std::move(user);
  return result;
}

uint32_t LogindSessionInfo::QueryDomainName(uint32_t session_id, std::string* out) const {
  std::string user, domain;
  uint32_t result = ReadAccount(session_id, &user, &domain);
  if (result == winerr::kSuccess) *out = std::move(domain);
  return result;
}

uint32_t LogindSessionInfo::QueryClientAddress(uint32_t session_id, std::string* out) const {
  SessionFields fields;
  uint32_t result = ReadSessionFile(m_folder, session_id, &fields);
  if (result != winerr::kSuccess) return result;
  auto remote = fields.find("REMOTE_HOST");
  *out = remote == fields.end() ? std::string() : ClientAddressFromRemoteHost(remote->second);
  return winerr::kSuccess;
}

}  // namespace platform
