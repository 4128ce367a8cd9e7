// The snoop driver's cost and reach: real connections by a worker process in a cgroup of
// the benchmark's own, zrkestavod's hooks on that cgroup, the agent and the appliance
// simulator (utmsim) as processes. Root only. One figure per line:
//   (a) connect()+close() latency without and with the hooks (median, p99, added, ratio);
//   (b) a burst of 100,000 TCP connections: every open and close reaches utmsim, the
//       driver's queue peak, how long after the burst's end the last one arrived;
//   (c) hook-to-appliance latency (p50, p99) at 1,000 and 10,000 connections/s: from just
//       before connect() (the hook runs inside it) to utmsim's line for the open.
// After (b) and each (c): the drops of the driver's ring and queue, the agent's queue and
// pool, and utmsim's socket. Each phase waits, within a stated time-out, for the records
// of the one before to reach utmsim.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "config/KestavoConfig.h"
#include "driver/Cgroup.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace {

constexpr int kLatencyRounds = 20'000;
constexpr int kBurst = 100'000;

using bench::NowNs;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "driver_bench: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

double Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]);
}

sockaddr_in V4(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

// One client connection from 127.0.0.6 (the agent leaves 127.0.0.1 alone) and local port
// `from_port` (0: the kernel's choice), to be closed with a reset so that 100,000 of them
// leave no TIME_WAIT behind. Its descriptor; its local port goes to `local` (0 when it did
// not connect).
int Connect(uint16_t port, uint16_t from_port, uint16_t* local) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  const sockaddr_in from = V4("127.0.0.6", from_port), to = V4("127.0.0.5", port);
  *local = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *local = ntohs(a.sin_port);
  }
  return fd;
}

// Its local port, or 0.
uint16_t ConnectAndClose(uint16_t port) {
  uint16_t local = 0;
  close(Connect(port, 0, &local));
  return local;
}

bool Enter(const std::string& cgroup);

// Runs `work` in a forked process inside the cgroup and returns the numbers it wrote.
std::vector<int64_t> InCgroup(const std::string& cgroup, const std::function<std::vector<int64_t>()>& work) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!Enter(cgroup)) _exit(1);
    const std::vector<int64_t> out = work();
    const char* p = reinterpret_cast<const char*>(out.data());
    for (size_t left = out.size() * sizeof(int64_t); left > 0;) {
      ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(1);
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<int64_t> out;
  int64_t value;
  for (size_t held = 0;;) {
    ssize_t n = read(fds[0], reinterpret_cast<char*>(&value) + held, sizeof(value) - held);
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    if (held == sizeof(value)) {
      out.push_back(value);
      held = 0;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the worker in the cgroup failed");
  return out;
}

bool Enter(const std::string& cgroup) {
  int procs = open((cgroup + "/cgroup.procs").c_str(), O_WRONLY);
  bool ok = procs >= 0 && write(procs, "0", 1) == 1;
  if (procs >= 0) close(procs);
  return ok;
}

// Nanoseconds per socket()+connect()+close(), in blocks taken in turn in the watched
// cgroup and in a plain one, so that both see the same moments of a busy machine.
// Even entries: with the hooks; odd entries: without.
std::vector<int64_t> ConnectLatencies(const std::string& watched, const std::string& plain, uint16_t port) {
  return InCgroup(watched, [&] {
    for (int i = 0; i < 2000; ++i) ConnectAndClose(port);
    std::vector<int64_t> ns(2 * kLatencyRounds);
    constexpr int kBlock = 500;
    for (int block = 0; block < kLatencyRounds / kBlock; ++block) {
      for (int hooked : {1, 0}) {
        if (!Enter(hooked ? watched : plain)) _exit(1);
        for (int i = 0; i < kBlock; ++i) {
          const int64_t start = NowNs();
          ConnectAndClose(port);
          ns[2 * (block * kBlock + i) + (hooked ? 0 : 1)] = NowNs() - start;
        }
      }
    }
    return ns;
  });
}

// utmsim's output through a FIFO: each line of an open or a close counted as it comes,
// the opens' local ports and arrival times kept.
class ApplianceLines {
 public:
  explicit ApplianceLines(std::string fifo) : m_fifo(std::move(fifo)) {
    if (mkfifo(m_fifo.c_str(), 0600) != 0) Die("mkfifo");
    m_thread = std::thread([this] { Run(); });
  }
  ~ApplianceLines() {
    if (m_thread.joinable()) m_thread.join();  // ends with utmsim's output
  }
  uint64_t Opens() const { return m_opens.load(); }
  uint64_t Closes() const { return m_closes.load(); }
  // When the latest open or close line came.
  int64_t LastArrivalNs() const { return m_last_arrival.load(); }
  // Datagrams utmsim's socket dropped, from its latest stats line.
  uint64_t Dropped() const { return m_dropped.load(); }
  // (port, arrival) of the opens since `first_open`.
  std::vector<std::pair<uint16_t, int64_t>> OpensSince(size_t first_open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_arrivals.begin() + static_cast<long>(std::min(first_open, m_arrivals.size())), m_arrivals.end()};
  }

 private:
  void Run() {
    FILE* in = std::fopen(m_fifo.c_str(), "r");
    if (in == nullptr) return;
    char line[2048];
    while (std::fgets(line, sizeof(line), in) != nullptr) {
      const int64_t now = NowNs();
      if (std::strstr(line, "\"event\":\"stats\"") != nullptr) {
        const char* dropped = std::strstr(line, "\"dropped\":");
        if (dropped != nullptr) m_dropped.store(std::strtoull(dropped + 10, nullptr, 10));
        continue;
      }
      if (std::strstr(line, "\"kind\":\"notification\"") == nullptr) continue;
      if (std::strstr(line, "\"op\":\"Open\"") != nullptr) {
        const char* port = std::strstr(line, "\"port\":");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.emplace_back(port != nullptr ? static_cast<uint16_t>(std::atoi(port + 7)) : 0, now);
        ++m_opens;
        m_last_arrival.store(now);
      } else if (std::strstr(line, "\"op\":\"Close\"") != nullptr) {
        ++m_closes;
        m_last_arrival.store(now);
      }
    }
    std::fclose(in);
  }

  std::string m_fifo;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::pair<uint16_t, int64_t>> m_arrivals;
  std::atomic<uint64_t> m_opens{0}, m_closes{0}, m_dropped{0};
  std::atomic<int64_t> m_last_arrival{0};
};

// The counts of zrkestavod's status line that the phases watch.
struct DriverStatus {
  bool read = false;
  long long queue = -1;
  unsigned long long ring_drops = 0, queue_overflows = 0, taken_out = 0;
  std::string text;
};

// The number after `name ` in the status line ("pairs taken out 12,"); 0 when absent.
unsigned long long StatusCount(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + " ");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size() + 1, nullptr, 10);
}

// Asks zrkestavod for its status line (SIGUSR1) and reads it, within 200 ms.
DriverStatus ReadDriverStatus(int pid, const std::string& status_file) {
  std::filesystem::remove(status_file);
  kill(pid, SIGUSR1);
  DriverStatus s;
  for (int i = 0; i < 200 && platform::ReadWholeFile(status_file, &s.text) != 0; ++i) usleep(1000);
  if (s.text.find("queue ") == std::string::npos) return s;
  s.read = true;
  s.queue = static_cast<long long>(StatusCount(s.text, "status: queue"));
  s.ring_drops = StatusCount(s.text, "ring buffer drops");
  s.queue_overflows = StatusCount(s.text, "queue overflows");
  s.taken_out = StatusCount(s.text, "pairs taken out");
  return s;
}

uint16_t FreeUdpPort() {
  for (uint16_t port = static_cast<uint16_t>(20000 + getpid() % 20000);; ++port) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in x = V4("127.0.0.1", port), y = V4("127.0.0.2", port);
    const bool free = bind(a, reinterpret_cast<const sockaddr*>(&x), sizeof(x)) == 0 &&
                      bind(b, reinterpret_cast<const sockaddr*>(&y), sizeof(y)) == 0;
    close(a);
    close(b);
    if (free) return port;
  }
}

// (a) nobody reads the queue yet: the hooks' cost alone.
void HookCost(const std::string& cgroup, uint16_t port) {
  const std::string plain = cgroup + "-plain";
  if (mkdir(plain.c_str(), 0755) != 0) Die("mkdir " + plain);
  const std::vector<int64_t> both = ConnectLatencies(cgroup, plain, port);
  rmdir(plain.c_str());
  std::vector<int64_t> with, without;
  for (size_t i = 0; i < both.size(); ++i) (i % 2 == 0 ? with : without).push_back(both[i]);
  const double m0 = Percentile(without, 0.5) / 1000, m1 = Percentile(with, 0.5) / 1000;
  std::printf("(a) connect+close without hooks: median %7.2f us, p99 %7.2f us\n", m0, Percentile(without, 0.99) / 1000);
  std::printf("(a) connect+close with hooks:    median %7.2f us, p99 %7.2f us\n", m1, Percentile(with, 0.99) / 1000);
  std::printf("(a) added by the hooks:          median %+7.2f us per connection (ratio %.3f)\n", m1 - m0, m1 / m0);
  std::fflush(stdout);
}

// Everything the phases after (a) share.
struct Setup {
  int driver_pid;
  std::string status_file, prog, agent_log;
  ApplianceLines& appliance;
  std::string cgroup;
  uint16_t port;
};

// Where every count a phase is judged by stood when it began.
struct Mark {
  uint64_t opens = 0, closes = 0, appliance_dropped = 0, pool_empty = 0;
  DriverStatus driver;
  ConnMgrStats agent{};
  bool agent_read = false;
};

Mark TakeMark(const Setup& s) {
  Mark m;
  m.opens = s.appliance.Opens();
  m.closes = s.appliance.Closes();
  m.appliance_dropped = s.appliance.Dropped();
  m.pool_empty = bench::LogLinesWith(s.agent_log, bench::kPoolEmptyLine);
  m.driver = ReadDriverStatus(s.driver_pid, s.status_file);
  m.agent_read = bench::AgentCounters(s.prog, &m.agent);
  return m;
}

// Waits until every open and close of `connections` made since `before` has reached utmsim,
// or the time-out passed. A connection that closed while its open still waited in the
// driver's queue is taken out with its cleanup and never reaches utmsim: it counts as arrived.
bool WaitForConnections(const char* phase, const Setup& s, const Mark& before, uint64_t connections,
                        double timeout_s) {
  uint64_t taken_out = 0;
  int64_t status_read = 0;
  return bench::WaitForPhase(phase, timeout_s, [&] {
    const uint64_t due = connections - std::min(taken_out, connections);
    if (s.appliance.Opens() >= before.opens + due && s.appliance.Closes() >= before.closes + due) return true;
    if (NowNs() - status_read >= 100'000'000) {  // the status line now and then: it costs the driver
      const DriverStatus now = ReadDriverStatus(s.driver_pid, s.status_file);
      if (now.read) taken_out = now.taken_out - before.driver.taken_out;
      status_read = NowNs();
    }
    return false;
  });
}

// Every drop between `before` and now: the driver's ring and queue, the agent's queue and
// pool, utmsim's socket.
void PrintDrops(const char* label, const Setup& s, const Mark& before) {
  const Mark now = TakeMark(s);
  std::printf("%s dropped: driver ring %llu, driver queue %llu; agent queue %s, agent pool %llu; "
              "appliance socket %llu (utmsim's count as of its last stats line)\n",
              label, now.driver.ring_drops - before.driver.ring_drops,
              now.driver.queue_overflows - before.driver.queue_overflows,
              now.agent_read && before.agent_read
                  ? std::to_string(now.agent.queue_overflows - before.agent.queue_overflows).c_str()
                  : "not read",
              static_cast<unsigned long long>(now.pool_empty - before.pool_empty),
              static_cast<unsigned long long>(now.appliance_dropped - before.appliance_dropped));
  std::fflush(stdout);
}

// The agent takes what (a) left in the driver's queue before anything else is measured.
// (a)'s connections closed before any agent was there: the driver tells none of them.
void CatchUpWithHookCost(const Setup& s) {
  bench::WaitForPhase("(a)'s records", 30, [&] {
    const DriverStatus now = ReadDriverStatus(s.driver_pid, s.status_file);
    return now.queue == 0 && now.text.find("agent connected") != std::string::npos;
  });
  std::printf("    (a)'s records at utmsim: %llu opens, %llu closes\n", static_cast<unsigned long long>(s.appliance.Opens()),
              static_cast<unsigned long long>(s.appliance.Closes()));
}

// (b) the burst, with the driver's queue sampled while it lasts.
void Burst(const Setup& s) {
  const Mark before = TakeMark(s);
  std::atomic<bool> sampling{true};
  long long peak = 0;
  std::thread sampler([&] {
    while (sampling.load()) {
      peak = std::max(peak, ReadDriverStatus(s.driver_pid, s.status_file).queue);
      usleep(20'000);
    }
  });
  const std::vector<int64_t> burst = InCgroup(s.cgroup, [port = s.port] {
    const int64_t t0 = NowNs();
    int64_t failed = 0;
    for (int i = 0; i < kBurst; ++i) failed += ConnectAndClose(port) == 0 ? 1 : 0;
    return std::vector<int64_t>{NowNs() - t0, failed};
  });
  const int64_t burst_end = NowNs();
  sampling = false;
  sampler.join();
  std::printf("(b) burst: %d connect+close in %.2f s by one process (%.0f per second, %lld failed)\n", kBurst,
              static_cast<double>(burst[0]) / 1e9, kBurst / (static_cast<double>(burst[0]) / 1e9),
              static_cast<long long>(burst[1]));
  std::fflush(stdout);
  const bool all = WaitForConnections("(b) burst", s, before, kBurst, 60);
  const DriverStatus after = ReadDriverStatus(s.driver_pid, s.status_file);
  const unsigned long long taken_out = after.taken_out - before.driver.taken_out;
  const double last = static_cast<double>(s.appliance.LastArrivalNs() - burst_end) / 1e9;
  std::printf("(b) at utmsim: %llu opens, %llu closes of %d connections (%llu closed while their open still "
              "waited, taken out with their close); %s %.3f s after the burst's end%s\n",
              static_cast<unsigned long long>(s.appliance.Opens() - before.opens),
              static_cast<unsigned long long>(s.appliance.Closes() - before.closes), kBurst, taken_out,
              all ? "all there" : "NOT ALL ARRIVED; the last seen came", std::max(last, 0.0),
              last < 0 ? " (the last came before the burst ended)" : "");
  std::printf("(b) driver queue peak during the burst: %lld records (sampled every 20 ms)\n", peak);
  PrintDrops("(b) burst", s, before);
}

// (c) paced connections, each open at utmsim matched to its connection by its port.
void HookToAppliance(const Setup& s, int rate) {
  // Two seconds, but at most 10,000 connections: each has a local port of its own, so that
  // its open at utmsim tells which it is (the kernel gives the same port again soon).
  const int count = std::min(rate * 2, 10'000);
  const uint16_t first_port = rate < 10'000 ? 20'000 : 30'000;  // no late open of the phase before matches
  const Mark before = TakeMark(s);
  const size_t first = s.appliance.OpensSince(0).size();
  const std::vector<int64_t> sent = InCgroup(s.cgroup, [port = s.port, rate, count, first_port] {
    std::vector<int64_t> out;  // port, time before connect()
    // Each connection stays open 20 ms: closed at once, most opens would still wait in the
    // driver's queue and be taken out with their close, never reaching utmsim.
    std::deque<int> open;
    const size_t held = static_cast<size_t>(rate / 50);
    const int64_t begin = NowNs();
    for (int i = 0; i < count; ++i) {
      const int64_t due = begin + int64_t{1'000'000'000} * i / rate;
      // Asleep, not spinning, between connections: a spinning pacer would take one of the
      // CPUs the driver, the agent and utmsim share.
      const timespec until{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
      }
      const int64_t t = NowNs();
      uint16_t local = 0;
      open.push_back(Connect(port, static_cast<uint16_t>(first_port + i), &local));
      out.push_back(local);
      out.push_back(t);
      if (open.size() > held) {
        close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) close(fd);
    return out;
  });
  const std::string phase = "(c) at " + std::to_string(rate) + "/s";
  WaitForConnections(phase.c_str(), s, before, static_cast<uint64_t>(count), 15);
  std::map<uint16_t, int64_t> sent_at;
  int failed = 0;
  for (size_t i = 0; i + 1 < sent.size(); i += 2) {
    if (sent[i] == 0) ++failed;
    sent_at[static_cast<uint16_t>(sent[i])] = sent[i + 1];
  }
  std::vector<int64_t> latencies;
  for (const auto& [arrival_port, when] : s.appliance.OpensSince(first)) {
    auto it = sent_at.find(arrival_port);
    if (it != sent_at.end() && arrival_port != 0) latencies.push_back(when - it->second);
  }
  std::printf("(c) hook to appliance at %5d/s: p50 %9.1f us, p99 %9.1f us (%zu of %d opens arrived, %d "
              "connections failed)\n",
              rate, Percentile(latencies, 0.5) / 1000, Percentile(latencies, 0.99) / 1000, latencies.size(), count,
              failed);
  PrintDrops(phase.c_str(), s, before);
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "driver_bench: needs root (eBPF hooks and cgroups)\n");
    return 1;
  }
  std::string mountinfo;
  (void)platform::ReadWholeFile("/proc/self/mountinfo", &mountinfo);
  const std::string hierarchy = zrkestavod::FindCgroup2Mount(mountinfo);
  if (hierarchy.empty()) Die("no cgroup v2 hierarchy");
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("kestavo-driver-bench-" + std::to_string(getpid()));
  for (const char* d : {"prog", "run", "reg", "sess"}) std::filesystem::create_directories(root / d);
  const std::string run = (root / "run").string(), prog = (root / "prog").string();
  setenv("KESTAVO_RUNTIME_DIR", run.c_str(), 1);  // where the agent's state-file event is
  const std::string cgroup = hierarchy + "/kestavo-bench-" + std::to_string(getpid());
  if (mkdir(cgroup.c_str(), 0755) != 0) Die("mkdir " + cgroup);

  // The server side, outside the cgroup: accepts and drops.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in at = V4("127.0.0.5", 0);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0 || listen(listener, 4096) != 0) {
    Die("listen");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
  const uint16_t port = ntohs(bound.sin_port);
  std::thread acceptor([listener] {
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) close(fd);
  });

  std::printf("Snoop driver benchmark (zrkestavod on a cgroup of its own, agent and utmsim as processes)\n");
  const std::string status_file = (root / "status").string();
  const std::string pins = "/sys/fs/bpf/kestavo-bench-" + std::to_string(getpid());  // never the host's own
  auto driver = platform::StartChildProcess({ZRKESTAVOD_PATH, "--runtime-dir", run, "--cgroup", cgroup,
                                             "--status-file", status_file, "--pin-dir", pins},
                                            {}, (root / "zrkestavod.out").string());
  if (driver == nullptr) Die("starting zrkestavod");
  for (int i = 0; i < 500 && !platform::FileExists(run + "/zrkestavod"); ++i) usleep(10'000);
  if (!platform::FileExists(run + "/zrkestavod")) {
    std::string out;
    (void)platform::ReadWholeFile((root / "zrkestavod.out").string(), &out);
    Die("zrkestavod did not start: " + out);
  }
  HookCost(cgroup, port);

  // The agent and the appliance simulator; the agent first takes what (a) queued.
  const uint16_t udp_port = FreeUdpPort();
  std::filesystem::copy_file(ZRKESTAVOS_PATH, prog + "/zrkestavos");
  std::filesystem::copy_file(ZRLOGGER_PATH, prog + "/libZRLogger.so");
  {
    KestavoConfigXML config(prog + "/KestavoConfig.xml");
    config.m_IP = "127.0.0.2";
    config.m_BindIP = "127.0.0.1";
    config.m_Port = udp_port;
    config.m_Timeout = 30;  // no retransmissions of notifications acknowledged late in the burst
    config.m_Retries = 2;
    config.m_bVerbose = false;
    config.Save();
  }
  ApplianceLines appliance((root / "utmsim.fifo").string());
  auto utmsim = platform::StartChildProcess(
      {UTMSIM_PATH, "--listen", "127.0.0.2:" + std::to_string(udp_port), "--stats-every", "0.5"}, {},
      (root / "utmsim.fifo").string());
  auto agent = platform::StartChildProcess({prog + "/zrkestavos", "-debug"},
                                           {"KESTAVO_RUNTIME_DIR=" + run, "KESTAVO_REGISTRY_DIR=" + (root / "reg").string(),
                                            "KESTAVO_SESSIONS_DIR=" + (root / "sess").string()},
                                           (root / "agent.out").string());
  if (utmsim == nullptr || agent == nullptr) Die("starting utmsim and the agent");

  const Setup s{driver->Pid(), status_file, prog, prog + "/ZRKestavo.log", appliance, cgroup, port};
  Mark start;  // nothing counted yet: the agent's counters are its own since it started
  start.agent_read = true;
  CatchUpWithHookCost(s);
  Burst(s);
  for (int rate : {1000, 10000}) HookToAppliance(s, rate);
  PrintDrops("in all,", s, start);

  std::printf("driver %s", ReadDriverStatus(driver->Pid(), status_file).text.c_str());
  (void)agent->SendStop(platform::kStopInterrupt);
  int code = 0;
  (void)agent->Wait(30000, &code);
  agent.reset();
  utmsim.reset();
  driver.reset();
  auto unpin = platform::StartChildProcess({ZRKESTAVOD_PATH, "--unpin", "--pin-dir", pins}, {}, "/dev/null");
  if (unpin != nullptr) (void)unpin->Wait(10000, &code);
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  close(listener);
  rmdir(cgroup.c_str());
  std::filesystem::remove_all(root);
  return 0;
}
