// Terminal session log-ons and log-offs, from the session manager's folder of session
// files (one file per session, named by its id): a new file is a log-on, a removed file
// a log-off. The folder is $KESTAVO_SESSIONS_DIR, else /run/systemd/sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

constexpr uint32_t kSessionLogon = 5;   // WTS_SESSION_LOGON
constexpr uint32_t kSessionLogoff = 6;  // WTS_SESSION_LOGOFF

class SessionWatcher {
 public:
  // (event type, session id); runs on the watcher's own thread.
  using Callback = std::function<void(uint32_t event_type, uint32_t session_id)>;

  SessionWatcher() = default;
  virtual ~SessionWatcher() = default;
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;

  // Starts watching on a thread of its own. Sessions that exist already are not
  // reported as log-ons, but their log-offs are. Each session is reported once per
  // log-on, however often its file is rewritten. 0, or a Windows code (2 or 3 when the
  // folder is missing) with the last error set.
  [[nodiscard]] virtual uint32_t Start(Callback callback) = 0;
  // Stops and joins the thread; no callback runs after it returns. Safe to repeat.
  virtual void Stop() = 0;
};

// Watches `folder`, or the default folder when it is empty.
[[nodiscard]] std::unique_ptr<SessionWatcher> CreateSessionWatcher(const std::string& folder = {});

}  // namespace platform
