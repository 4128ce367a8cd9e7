/*
 * Finds the session to report for a process without an audit session: a cgroup id is matched to a
 * `session-N.scope` folder by walking the cgroup v2 tree, and otherwise the account's latest
 * logind session is picked from the session files. HostFiles does the reading through the
 * SessionFiles interface. The resolver caches each cgroup id's scope number for good. It caches
 * the parsed session files for kSessionsRefreshMs, and re-reads them lazily before a scope's owner
 * is checked or a latest session is chosen.
 */
#include "driver/SessionResolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <tuple>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/sessions.h"

namespace zrkestavod {

namespace {

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text, overflow and trailing characters all give nullopt: "12" gives 12, while "12a" and
  // "" give none.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "session-12.scope" -> 12.
std::optional<uint32_t> ScopeNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "session-", kSuffix = ".scope";
  // The size test demands at least one character between prefix and suffix, so "session-.scope"
  // fails; a non-numeric middle such as "session-x.scope" is left for Number to reject.
  if (name.size() <= kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  return Number(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
}

class HostFiles final : public SessionFiles {
 public:
  HostFiles(std::string cgroup_root, std::string sessions_dir)
      : m_root(std::move(cgroup_root)), m_sessions(std::move(sessions_dir)) {}

  void ForEachCgroup(const std::function<void(uint64_t, const std::string&)>& visit) const override {
    // A failed open yields a negative fd, which Walk turns into no visits at all.
    Walk(open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), visit, 0);
  }
  std::vector<std::string> SessionNames() const override {
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_sessions.c_str())) {
      while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      }
      closedir(dir);
    }
    return names;
  }
  bool ReadSession(const std::string& name, std::string* text) const override {
    return platform::ReadWholeFile(m_sessions + "/" + name, text) == 0;
  }

 private:
  // A cgroup folder's inode number is its cgroup id; the hierarchy is a few levels deep.
  static void Walk(int fd, const std::function<void(uint64_t, const std::string&)>& visit, int depth) {
    constexpr int kMaxDepth = 32;
    if (fd < 0) return;
    // From here the fd belongs to the DIR, and closedir closes it; only a failed fdopendir needs
    // the explicit close.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      close(fd);
      return;
    }
    while (const dirent* e = readdir(dir)) {
      // Skipping names that begin with '.' also skips "." and "..", which would otherwise loop the
      // walk.
      if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
      visit(e->d_ino, e->d_name);
      // The child's fd is handed to the nested Walk, which closes it.
      if (depth < kMaxDepth) Walk(openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC), visit, depth + 1);
    }
    closedir(dir);
  }

  std::string m_root;
  std::string m_sessions;
};

}  // namespace

std::unique_ptr<SessionFiles> HostSessionFiles(std::string cgroup_root, std::string sessions_dir) {
  return std::make_unique<HostFiles>(std::move(cgroup_root), std::move(sessions_dir));
}

uint32_t SessionResolver::Resolve(uint32_t audit_session, uint32_t euid, uint64_t cgroup_id) {
  if (audit_session != kNoSession) return audit_session;
  // Accounts without a log-in of their own never get a session, even inside a scope.
  if (euid < kFirstLoginUid || euid == kNobody) return kNoSession;
  if (std::optional<uint32_t> scope = ScopeSession(cgroup_id)) {
    // A process of this account inside another account's session (su without a new
    // audit session) is not reported as that account's.
    RefreshSessions();
    auto known = m_sessions.find(*scope);
    // A scope whose session file is not known is still taken, since nothing shows another owner.
    if (known == m_sessions.end() || known->second.uid == euid) return *scope;
  }
  return LatestSession(euid).value_or(kNoSession);
}

std::optional<uint32_t> SessionResolver::ScopeSession(uint64_t cgroup_id) {
  if (cgroup_id == 0) return std::nullopt;
  // A cached nullopt counts as a hit too, so a cgroup that is not a scope never causes another
  // walk.
  if (auto known = m_scopes.find(cgroup_id); known != m_scopes.end()) return known->second;
  // A cgroup not seen yet: look at every folder once more (the scope may be gone already).
  m_files.ForEachCgroup([this](uint64_t id, const std::string& name) { m_scopes.emplace(id, ScopeNumber(name)); });
  // An id the walk did not meet is recorded as no scope, so a cgroup that is already gone is not
  // searched for again.
  return m_scopes.emplace(cgroup_id, std::nullopt).first->second;
}

void SessionResolver::RefreshSessions() {
  const uint64_t now = m_clock.NowMs();
  // With a read at 5000 ms, a call at 5600 keeps the cached table and a call at 6000 reads the
  // files again.
  if (m_sessions_read_ms && now - *m_sessions_read_ms < kSessionsRefreshMs) return;
  m_sessions_read_ms = now;
  // Clearing drops sessions whose files have gone since the last read.
  m_sessions.clear();
  for (const std::string& name : m_files.SessionNames()) {
    const std::optional<uint32_t> id = Number(name);
    std::string text;
    if (!id || !m_files.ReadSession(name, &text)) continue;
    const platform::SessionFields fields = platform::ParseSessionFile(text);
    auto field = [&fields](const char* key) {
      auto it = fields.find(key);
      return it == fields.end() ? std::string_view() : std::string_view(it->second);
    };
    const std::optional<uint32_t> uid = Number(field("UID"));
    if (!uid) continue;
    Session session;
    session.uid = *uid;
    session.closing = field("STATE") == "closing";
    std::string_view realtime = field("REALTIME");
    (void)std::from_chars(realtime.data(), realtime.data() + realtime.size(), session.realtime);
    m_sessions[*id] = session;
  }
}

std::optional<uint32_t> SessionResolver::LatestSession(uint32_t uid) {
  RefreshSessions();
  std::optional<uint32_t> best;
  const Session* best_session = nullptr;
  for (const auto& [id, session] : m_sessions) {
    if (session.uid != uid) continue;
    // A session being closed counts only when the account has no other; then the one
    // that began last, then the highest number.
    auto rank = [](uint32_t i, const Session& s) { return std::make_tuple(!s.closing, s.realtime, i); };
    // Sessions 3 (closing, realtime 900) and 5 (open, realtime 100) rank (false,900,3) and
    // (true,100,5), so 5 wins. The pointer into the map stays valid because nothing is inserted
    // while it is in use.
    if (best_session == nullptr || rank(id, session) > rank(*best, *best_session)) {
      best = id;
      best_session = &session;
    }
  }
  return best;
}

}  // namespace zrkestavod
