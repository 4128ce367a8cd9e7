// Terminal-session information: the user, domain and client address of a session id.
// On Linux each logged-on session is a file in the logind sessions folder, named by its
// id and holding KEY=VALUE lines (USER=, REMOTE_HOST=, ...).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {

class HostInfo;

class SessionInfo {
 public:
  SessionInfo() = default;
  virtual ~SessionInfo() = default;
  SessionInfo(const SessionInfo&) = delete;
  SessionInfo& operator=(const SessionInfo&) = delete;

  // Each returns 0 or a Windows code (2 when the session does not exist) and sets the
  // last error on failure; on failure *out is unchanged.
  // The account name without its domain part.
  [[nodiscard]] virtual uint32_t QueryUserName(uint32_t session_id, std::string* out) const = 0;
  // The domain of a "DOMAIN\user" or "user@realm" account, else the host name.
  [[nodiscard]] virtual uint32_t QueryDomainName(uint32_t session_id, std::string* out) const = 0;
  // The remote client's IPv4 address in dotted form; empty for a local session or a
  // client that is not an IPv4 address.
  [[nodiscard]] virtual uint32_t QueryClientAddress(uint32_t session_id, std::string* out) const = 0;
};

// The KEY=VALUE lines of one session file. Lines without '=' and blank lines are
// skipped; a later key replaces an earlier one.
using SessionFields = std::map<std::string, std::string, std::less<>>;
[[nodiscard]] SessionFields ParseSessionFile(std::string_view text);

// Folder of the session files: $KESTAVO_SESSIONS_DIR, else /run/systemd/sessions.
[[nodiscard]] std::string SessionsDirectory();
// Reads and parses the file of one session; 0 or a Windows code (2 when missing).
[[nodiscard]] uint32_t ReadSessionFile(const std::string& folder, uint32_t session_id, SessionFields* out);

// Splits an account name: "DOMAIN\user" and "user@realm" give their two parts, any other
// name gives itself and `host_name` as domain.
void SplitAccountName(const std::string& account, const std::string& host_name, std::string* user,
                      std::string* domain);
// REMOTE_HOST when it is an IPv4 dotted address, else empty.
[[nodiscard]] std::string ClientAddressFromRemoteHost(const std::string& remote_host);

// Session information from the files in `folder`; `host_name` is the domain of
// local accounts.
class LogindSessionInfo final : public SessionInfo {
 public:
  LogindSessionInfo(std::string folder, std::string host_name);
  // The system's folder and the name `host` gives now (none if it fails).
  explicit LogindSessionInfo(HostInfo& host);

  [[nodiscard]] uint32_t QueryUserName(uint32_t session_id, std::string* out) const override;
  [[nodiscard]] uint32_t QueryDomainName(uint32_t session_id, std::string* out) const override;
  [[nodiscard]] uint32_t QueryClientAddress(uint32_t session_id, std::string* out) const override;

 private:
  uint32_t ReadAccount(uint32_t session_id, std::string* user, std::string* domain) const;

  std::string m_folder;
  std::string m_hostName;
};

}  // namespace platform
