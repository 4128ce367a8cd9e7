// End-to-end throughput and latency of the agent: this one program plays the snoop
// driver (the SOCK_SEQPACKET channel) and the appliance (a UDP socket on 127.0.0.2 that
// acknowledges every open), and runs a real zrkestavos between them in a temporary
// program folder with VERBOSE off. Each record's endpoint carries its sequence number
// (local port = low 16 bits, destination port = high 16 bits), so the appliance finds
// the CLOCK_MONOTONIC time at which its completion was sent.
//
// Prints: (b) the crypto+send ceiling, (c) the agent's sustained notifications per second
// and (c)/(b), with the shares of notifications that arrived, were sent again or deleted,
// the records dropped for an empty pool and the agent's system calls per notification,
// all from one run; (d) completion-to-arrival latency at 1,000 and 10,000 records/s;
// (e) the agent's resident memory before and after one million notifications.
// (The driver channel's ping-pong rate is not shown: run alone it measures idle wake-ups.)
//
// System calls are counted with the kernel's raw_syscalls:sys_enter tracepoint on every
// thread of the agent (needs root and tracefs, e.g. mount -t tracefs nodev /sys/kernel/tracing).
#include <linux/perf_event.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/intake/SnoopRecord.h"
#include "agent/intake/StateFile.h"
#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"
#include "config/KestavoConfig.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/udp_socket.h"

namespace {

constexpr uint32_t kLocalIp = 0x0A000005;   // 10.0.0.5
constexpr uint32_t kRemoteIp = 0xC0000207;  // 192.0.2.7
constexpr uint64_t kWarmUpEndpoints = 100'000;     // 200,000 notifications: pool segments made, table full
constexpr uint64_t kMeasuredEndpoints = 500'000;   // one million notifications
constexpr double kLatencySeconds = 3.0;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t when) {
  timespec ts{static_cast<time_t>(when / 1'000'000'000), static_cast<long>(when % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "e2e_bench: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The completion packet of the record for endpoint `seq` (an open or its cleanup).
std::vector<uint8_t> Completion(uint64_t seq, bool cleanup) {
  SnoopRecord r;
  r.protocol = SNOOP_PROTOCOL_TCP;
  r.kind = cleanup ? SNOOP_CLEANUP_ADDRESS : SNOOP_OPEN_ADDRESS;
  r.local_ip = kLocalIp;
  r.local_port = static_cast<uint16_t>(seq & 0xFFFF);
  r.remote_ip = kRemoteIp;
  r.remote_port = static_cast<uint16_t>((seq >> 16) & 0xFFFF);
  r.process_id = 4242;
  r.session_id = 1;
  r.file_object = 0x10000 + seq * 0x10;
  if (!cleanup) (void)SnoopSid::FromText("S-1-22-1-0", &r.owner_sid);
  std::vector<uint8_t> packet(4 + kSnoopRecordBufferSize, 0);
  packet.resize(4 + EncodeSnoopRecord(r, packet.data() + 4));
  return packet;
}

// ---- The driver side ------------------------------------------------------------------

class Driver {
 public:
  explicit Driver(const std::string& path) {
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    unlink(path.c_str());
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(m_listen, 4) != 0) {
      Die("driver socket " + path);
    }
  }
  ~Driver() {
    if (m_agent >= 0) close(m_agent);
    close(m_listen);
  }

  void Accept(int timeout_ms) {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) Die("the agent did not connect to the driver");
    m_agent = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_agent < 0) Die("accept");
  }

  // Answers 2*count requests with the opens and cleanups of endpoints first..first+count,
  // each no earlier than its turn at `rate` records per second (0: as soon as asked).
  // Each completion's send time goes into stamps[2*(seq-base) + cleanup].
  void Serve(uint64_t first, uint64_t count, double rate, uint64_t base, std::vector<std::atomic<int64_t>>& stamps) {
    const int64_t start = NowNs();
    for (uint64_t i = 0; i < 2 * count; ++i) {
      uint8_t request[16];
      ssize_t n = recv(m_agent, request, sizeof(request), 0);
      if (n != 8) Die("driver request");
      if (rate > 0) SleepUntilNs(start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate));
      const uint64_t seq = first + i / 2;
      const bool cleanup = (i % 2) == 1;
      std::vector<uint8_t> packet = Completion(seq, cleanup);
      stamps[2 * (seq - base) + (cleanup ? 1 : 0)].store(NowNs(), std::memory_order_release);
      if (send(m_agent, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        Die("driver completion");
      }
    }
  }

 private:
  int m_listen = -1;
  int m_agent = -1;
};

// ---- The appliance side ---------------------------------------------------------------

class Appliance {
 public:
  Appliance(uint16_t port, uint64_t slots) : m_stamps(2 * slots) {
    if (m_socket.Bind("127.0.0.2", port) != 0) Die("appliance socket");
    (void)m_socket.SetReceiveBufferSize(16u << 20);
    m_thread = std::thread([this] { Run(); });
  }
  ~Appliance() {
    m_stop.store(true);
    m_thread.join();
  }

  std::vector<std::atomic<int64_t>>& Stamps() { return m_stamps; }

  // Starts a measurement of endpoints [first, first+count): counts arrivals and keeps
  // latencies (ns).
  void Begin(uint64_t base) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_base = base;
    m_latencies.clear();
    m_arrived = 0;
    m_resent = 0;
    m_lastArrival = 0;
  }
  uint64_t Arrived() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_arrived;
  }
  // Notifications of the measurement that arrived once more (retransmissions).
  uint64_t Resent() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_resent;
  }
  int64_t LastArrival() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastArrival;
  }
  std::vector<int64_t> Latencies() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_latencies;
  }
  bool WaitForArrivals(uint64_t n, int timeout_ms) {
    for (int64_t end = NowNs() + int64_t{timeout_ms} * 1'000'000; NowNs() < end;) {
      if (Arrived() >= n) return true;
      usleep(10'000);
    }
    return Arrived() >= n;
  }

 private:
  void Run() {
    uint8_t buffer[2048];
    while (!m_stop.load()) {
      if (platform::WaitAny({&m_socket}, 100) != 0) continue;
      size_t size = 0;
      std::string from;
      uint16_t from_port = 0;
      if (m_socket.ReceiveFrom(buffer, sizeof(buffer), &size, &from, &from_port) != 0) continue;
      const int64_t arrival = NowNs();
      CKestavoProtocolParser p;
      if (p.Parse(buffer, size, "") != 0 || !p.HasValue(TLV_PROT_OP) || !p.HasValue(TLV_PORT)) continue;
      const uint64_t seq = uint64_t{p.HasValue(TLV_DEST_PORT) ? p.m_DestPort : 0u} << 16 | p.m_Port;
      const bool close = p.m_Op == OP_CLOSE;
      if (!close) Acknowledge(p, from, from_port);
      std::lock_guard<std::mutex> hold(m_lock);
      if (seq < m_base || 2 * (seq - m_base) + 1 >= m_stamps.size()) continue;
      // Taken once: a retransmission of the same notification is not a second sample.
      const int64_t sent = m_stamps[2 * (seq - m_base) + (close ? 1 : 0)].exchange(0, std::memory_order_acq_rel);
      if (sent == 0) {
        ++m_resent;
        continue;
      }
      m_latencies.push_back(arrival - sent);
      ++m_arrived;
      m_lastArrival = arrival;
    }
  }

  void Acknowledge(const CKestavoProtocolParser& p, const std::string& to, uint16_t port) {
    uint8_t reply[wire::kSmallMessageBufferSize];
    CDatagramWriter out(reply, sizeof(reply));
    out.WriteInitBlock(false, nullptr);
    out.WriteHeader(MSG_RESPONSE, p.m_RequestId);
    if (p.HasValue(TLV_SESSION_ID)) out.WriteSessionId(p.m_NonUser, p.m_SessionId);
    out.FinishLength();
    (void)m_socket.SendTo(reply, out.Size(), to, port);
  }

  platform::UdpSocket m_socket;
  std::vector<std::atomic<int64_t>> m_stamps;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;  // guards the measurement below
  uint64_t m_base = 0;
  uint64_t m_arrived = 0;
  uint64_t m_resent = 0;
  int64_t m_lastArrival = 0;
  std::vector<int64_t> m_latencies;
  std::thread m_thread;
};

// ---- Ceilings without the agent --------------------------------------------------------

// (b) DES-CBC of one notification-sized datagram plus sendto, in one thread.
double CryptoSendCeiling(const std::string&) {
  uint8_t plain[wire::kNotificationBufferSize];
  CDatagramWriter out(plain, sizeof(plain));
  out.WriteInitBlock(true, nullptr);
  out.WriteHeader(MSG_NOTIFICATION, 12345);
  out.WriteText(TLV_USER_NAME, "root");
  out.WriteText(TLV_SERVER_NAME, "benchhost");
  out.WriteU8(TLV_PROT_OP, static_cast<uint8_t>(OP_OPEN << 4 | 1));
  out.WriteU16(TLV_PORT, 50123);
  out.WriteU8(TLV_NUM_IPS, 1);
  out.WriteU32(TLV_IP, kLocalIp);
  out.WriteU32(TLV_DEST_IP, kRemoteIp);
  out.WriteU16(TLV_DEST_PORT, 443);
  out.WriteSessionId(true, 1);
  out.FinishLength();
  const size_t total = out.Size();

  platform::UdpSocket sink, sender;
  if (sink.Bind("127.0.0.2", 0) != 0 || sender.Bind("127.0.0.1", 0) != 0) Die("ceiling sockets");
  std::atomic<bool> stop{false};
  std::thread drain([&] {  // an appliance that reads, as the real one does
    uint8_t b[2048];
    while (!stop.load()) {
      if (platform::WaitAny({&sink}, 50) != 0) continue;
      size_t n = 0;
      std::string ip;
      uint16_t port = 0;
      (void)sink.ReceiveFrom(b, sizeof(b), &n, &ip, &port);
    }
  });
  const DesKeySchedule& schedule = CurrentConfig().m_WireSchedule;
  uint8_t buffer[wire::kNotificationBufferSize];
  constexpr uint64_t kRounds = 150'000;
  const int64_t start = NowNs();
  for (uint64_t i = 0; i < kRounds; ++i) {
    std::memcpy(buffer, plain, total);
    const size_t length = wire::EncryptDatagram(schedule, buffer, total, sizeof(buffer));
    (void)sender.SendTo(buffer, length, 0x7F000002u, sink.LocalPort());
  }
  const double seconds = static_cast<double>(NowNs() - start) / 1e9;
  stop.store(true);
  drain.join();
  return static_cast<double>(kRounds) / seconds;
}

// ---- Helpers --------------------------------------------------------------------------

uint16_t FreePort() {
  for (int i = 0; i < 50; ++i) {
    platform::UdpSocket a, b;
    if (a.Bind("127.0.0.1", 0) == 0 && b.Bind("127.0.0.2", a.LocalPort()) == 0) return a.LocalPort();
  }
  Die("no free port");
}

long ResidentKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The system's count of UDP datagrams dropped because a receive buffer was full.
long UdpReceiveBufferDrops() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values;
  while (std::getline(in, header) && std::getline(in, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::vector<std::string> names, numbers;
    std::string w;
    for (std::istringstream h(header); h >> w;) names.push_back(w);
    for (std::istringstream v(values); v >> w;) numbers.push_back(w);
    for (size_t i = 0; i < names.size() && i < numbers.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::strtol(numbers[i].c_str(), nullptr, 10);
    }
  }
  return -1;
}

// A ceiling is the best of a few short runs: on a shared machine one run may be slowed.
double BestOf(int runs, double (*measure)(const std::string&), const std::string& arg) {
  double best = 0;
  for (int i = 0; i < runs; ++i) best = std::max(best, measure(arg));
  return best;
}

double Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return static_cast<double>(v[std::min(at, v.size() - 1)]) / 1000.0;  // microseconds
}

// The agent's own counters, through its state-file request; false when none came.
bool AgentCounters(const std::string& prog, ConnMgrStats* s) {
  const std::string state = prog + "/" + kStateFileName;
  std::filesystem::remove(state);
  if (platform::SetNamedEventIfExists("Global\\ZRGlobalGenXml") != 0) return false;
  std::string bytes;
  for (int i = 0; i < 100; ++i) {
    usleep(20'000);
    bytes.clear();
    (void)platform::ReadWholeFile(state, &bytes);
    if (DecodeStateRecord(bytes, s)) return true;
  }
  return false;
}

void PrintAgentCounters(const std::string& run, const std::string& prog) {
  ConnMgrStats s{};
  if (!AgentCounters(prog, &s)) return;
  std::printf("    agent counters: sent %u, open %u, close %u, responses %u, waiting %u, deleted %u, "
              "queue overflows %u (runtime %s)\n",
              s.notifications_sent, s.open_requests, s.close_requests, s.responses_received, s.waiting_for_response,
              s.deleted_no_response, s.queue_overflows, run.c_str());
}

// Lines of the agent's log that contain `text`.
uint64_t LogLinesWith(const std::string& log, const char* text) {
  std::ifstream in(log);
  uint64_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

// System calls made by every thread of a process, counted by the kernel's
// raw_syscalls:sys_enter tracepoint from the moment of construction.
class SyscallCounter {
 public:
  explicit SyscallCounter(int pid) {
    uint64_t id = 0;
    for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
      std::ifstream in(std::string(root) + "/events/raw_syscalls/sys_enter/id");
      if (in >> id) break;
    }
    if (id == 0) {
      m_error = "no raw_syscalls tracepoint (mount -t tracefs nodev /sys/kernel/tracing)";
      return;
    }
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof(attr);
    attr.config = id;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      const int tid = std::atoi(task.path().filename().c_str());
      const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
      if (fd < 0) {
        m_error = std::string("perf_event_open: ") + std::strerror(errno);
        return;
      }
      m_fds.push_back(fd);
    }
  }
  ~SyscallCounter() {
    for (int fd : m_fds) close(fd);
  }
  [[nodiscard]] const std::string& Error() const { return m_error; }
  [[nodiscard]] size_t Threads() const { return m_fds.size(); }
  [[nodiscard]] uint64_t Count() const {
    uint64_t total = 0;
    for (int fd : m_fds) {
      uint64_t value = 0;
      if (read(fd, &value, sizeof(value)) == sizeof(value)) total += value;
    }
    return total;
  }

 private:
  std::vector<int> m_fds;
  std::string m_error;
};

}  // namespace

int main() {
  CurrentConfig().DeriveWireKey();  // the default shared secret, as the agent's
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("kestavo-e2e-bench-" + std::to_string(getpid()));
  for (const char* d : {"prog", "run", "reg", "sess"}) std::filesystem::create_directories(root / d);
  const std::string run = (root / "run").string();
  setenv("KESTAVO_RUNTIME_DIR", run.c_str(), 1);  // where the agent's state-file event is

  std::printf("Kestavo end-to-end benchmark (driver and appliance in this process, agent as a process)\n");
  const double crypto = BestOf(3, CryptoSendCeiling, run);
  std::printf("(b) crypto+send ceiling:    %10.0f DES-CBC + sendto per second (one thread)\n", crypto);
  std::fflush(stdout);

  const uint16_t port = FreePort();
  const std::string prog = (root / "prog").string();
  std::filesystem::copy_file(ZRKESTAVOS_PATH, prog + "/zrkestavos");
  std::filesystem::copy_file(ZRLOGGER_PATH, prog + "/libZRLogger.so");
  {
    KestavoConfigXML config(prog + "/KestavoConfig.xml");
    config.m_IP = "127.0.0.2";
    config.m_BindIP = "127.0.0.1";
    config.m_Port = port;
    config.m_Timeout = 3;
    config.m_Retries = 2;
    config.m_bVerbose = false;
    config.Save();
  }
  const uint64_t latency_endpoints = static_cast<uint64_t>(10'000 * kLatencySeconds);
  Appliance appliance(port, std::max(kWarmUpEndpoints + kMeasuredEndpoints, latency_endpoints));
  Driver driver(run + "/zrkestavod");
  auto agent = platform::StartChildProcess(
      {prog + "/zrkestavos", "-debug"},
      {"KESTAVO_RUNTIME_DIR=" + run, "KESTAVO_REGISTRY_DIR=" + (root / "reg").string(),
       "KESTAVO_SESSIONS_DIR=" + (root / "sess").string()},
      (root / "agent.out").string());
  if (agent == nullptr) Die("starting the agent");
  driver.Accept(10000);

  // Warm-up: the pool's segments, the address table and the caches are made.
  uint64_t next = 0;
  appliance.Begin(next);
  driver.Serve(next, kWarmUpEndpoints, 0, 0, appliance.Stamps());
  appliance.WaitForArrivals(2 * kWarmUpEndpoints, 30000);
  next += kWarmUpEndpoints;
  usleep(300'000);
  const long rss_before = ResidentKb(agent->Pid());
  const std::string agent_log = prog + "/ZRKestavo.log";
  constexpr const char* kPoolEmpty = "could not allocate send data";
  const uint64_t pool_empty_before = LogLinesWith(agent_log, kPoolEmpty);
  ConnMgrStats counters_before{};
  const bool have_before = AgentCounters(prog, &counters_before);

  // (c) and (e): one million notifications as fast as the agent takes them, in two
  // halves so the memory is seen half way as well.
  appliance.Begin(0);
  const long drops_before = UdpReceiveBufferDrops();
  SyscallCounter syscalls(agent->Pid());
  const uint64_t syscalls_before = syscalls.Count();
  const int64_t start = NowNs();
  driver.Serve(next, kMeasuredEndpoints / 2, 0, 0, appliance.Stamps());
  const long rss_half = ResidentKb(agent->Pid());
  driver.Serve(next + kMeasuredEndpoints / 2, kMeasuredEndpoints / 2, 0, 0, appliance.Stamps());
  const bool all = appliance.WaitForArrivals(2 * kMeasuredEndpoints, 10000);
  const uint64_t syscalls_made = syscalls.Count() - syscalls_before;
  const double seconds = static_cast<double>(appliance.LastArrival() - start) / 1e9;
  const uint64_t arrived = appliance.Arrived();
  next += kMeasuredEndpoints;
  usleep(300'000);
  const long rss_after = ResidentKb(agent->Pid());
  const double sustained = static_cast<double>(arrived) / seconds;
  const long drops = UdpReceiveBufferDrops() - drops_before;
  const double expected = static_cast<double>(2 * kMeasuredEndpoints);
  std::printf("(c) agent sustained:        %10.0f notifications per second; (c)/(b) = %.3f\n", sustained,
              sustained / crypto);
  std::printf("    arrived %.2f%% (%llu of %.0f%s)\n", 100.0 * static_cast<double>(arrived) / expected,
              static_cast<unsigned long long>(arrived), expected, all ? "" : ", some lost");
  if (syscalls.Error().empty()) {
    std::printf("    system calls per notification: %.2f (%llu on %zu agent threads)\n",
                static_cast<double>(syscalls_made) / expected, static_cast<unsigned long long>(syscalls_made),
                syscalls.Threads());
  } else {
    std::printf("    system calls per notification: not counted (%s)\n", syscalls.Error().c_str());
  }
  std::printf("    UDP datagrams the system dropped for full receive buffers meanwhile: %ld\n", drops);
  std::fflush(stdout);

  // Retransmissions and deletions run on the agent's time-out: wait until nothing is
  // outstanding (at most the time-out times the tries, with a margin).
  ConnMgrStats counters_after{};
  for (int i = 0; i < 30 && AgentCounters(prog, &counters_after) && counters_after.waiting_for_response != 0; ++i) {
    usleep(500'000);
  }
  const uint64_t pool_empty = LogLinesWith(agent_log, kPoolEmpty) - pool_empty_before;
  const double opens = static_cast<double>(kMeasuredEndpoints);
  const uint32_t deleted = counters_after.deleted_no_response - counters_before.deleted_no_response;
  std::printf("    sent again %.2f%% (%llu), deleted unanswered %.2f%% (%u) of the opens; records dropped for an empty "
              "pool: %llu, for a full send queue: %u%s\n",
              100.0 * static_cast<double>(appliance.Resent()) / opens,
              static_cast<unsigned long long>(appliance.Resent()), 100.0 * deleted / opens, deleted,
              static_cast<unsigned long long>(pool_empty),
              counters_after.queue_overflows - counters_before.queue_overflows,
              have_before ? "" : " (no counters before the run)");
  std::fflush(stdout);

  // (d) latency at offered loads; the stamps are indexed from the run's first endpoint.
  for (double rate : {1000.0, 10000.0}) {
    const uint64_t endpoints = static_cast<uint64_t>(rate * kLatencySeconds / 2);
    for (auto& s : appliance.Stamps()) s.store(0, std::memory_order_relaxed);
    appliance.Begin(next);
    driver.Serve(next, endpoints, rate, next, appliance.Stamps());
    appliance.WaitForArrivals(2 * endpoints, 10000);
    const std::vector<int64_t> lat = appliance.Latencies();
    std::printf("(d) latency at %5.0f/s:      p50 %7.1f us   p99 %7.1f us   p99.9 %7.1f us   (%zu samples)\n", rate,
                Percentile(lat, 0.50), Percentile(lat, 0.99), Percentile(lat, 0.999), lat.size());
    std::fflush(stdout);
    next += endpoints;
  }

  std::printf("(e) agent resident memory:  %ld kB after warm-up, %ld kB half way, %ld kB after one million more "
              "notifications (%+ld kB)\n",
              rss_before, rss_half, rss_after, rss_after - rss_before);
  PrintAgentCounters(run, prog);
  std::printf("    agent log: %llu lines in all\n", static_cast<unsigned long long>(LogLinesWith(agent_log, "")));

  int code = 0;
  (void)agent->SendStop(platform::kStopInterrupt);
  if (!agent->Wait(30000, &code)) std::printf("agent did not stop in time\n");
  std::filesystem::remove_all(root);
  return 0;
}
