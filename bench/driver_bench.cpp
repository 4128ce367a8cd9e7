// The snoop driver's cost and reach: real connections by a worker process in a cgroup of
// the benchmark's own, zrkestavod's hooks on that cgroup, the agent and the appliance
// simulator (utmsim) as processes. Root only. One figure per line:
//   (a) connect()+close() latency without and with the hooks (median, p99, added, ratio);
//   (b) a burst of 100,000 TCP connections: every open and close reaches utmsim, the
//       driver's queue peak, how long the agent takes to catch up;
//   (c) hook-to-appliance latency (p50, p99) at 1,000 and 10,000 connections/s: from just
//       before connect() (the hook runs inside it) to utmsim's line for the open.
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

#include "config/KestavoConfig.h"
#include "driver/Cgroup.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace {

constexpr int kLatencyRounds = 20'000;
constexpr int kBurst = 100'000;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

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

// One client connection from 127.0.0.6 (the agent leaves 127.0.0.1 alone), closed with a
// reset so that 100,000 of them leave no TIME_WAIT behind. Its local port, or 0.
uint16_t ConnectAndClose(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  const sockaddr_in from = V4("127.0.0.6", 0), to = V4("127.0.0.5", port);
  uint16_t local = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) == 0 &&
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    local = ntohs(a.sin_port);
  }
  close(fd);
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
  // (port, arrival) of the opens since `first_open`.
  std::vector<std::pair<uint16_t, int64_t>> OpensSince(size_t first_open) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_arrivals.begin() + static_cast<long>(std::min(first_open, m_arrivals.size())), m_arrivals.end()};
  }
  bool WaitFor(uint64_t opens, uint64_t closes, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      if (Opens() >= opens && Closes() >= closes) return true;
      usleep(10'000);
    }
    return false;
  }

 private:
  void Run() {
    FILE* in = std::fopen(m_fifo.c_str(), "r");
    if (in == nullptr) return;
    char line[2048];
    while (std::fgets(line, sizeof(line), in) != nullptr) {
      const int64_t now = NowNs();
      if (std::strstr(line, "\"kind\":\"notification\"") == nullptr) continue;
      if (std::strstr(line, "\"op\":\"Open\"") != nullptr) {
        const char* port = std::strstr(line, "\"port\":");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.emplace_back(port != nullptr ? static_cast<uint16_t>(std::atoi(port + 7)) : 0, now);
        ++m_opens;
      } else if (std::strstr(line, "\"op\":\"Close\"") != nullptr) {
        ++m_closes;
      }
    }
    std::fclose(in);
  }

  std::string m_fifo;
  std::thread m_thread;
  std::mutex m_mutex;
  std::vector<std::pair<uint16_t, int64_t>> m_arrivals;
  std::atomic<uint64_t> m_opens{0}, m_closes{0};
};

// The "queue N" of zrkestavod's status line, asked for with SIGUSR1.
long DriverQueue(int pid, const std::string& status_file) {
  std::filesystem::remove(status_file);
  kill(pid, SIGUSR1);
  std::string text;
  for (int i = 0; i < 200 && platform::ReadWholeFile(status_file, &text) != 0; ++i) usleep(1000);
  const size_t at = text.find("queue ");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 6);
}

// A count of the status line ("pairs taken out 12,"); 0 when it cannot be read.
long DriverStatusCount(int pid, const std::string& status_file, const std::string& name) {
  std::filesystem::remove(status_file);
  kill(pid, SIGUSR1);
  std::string text;
  for (int i = 0; i < 200 && platform::ReadWholeFile(status_file, &text) != 0; ++i) usleep(1000);
  const size_t at = text.find(name + " ");
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + name.size() + 1);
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
  // (a) nobody reads the queue yet: the hooks' cost alone.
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
  auto utmsim = platform::StartChildProcess({UTMSIM_PATH, "--listen", "127.0.0.2:" + std::to_string(udp_port)}, {},
                                            (root / "utmsim.fifo").string());
  auto agent = platform::StartChildProcess({prog + "/zrkestavos", "-debug"},
                                           {"KESTAVO_RUNTIME_DIR=" + run, "KESTAVO_REGISTRY_DIR=" + (root / "reg").string(),
                                            "KESTAVO_SESSIONS_DIR=" + (root / "sess").string()},
                                           (root / "agent.out").string());
  if (utmsim == nullptr || agent == nullptr) Die("starting utmsim and the agent");
  const uint64_t queued_by_a = 2000 + kLatencyRounds;  // the warm-up and the hooked blocks
  if (!appliance.WaitFor(queued_by_a, queued_by_a, 120'000)) {
    std::printf("(b) the agent did not catch up with (a): %llu opens, %llu closes of %llu\n",
                static_cast<unsigned long long>(appliance.Opens()), static_cast<unsigned long long>(appliance.Closes()),
                static_cast<unsigned long long>(queued_by_a));
  }

  // (b) the burst, with the driver's queue sampled while it lasts.
  const uint64_t opens0 = appliance.Opens(), closes0 = appliance.Closes();
  std::atomic<bool> sampling{true};
  long peak = 0;
  std::thread sampler([&] {
    while (sampling.load()) {
      peak = std::max(peak, DriverQueue(driver->Pid(), status_file));
      usleep(20'000);
    }
  });
  const int64_t start = NowNs();
  const std::vector<int64_t> burst = InCgroup(cgroup, [port] {
    const int64_t t0 = NowNs();
    int64_t failed = 0;
    for (int i = 0; i < kBurst; ++i) failed += ConnectAndClose(port) == 0 ? 1 : 0;
    return std::vector<int64_t>{NowNs() - t0, failed};
  });
  sampling = false;
  sampler.join();
  // A connection that closed while its open still waited in the driver's queue is taken out
  // with its cleanup and never reaches utmsim: it counts as arrived.
  long taken_out = 0;
  for (int waited = 0; waited < 300'000; waited += 100) {
    taken_out = DriverStatusCount(driver->Pid(), status_file, "pairs taken out");
    const uint64_t due = static_cast<uint64_t>(kBurst - std::min<long>(taken_out, kBurst));
    if (appliance.WaitFor(opens0 + due, closes0 + due, 100)) break;
  }
  const int64_t caught_up = NowNs() - start;
  std::printf("(b) burst: %d connect+close in %.2f s by one process (%.0f per second, %lld failed)\n", kBurst,
              static_cast<double>(burst[0]) / 1e9, kBurst / (static_cast<double>(burst[0]) / 1e9),
              static_cast<long long>(burst[1]));
  std::printf("(b) at utmsim: %llu of %d opens, %llu of %d closes; "
              "all in %.2f s (%.0f notifications per second)\n",
              static_cast<unsigned long long>(appliance.Opens() - opens0), kBurst,
              static_cast<unsigned long long>(appliance.Closes() - closes0), kBurst,
              static_cast<double>(caught_up) / 1e9, 2.0 * kBurst / (static_cast<double>(caught_up) / 1e9));
  std::printf("(b) driver queue peak during the burst: %ld records (sampled every 20 ms); %ld connections closed "
              "while their open still waited, taken out with their close\n",
              peak, taken_out);
  std::fflush(stdout);

  // (c) paced connections, each open at utmsim matched to its connection by its port.
  for (int rate : {1000, 10000}) {
    const int count = rate * 2;
    while (DriverQueue(driver->Pid(), status_file) != 0) usleep(100'000);  // the agent has caught up
    usleep(500'000);
    const size_t first = appliance.OpensSince(0).size();
    const std::vector<int64_t> sent = InCgroup(cgroup, [port, rate, count] {
      std::vector<int64_t> out;  // port, time before connect()
      const int64_t begin = NowNs();
      for (int i = 0; i < count; ++i) {
        const int64_t due = begin + int64_t{1'000'000'000} * i / rate;
        while (NowNs() < due) {
        }
        const int64_t t = NowNs();
        out.push_back(ConnectAndClose(port));
        out.push_back(t);
      }
      return out;
    });
    appliance.WaitFor(first + static_cast<size_t>(count), 0, 30'000);
    // A port the kernel gave twice is matched in order.
    std::map<uint16_t, std::deque<int64_t>> sent_at;
    for (size_t i = 0; i + 1 < sent.size(); i += 2) sent_at[static_cast<uint16_t>(sent[i])].push_back(sent[i + 1]);
    std::vector<int64_t> latencies;
    for (const auto& [arrival_port, when] : appliance.OpensSince(first)) {
      auto it = sent_at.find(arrival_port);
      if (it == sent_at.end() || it->second.empty()) continue;
      latencies.push_back(when - it->second.front());
      it->second.pop_front();
    }
    std::printf("(c) hook to appliance at %5d/s: p50 %9.1f us, p99 %9.1f us (%zu of %d opens arrived)\n", rate,
                Percentile(latencies, 0.5) / 1000, Percentile(latencies, 0.99) / 1000, latencies.size(), count);
    std::fflush(stdout);
  }

  std::string status;
  (void)DriverQueue(driver->Pid(), status_file);
  (void)platform::ReadWholeFile(status_file, &status);
  std::printf("driver %s", status.c_str());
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
