// The session reported for a process that has no audit session (a user service, a job a
// daemon started for an account): the logind session whose scope (cgroup folder
// `session-N.scope`) holds the process, else the account's latest logind session. Only
// accounts without a log-in of their own (uids below 1000, and 65534 `nobody`) keep
// session 0, which the agent sends as a service's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
class Clock;
}

namespace zrkestavod {

// What the resolver reads; tests give it a fake.
class SessionFiles {
 public:
  virtual ~SessionFiles() = default;
  // Calls `visit` with the id (inode number) and folder name of each cgroup v2 folder.
  virtual void ForEachCgroup(const std::function<void(uint64_t id, const std::string& name)>& visit) const = 0;
  // The names of the logind session files.
  [[nodiscard]] virtual std::vector<std::string> SessionNames() const = 0;
  // The text of one session file; false when it cannot be read.
  [[nodiscard]] virtual bool ReadSession(const std::string& name, std::string* text) const = 0;
};

// The host's files: the cgroup v2 hierarchy mounted at `cgroup_root`, the session files
// in `sessions_dir`.
[[nodiscard]] std::unique_ptr<SessionFiles> HostSessionFiles(std::string cgroup_root, std::string sessions_dir);

class SessionResolver {
 public:
  static constexpr uint32_t kNoSession = 4294967295u;  // as the kernel says "no audit session"
  static constexpr uint32_t kFirstLoginUid = 1000;
  static constexpr uint32_t kNobody = 65534;
  // The session files are read again at most this often (a log-in is seen within it).
  static constexpr uint64_t kSessionsRefreshMs = 1000;

  // Both outlive the resolver.
  SessionResolver(const SessionFiles& files, const platform::Clock& clock) : m_files(files), m_clock(clock) {}

  // The session to report: `audit_session` when there is one; else, for an account with a
  // log-in of its own, the session of the cgroup `cgroup_id` (when it is a session scope
  // of that account) or the account's latest session; else kNoSession.
  [[nodiscard]] uint32_t Resolve(uint32_t audit_session, uint32_t euid, uint64_t cgroup_id);

 private:
  struct Session {
    uint32_t uid = 0;
    bool closing = false;
    uint64_t realtime = 0;
  };
  // The session number of a cgroup that is a session scope.
  std::optional<uint32_t> ScopeSession(uint64_t cgroup_id);
  std::optional<uint32_t> LatestSession(uint32_t uid);
  void RefreshSessions();

  const SessionFiles& m_files;
  const platform::Clock& m_clock;
  // Cgroup ids are never reused, so what a folder was stays true: its session, or none.
  std::unordered_map<uint64_t, std::optional<uint32_t>> m_scopes;
  std::unordered_map<uint32_t, Session> m_sessions;  // by session id
  std::optional<uint64_t> m_sessions_read_ms;
};

}  // namespace zrkestavod
