// Terminal-session log-ons and log-offs: who owns each session goes into the session
// table at log-on; at log-off the entry leaves it and the appliance is told.
//
// Runs on the control thread (the service framework's session-change control). The session
// table's lock is the only lock taken here; the log-off sender takes its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CLogImpl;
class CNTService;
class CSessionTable;
namespace platform {
class SessionInfo;
class SessionWatcher;
}  // namespace platform

class CSessionEvents {
 public:
  // Queues the log-off notification for a session's user (the connection manager's
  // SendLogoffNotification); 0 or a Windows code.
  using LogoffSender =
      std::function<uint32_t(uint32_t session_id, const std::string& user_name, const std::string& domain_name)>;

  // Logs through `log` (the owner's helpers). Every reference outlives this object.
  CSessionEvents(const CLogImpl& log, CSessionTable& sessions, const platform::SessionInfo& sessionInfo,
                 LogoffSender sendLogoff);

  // Event 5 (log-on) stores the session's user; event 6 (log-off) of a stored session
  // removes it and sends the log-off notification; every other event does nothing.
  void handleSessionChange(uint32_t eventType, uint32_t sessionId);

  // The session's user, domain and IPv4 client address (empty for a local client or one
  // that is not IPv4). 0, or the code of the last query that failed; a failed query is
  // logged and leaves its output empty.
  uint32_t QuerySessionInfo(uint32_t sessionId, std::string& userName, std::string& domainName,
                            std::string& clientAddress) const;

 private:
  const CLogImpl& m_Log;
  CSessionTable& m_Sessions;
  const platform::SessionInfo& m_SessionInfo;
  LogoffSender m_SendLogoff;
};

// Brings the system's session log-ons and log-offs to a service as session-change
// controls, so they are handled on its control thread.
class CSessionWatch {
 public:
  CSessionWatch();
  ~CSessionWatch();  // stops watching
  CSessionWatch(const CSessionWatch&) = delete;
  CSessionWatch& operator=(const CSessionWatch&) = delete;

  // Starts watching the session folder. 0, or the Windows code, logged as a Warning
  // through `log`: the agent then runs without session events.
  uint32_t Start(CNTService& service, const CLogImpl& log);
  // No control is posted after it returns. Safe to repeat.
  void Stop();

 private:
  std::unique_ptr<platform::SessionWatcher> m_Watcher;
};
