// zrkestavod: the snoop driver for Linux. eBPF hooks on a cgroup v2 report every IPv4 TCP
// and UDP endpoint that a process opens or cleans up; this daemon queues the records and
// completes the agent's read requests on <runtime folder>/zrkestavod with them.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
#include "driver/Mounts.h"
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
    "  --pin-dir DIR       where the hooks, their ring buffer and socket storage are pinned\n"
    "                      on a bpf file system, so they outlive the daemon (default\n"
    "                      /sys/fs/bpf/kestavo; a bpffs is mounted at /sys/fs/bpf if none is)\n"
    "  --unpin             remove the pins (the hooks detach) and exit\n"
    "  --verbose           one line per record handed to the agent, and libbpf's messages\n"
    "  --help              print this text\n"
    "\n"
    "IPv6 endpoints cannot be carried by the record and are only counted; IPv4-mapped ones\n"
    "(::ffff:a.b.c.d) are reported as IPv4. Sockets of other network namespaces (containers)\n"
    "are only counted: their addresses mean nothing to the appliance. Each agent that connects is first given an open\n"
    "for every endpoint that is open. A process without an audit session is reported with\n"
    "its account's logind session (its cgroup's session-N.scope, else the account's latest\n"
    "session in $KESTAVO_SESSIONS_DIR, default /run/systemd/sessions); uids below 1000 and\n"
    "65534 keep session 0. A loss is logged once, then counted once a minute while it lasts.\n"
    "SIGUSR1 prints the status line (queue, peak, records delivered, ring buffer drops,\n"
    "queue overflows, snapshots, duplicates, IPv6 endpoints, ...); SIGHUP re-reads nothing\n"
    "(there is no configuration) and it keeps running; SIGINT or SIGTERM stop it, removing\n"
    "the socket and leaving the hooks pinned: the next start reads on where this one\n"
    "stopped. A second zrkestavod refuses to start while one serves the socket.\n";

struct Options {
  std::string runtime_dir;
  std::string cgroup;
  std::string status_file;
  std::string cgroup_relative = "/";  // the watched cgroup below the hierarchy's root
  std::string hierarchy;              // where the cgroup v2 hierarchy is mounted
  std::string pin_dir = zrkestavod::kDefaultPinDir;
  size_t queue = kDefaultQueue;
  bool verbose = false;
  bool unpin = false;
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

    // A second instance stops here, before it touches the pinned hooks.
    if (!m_server.NoOtherDriver()) return 1;
    m_server.SetAgentListener([this](bool connected) {
      if (connected) {
        m_feed.StartReplay();
      } else {
        m_feed.StopQueueing();
      }
    });
    // The hooks before the socket: the socket appearing is what tells others the hooks run.
    if (int rc = AttachHooks(cgroup); rc != 0) return rc;
    if (!m_server.Start()) return 1;
    if (m_hooks.Resumed()) {
      ResumeFromPins();
    } else {
      TakeSnapshot("at start");  // the sockets that exist before the hooks saw anything
    }
    std::printf("zrkestavod: watching cgroup %s, serving %s\n", cgroup.c_str(), m_path.c_str());
    std::fflush(stdout);
    return 0;
  }

  int Run() {
    int ring_timeout_ms = -1;
    for (;;) {
      Serve();
      CheckLosses();
      pollfd fds[5] = {{m_signals, POLLIN, 0},
                       {m_hooks.EventFd(), POLLIN, 0},
                       {m_server.ListenFd(), POLLIN, 0},
                       {m_server.AgentFd(), POLLIN, 0},
                       {m_server.CandidateFd(), POLLIN, 0}};
      int n = poll(fds, 5, PollTimeoutMs(ring_timeout_ms));
      if (n < 0 && errno != EINTR) return Fatal(std::string("poll: ") + std::strerror(errno));
      // Not every event wakes the poll: the ring is read on every turn.
      const int consumed = m_hooks.Consume();
      if (consumed < 0) return Fatal("reading the ring buffer failed");
      ring_timeout_ms = zrkestavod::Hooks::PollTimeoutMs(consumed, n == 0);
      if (n <= 0) continue;
      if (fds[0].revents != 0 && !HandleSignals()) return 0;
      if (fds[3].revents != 0) m_server.OnAgentReadable();
      if (fds[4].revents != 0) m_server.OnCandidateReadable();
      if (fds[2].revents != 0) m_server.OnListenReadable();
    }
  }

  void PrintStatus(FILE* out) const { std::fprintf(out, "%s\n", StatusLine().c_str()); }

 private:
  void Serve() {
    // Each request takes as many queued records as it asks for, at once.
    std::vector<SnoopRecord> batch;
    while (m_server.HasAgent() && m_server.Pending() > 0 && !m_feed.Empty()) {
      batch.clear();
      while (batch.size() < m_server.RecordsWanted() && !m_feed.Empty()) {
        batch.push_back(m_feed.Front());
        m_feed.Pop();
        if (m_options.verbose) PrintRecord(batch.back(), m_feed.Counters().delivered);
      }
      // An agent that went takes nothing more: the next one starts with a replay.
      if (!m_server.CompleteRecords(batch)) return;
    }
    if (m_options.verbose) std::fflush(stdout);
  }

  static void PrintRecord(const SnoopRecord& record, uint64_t number) {
    uint8_t buffer[kSnoopRecordBufferSize];
    snoopsim::Action action;
    action.record = record;
    std::printf("record %llu: %zu bytes, %s\n", static_cast<unsigned long long>(number),
                EncodeSnoopRecord(record, buffer), snoopsim::Describe(action).c_str());
  }

  // A loss (ring buffer full, an account's share of the queue full) is logged once per
  // episode, told to the agent, and made good by a snapshot once there is room for it.
  void CheckLosses() {
    const uint64_t now = m_clock.NowMs();
    const uint64_t drops = m_hooks.Counter(COUNTER_RING_DROPS);
    if (drops != m_ring_drops) {
      NoteLoss("the ring buffer was full", drops - m_ring_drops, now);
      m_ring_drops = m_hooks.State()->ring_drops_seen = drops;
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

  // Until the ring is to be read again, the next loss line is due, or the next snapshot
  // after a loss may be taken.
  int PollTimeoutMs(int ring_timeout_ms) const {
    const uint64_t now = m_clock.NowMs();
    int64_t wait = m_losses.MsUntilDue(now);
    if (ring_timeout_ms >= 0 && (wait < 0 || ring_timeout_ms < wait)) wait = ring_timeout_ms;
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

  int AttachHooks(const std::string& cgroup) {
    zrkestavod::HookOptions hooks;
    hooks.cgroup_path = cgroup;
    hooks.cgroup_is_root = m_options.cgroup_relative == "/";
    hooks.pin_dir = m_options.pin_dir;
    hooks.own_netns_cookie = OwnNetnsCookie();
    hooks.verbose = m_options.verbose;
    std::string error, notice;
    if (!m_hooks.Attach(hooks, [this](const hook_event& e) { m_feed.Add(WithSession(e)); }, &error, &notice)) {
      return Fatal(error);
    }
    if (!notice.empty()) std::printf("zrkestavod: %s\n", notice.c_str());
    std::printf("zrkestavod: UDP sends followed by %s\n", m_hooks.SendHook().c_str());
    m_ring_drops = m_hooks.State()->ring_drops_seen;
    m_hooks.State()->started += 1;
    return 0;
  }

  // The namespace whose sockets are reported: the daemon's own.
  static uint64_t OwnNetnsCookie() {
    constexpr int kSoNetnsCookie = 71;  // SO_NETNS_COOKIE, Linux 5.14
    uint64_t cookie = 0;
    socklen_t length = sizeof(cookie);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, kSoNetnsCookie, &cookie, &length) != 0) cookie = 0;
    if (fd >= 0) close(fd);
    return cookie;
  }

  // The last daemon's pins were taken over: the events the ring kept while none ran come
  // first, then a snapshot. Nothing needs to be known of what that daemon told its agent:
  // the agent is told the whole table when it connects again, and closes what went.
  void ResumeFromPins() {
    const uint64_t drops = m_hooks.Counter(COUNTER_RING_DROPS);
    std::printf("zrkestavod: resuming from the pins in %s (start %llu on them)\n", m_options.pin_dir.c_str(),
                static_cast<unsigned long long>(m_hooks.State()->started));
    if (drops != m_ring_drops) {
      std::printf("zrkestavod: %llu events lost while no daemon ran: the ring buffer was full\n",
                  static_cast<unsigned long long>(drops - m_ring_drops));
      m_ring_drops = m_hooks.State()->ring_drops_seen = drops;
    }
    TakeSnapshot("on resuming");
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
                  "open sockets %zu, IPv6 endpoints not carried %llu, other network namespaces %llu, "
                  "socket storage failures %llu, agent %s",
                  m_feed.Size(), m_feed.Capacity(), c.queue_peak, static_cast<unsigned long long>(c.delivered),
                  static_cast<unsigned long long>(m_hooks.Counter(COUNTER_RING_DROPS)),
                  static_cast<unsigned long long>(c.queue_overflows), static_cast<unsigned long long>(c.snapshots),
                  static_cast<unsigned long long>(c.duplicates), static_cast<unsigned long long>(c.cancelled_pairs),
                  static_cast<unsigned long long>(c.earlier_holder_cleanups),
                  static_cast<unsigned long long>(c.opened_again), static_cast<unsigned long long>(c.replays),
                  m_feed.OpenSockets(), static_cast<unsigned long long>(m_hooks.Counter(COUNTER_IPV6)),
                  static_cast<unsigned long long>(m_hooks.Counter(COUNTER_OTHER_NETNS)),
                  static_cast<unsigned long long>(m_hooks.Counter(COUNTER_STORAGE_FAILURES)),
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

// --unpin: the hooks detach once no daemon holds them.
int Unpin(const std::string& pin_dir) {
  std::string error;
  if (!zrkestavod::Hooks::Unpin(pin_dir, &error)) return Fatal(error);
  std::printf("zrkestavod: removed the pins in %s; the hooks are detached\n", pin_dir.c_str());
  return 0;
}

// The cgroup v2 hierarchy; a host that mounts only cgroup v1 gets one of the daemon's own
// in the runtime folder (every process is in its root).
int FindOrMountCgroup2(const std::string& runtime_dir, std::string* hierarchy) {
  std::string mountinfo;
  (void)platform::ReadWholeFile("/proc/self/mountinfo", &mountinfo);
  *hierarchy = zrkestavod::FindCgroup2Mount(mountinfo);
  if (!hierarchy->empty()) return 0;
  const std::string own = runtime_dir + "/cgroup2";
  std::string error;
  if (!zrkestavod::MountPrivateCgroup2(own, &error)) return Fatal(error);
  std::printf("zrkestavod: only cgroup v1 is mounted: watching through a cgroup v2 hierarchy mounted at %s\n",
              own.c_str());
  *hierarchy = own;
  return 0;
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
    } else if (arg == "--pin-dir" && value(&v)) {
      options.pin_dir = v;
    } else if (arg == "--unpin") {
      options.unpin = true;
    } else if (arg == "--status-file" && value(&v)) {
      options.status_file = v;
    } else if (arg == "--queue" && value(&v)) {
      if (!ParseCount(v, &options.queue)) return UsageError("--queue takes a positive number");
    } else {
      return UsageError("unknown or incomplete option '" + arg + "'");
    }
  }

  if (options.unpin) return Unpin(options.pin_dir);
  std::string runtime_dir = options.runtime_dir.empty() ? platform::RuntimeDirectory() : options.runtime_dir;
  if (platform::EnsureDirectory(runtime_dir, 0755) != 0) {
    return Fatal("cannot create " + runtime_dir + ": " + std::strerror(errno));
  }
  std::string hierarchy;
  if (int rc = FindOrMountCgroup2(runtime_dir, &hierarchy); rc != 0) return rc;
  std::string error;
  if (!zrkestavod::EnsureBpfFs(options.pin_dir, &error)) return Fatal(error);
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
  Daemon daemon(options, runtime_dir + "/" + platform::kDriverSocketName);
  if (int rc = daemon.Start(cgroup); rc != 0) return rc;
  int rc = daemon.Run();
  daemon.PrintStatus(stdout);
  return rc;
}
