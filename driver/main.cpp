// zrkestavod: the snoop driver for Linux. eBPF hooks on a cgroup v2 report every IPv4 TCP
// and UDP endpoint that a process opens or cleans up; this daemon queues the records and
// completes the agent's read requests on <runtime folder>/zrkestavod with them.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/Cgroup.h"
#include "driver/Hooks.h"
#include "driver/LossLog.h"
#include "driver/RecordFeed.h"
#include "driver/SessionResolver.h"
#include "platform/clock.h"
#include "platform/driver_channel.h"
#include "platform/paths.h"
#include "platform/sessions.h"
#include "tools/driver_server/DriverServer.h"
#include "tools/snoopsim/script.h"

namespace {

using zrkestavod::RecordFeed;

constexpr size_t kDefaultQueue = 1u << 20;
// Snapshots after losses at most this often (ms): each one reads every socket of the host,
// and a flood that goes on would otherwise bring one per poll turn.
constexpr uint64_t kLossSnapshotIntervalMs = 1000;

constexpr const char* kUsage =
    "Usage: zrkestavod [options]\n"
    "The snoop driver: eBPF hooks report every IPv4 TCP and UDP endpoint that a process opens\n"
    "or cleans up, and the agent reads them through <runtime folder>/zrkestavod. Runs in the\n"
    "foreground (systemd runs it as zrkestavod.service); needs CAP_BPF, CAP_PERFMON and\n"
    "CAP_NET_ADMIN, a kernel with BTF, and cgroup v2.\n"
    "\n"
    "  --runtime-dir DIR   runtime folder (default: $KESTAVO_RUNTIME_DIR, else /run/kestavo)\n"
    "  --cgroup PATH       watch the processes of this cgroup v2 folder (default: the root of\n"
    "                      the cgroup v2 hierarchy, found in /proc/self/mountinfo)\n"
    "  --queue N           records held for a slow agent (default 1048576); one account (uid)\n"
    "                      may hold at most a quarter of them: beyond its share its events\n"
    "                      are lost (its own only), counted, and made good by a snapshot\n"
    "  --status-file PATH  write the status line there on SIGUSR1 and after each loss\n"
    "  --verbose           one line per record handed to the agent, and libbpf's messages\n"
    "  --help              print this text\n"
    "\n"
    "IPv6 endpoints cannot be carried by the record and are only counted; IPv4-mapped ones\n"
    "(::ffff:a.b.c.d) are reported as IPv4. Each agent that connects is first given an open\n"
    "for every endpoint that is open. A process without an audit session is reported with\n"
    "its account's logind session (its cgroup's session-N.scope, else the account's latest\n"
    "session in $KESTAVO_SESSIONS_DIR, default /run/systemd/sessions); uids below 1000 and\n"
    "65534 keep session 0. A loss is logged once, then counted once a minute while it lasts.\n"
    "SIGUSR1 prints the status line (queue, peak, records delivered, ring buffer drops,\n"
    "queue overflows, snapshots, duplicates, IPv6 endpoints, ...); SIGHUP re-reads nothing\n"
    "(there is no configuration) and it keeps running; SIGINT or SIGTERM stop it, removing\n"
    "the socket. A second zrkestavod refuses to start while one serves the socket.\n";

struct Options {
  std::string runtime_dir;
  std::string cgroup;
  std::string status_file;
  std::string cgroup_relative = "/";  // the watched cgroup below the hierarchy's root
  std::string hierarchy;              // where the cgroup v2 hierarchy is mounted
  size_t queue = kDefaultQueue;
  bool verbose = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zrkestavod: %s\n(see zrkestavod --help)\n", message.c_str());
  return 2;
}

// One error line and a non-zero exit: what the host lacks.
int Fatal(const std::string& message) {
  std::fprintf(stderr, "zrkestavod: %s\n", message.c_str());
  return 1;
}

class Daemon {
 public:
  Daemon(const Options& options, std::string socket_path)
      : m_options(options),
        m_path(socket_path),
        m_server(std::move(socket_path), "zrkestavod", options.verbose),
        m_feed(options.queue),
        m_session_files(zrkestavod::HostSessionFiles(options.hierarchy, platform::SessionsDirectory())),
        m_sessions(*m_session_files, m_clock) {}
  ~Daemon() {
    if (m_signals >= 0) close(m_signals);
  }

  int Start(const std::string& cgroup) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGPIPE}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    m_signals = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signals < 0) return Fatal(std::string("signalfd: ") + std::strerror(errno));

    // The socket first: a second instance stops here, before it touches the hooks.
    if (!m_server.Start()) return 1;
    m_server.SetAgentListener([this](bool connected) {
      if (connected) {
        m_feed.StartReplay();
      } else {
        m_feed.StopQueueing();
      }
    });
    std::string error;
    if (!m_hooks.Attach(cgroup, m_options.verbose, [this](const hook_event& e) { m_feed.Add(WithSession(e)); },
                        &error)) {
      return Fatal(error);
    }
    // The sockets that exist before the hooks saw anything.
    TakeSnapshot("at start");
    std::printf("zrkestavod: watching cgroup %s, serving %s\n", cgroup.c_str(), m_path.c_str());
    std::fflush(stdout);
    return 0;
  }

  int Run() {
    for (;;) {
      Serve();
      CheckLosses();
      pollfd fds[5] = {{m_signals, POLLIN, 0},
                       {m_hooks.EventFd(), POLLIN, 0},
                       {m_server.ListenFd(), POLLIN, 0},
                       {m_server.AgentFd(), POLLIN, 0},
                       {m_server.CandidateFd(), POLLIN, 0}};
      int n = poll(fds, 5, PollTimeoutMs());
      if (n < 0 && errno != EINTR) return Fatal(std::string("poll: ") + std::strerror(errno));
      if (n <= 0) continue;
      if (fds[0].revents != 0 && !HandleSignals()) return 0;
      if (fds[1].revents != 0 && m_hooks.Consume() < 0) return Fatal("reading the ring buffer failed");
      if (fds[3].revents != 0) m_server.OnAgentReadable();
      if (fds[4].revents != 0) m_server.OnCandidateReadable();
      if (fds[2].revents != 0) m_server.OnListenReadable();
    }
  }

  void PrintStatus(FILE* out) const { std::fprintf(out, "%s\n", StatusLine().c_str()); }

 private:
  void Serve() {
    while (m_server.HasAgent() && m_server.Pending() > 0 && !m_feed.Empty()) {
      const SnoopRecord record = m_feed.Front();
      if (!m_server.Complete(driverserver::CompletionPacket(0, &record))) return;  // the agent went: keep it queued
      m_feed.Pop();
      if (m_options.verbose) {
        uint8_t buffer[kSnoopRecordBufferSize];
        snoopsim::Action action;
        action.record = record;
        std::printf("completion %llu: %zu bytes, %s\n", static_cast<unsigned long long>(m_feed.Counters().delivered),
                    EncodeSnoopRecord(record, buffer), snoopsim::Describe(action).c_str());
        std::fflush(stdout);
      }
    }
  }

  // A loss (ring buffer full, an account's share of the queue full) is logged once per
  // episode, told to the agent, and made good by a snapshot once there is room for it.
  void CheckLosses() {
    const uint64_t now = m_clock.NowMs();
    const uint64_t drops = m_hooks.Counter(COUNTER_RING_DROPS);
    if (drops != m_ring_drops) {
      NoteLoss("the ring buffer was full", drops - m_ring_drops, now);
      m_ring_drops = drops;
      m_feed.RequestSnapshot();
    }
    for (const auto& [uid, lost] : m_feed.TakeOverflows()) {
      NoteLoss("uid " + std::to_string(uid) + "'s share of the queue (" + std::to_string(m_feed.AccountShare()) +
                   " of " + std::to_string(m_feed.Capacity()) + " records) was full",
               lost, now);
    }
    for (const std::string& line : m_losses.Due(now)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (SnapshotDue(now)) {
      TakeSnapshot("after a loss");
      m_last_loss_snapshot_ms = m_clock.NowMs();
    }
    if (m_status_dirty) WriteStatus();
  }

  bool SnapshotDue(uint64_t now) const {
    return m_feed.NeedsSnapshot() && m_feed.RoomForSnapshot() && now - m_last_loss_snapshot_ms >= kLossSnapshotIntervalMs;
  }

  // Until the next loss line is due, or the next snapshot after a loss may be taken.
  int PollTimeoutMs() const {
    const uint64_t now = m_clock.NowMs();
    int64_t wait = m_losses.MsUntilDue(now);
    if (m_feed.NeedsSnapshot() && m_feed.RoomForSnapshot()) {  // else room comes with the agent's reads
      const uint64_t next = m_last_loss_snapshot_ms + kLossSnapshotIntervalMs;
      const int64_t until = next > now ? static_cast<int64_t>(next - now) : 0;
      if (wait < 0 || until < wait) wait = until;
    }
    return wait < 0 ? -1 : static_cast<int>(wait);
  }

  void NoteLoss(const std::string& what, uint64_t lost, uint64_t now) {
    std::string line;
    if (!m_losses.Lost(what, lost, now, &line)) return;
    std::printf("%s\n", line.c_str());
    m_feed.AddLossNote(lost);
    m_status_dirty = true;
  }

  // The session a process without an audit session is reported with.
  hook_event WithSession(hook_event event) {
    if (event.kind == HOOK_OPEN) event.session = m_sessions.Resolve(event.session, event.euid, event.cgroup_id);
    return event;
  }

  void TakeSnapshot(const char* when) {
    std::vector<hook_event> sockets;
    std::string error;
    // The events the ring holds first, so the snapshot compares with what is known.
    (void)m_hooks.Consume();
    if (!m_hooks.Snapshot(&sockets, &error)) {
      std::printf("zrkestavod: %s\n", error.c_str());
      return;
    }
    KeepWatchedProcesses(&sockets);
    for (hook_event& s : sockets) s = WithSession(s);
    const uint64_t before = m_feed.Counters().queued;
    m_feed.ApplySnapshot(sockets);
    std::printf("zrkestavod: snapshot %s: %zu sockets, %llu records queued from it\n", when, sockets.size(),
                static_cast<unsigned long long>(m_feed.Counters().queued - before));
    std::fflush(stdout);
    m_status_dirty = true;
  }

  // The iterators see the whole host; below the root only the watched cgroup's
  // processes count, as for the hooks.
  void KeepWatchedProcesses(std::vector<hook_event>* sockets) const {
    if (m_options.cgroup_relative == "/") return;
    std::unordered_map<uint32_t, bool> watched;
    auto is_watched = [&](uint32_t tgid) {
      auto [it, added] = watched.emplace(tgid, false);
      if (added && tgid != 0) {
        std::string text;
        (void)platform::ReadWholeFile("/proc/" + std::to_string(tgid) + "/cgroup", &text);
        it->second = zrkestavod::CgroupContains(m_options.cgroup_relative, zrkestavod::UnifiedCgroup(text));
      }
      return it->second;
    };
    std::erase_if(*sockets, [&](const hook_event& e) {
      return (e.flags & HOOK_SEEN_BY_HOOKS) == 0 && !is_watched(e.tgid);
    });
  }

  // False when told to stop.
  bool HandleSignals() {
    signalfd_siginfo info;
    while (read(m_signals, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      if (info.ssi_signo == SIGUSR1) {
        PrintStatus(stdout);
        std::fflush(stdout);
        m_status_dirty = true;
      } else if (info.ssi_signo == SIGHUP) {
        std::printf("zrkestavod: SIGHUP: there is nothing to re-read; still running\n");
        std::fflush(stdout);
      } else if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) {
        return false;
      }
    }
    return true;
  }

  std::string StatusLine() const {
    const zrkestavod::FeedCounters& c = m_feed.Counters();
    char line[1024];
    std::snprintf(line, sizeof(line),
                  "zrkestavod: status: queue %zu of %zu (peak %zu), delivered %llu, ring buffer drops %llu, "
                  "queue overflows %llu, snapshots %llu, duplicates %llu, pairs taken out %llu, "
                  "cleanups of earlier holders %llu, opens told again %llu, replays %llu, "
                  "open sockets %zu, IPv6 endpoints not carried %llu, agent %s",
                  m_feed.Size(), m_feed.Capacity(), c.queue_peak, static_cast<unsigned long long>(c.delivered),
                  static_cast<unsigned long long>(m_hooks.Counter(COUNTER_RING_DROPS)),
                  static_cast<unsigned long long>(c.queue_overflows), static_cast<unsigned long long>(c.snapshots),
                  static_cast<unsigned long long>(c.duplicates), static_cast<unsigned long long>(c.cancelled_pairs),
                  static_cast<unsigned long long>(c.earlier_holder_cleanups),
                  static_cast<unsigned long long>(c.opened_again), static_cast<unsigned long long>(c.replays),
                  m_feed.OpenSockets(), static_cast<unsigned long long>(m_hooks.Counter(COUNTER_IPV6)),
                  m_server.HasAgent() ? "connected" : "not connected");
    return line;
  }

  void WriteStatus() {
    m_status_dirty = false;
    if (m_options.status_file.empty()) return;
    if (platform::WriteFileAtomically(m_options.status_file, StatusLine() + "\n", 0644) != 0) {
      std::printf("zrkestavod: cannot write the status file %s\n", m_options.status_file.c_str());
    }
  }

  const Options& m_options;
  std::string m_path;
  zrkestavod::Hooks m_hooks;
  driverserver::DriverServer m_server;
  RecordFeed m_feed;
  platform::SystemClock m_clock;
  std::unique_ptr<zrkestavod::SessionFiles> m_session_files;
  zrkestavod::SessionResolver m_sessions;
  zrkestavod::LossLog m_losses;
  int m_signals = -1;
  uint64_t m_ring_drops = 0;
  uint64_t m_last_loss_snapshot_ms = 0;
  bool m_status_dirty = false;
};

bool ParseCount(const char* text, size_t* out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0) return false;
  *out = static_cast<size_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char** out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--runtime-dir" && value(&v)) {
      options.runtime_dir = v;
    } else if (arg == "--cgroup" && value(&v)) {
      options.cgroup = v;
    } else if (arg == "--status-file" && value(&v)) {
      options.status_file = v;
    } else if (arg == "--queue" && value(&v)) {
      if (!ParseCount(v, &options.queue)) return UsageError("--queue takes a positive number");
    } else {
      return UsageError("unknown or incomplete option '" + arg + "'");
    }
  }

  std::string mountinfo;
  (void)platform::ReadWholeFile("/proc/self/mountinfo", &mountinfo);
  const std::string hierarchy = zrkestavod::FindCgroup2Mount(mountinfo);
  if (hierarchy.empty()) return Fatal("no cgroup v2 hierarchy is mounted (none in /proc/self/mountinfo)");
  std::string cgroup = options.cgroup.empty() ? hierarchy : options.cgroup;
  char resolved[PATH_MAX];
  if (realpath(cgroup.c_str(), resolved) == nullptr) {
    return Fatal("cannot use the cgroup " + cgroup + ": " + std::strerror(errno));
  }
  cgroup = resolved;
  if (!zrkestavod::CgroupContains(hierarchy, cgroup)) {
    return Fatal(cgroup + " is not in the cgroup v2 hierarchy mounted at " + hierarchy);
  }
  options.cgroup_relative = cgroup.size() == hierarchy.size() ? "/" : cgroup.substr(hierarchy.size());
  options.hierarchy = hierarchy;
  std::string runtime_dir = options.runtime_dir.empty() ? platform::RuntimeDirectory() : options.runtime_dir;
  if (platform::EnsureDirectory(runtime_dir, 0755) != 0) {
    return Fatal("cannot create " + runtime_dir + ": " + std::strerror(errno));
  }
  Daemon daemon(options, runtime_dir + "/" + platform::kDriverSocketName);
  if (int rc = daemon.Start(cgroup); rc != 0) return rc;
  int rc = daemon.Run();
  daemon.PrintStatus(stdout);
  return rc;
}
