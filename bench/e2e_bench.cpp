// End-to-end throughput and latency of the agent: this one program plays the snoop
// driver (the SOCK_SEQPACKET channel) and the appliance (a UDP socket on 127.0.0.2 that
// acknowledges every open), and runs a real zrkestavos between them in a temporary
// program folder with VERBOSE off. Each record's endpoint carries its sequence number
// (local port = low 16 bits, destination port = high 16 bits), so the appliance finds
// the CLOCK_MONOTONIC time at which its completion was sent. A completion carries as many
// records as the agent's request asks for and are due, as the driver's do.
//
// Prints: (b) the crypto+send ceiling, (c) the agent's sustained notifications per second
// and (c)/(b), with the shares of notifications that arrived, were sent again or deleted,
// the records dropped for an empty pool and the agent's system calls per notification,
// all from one run; (d) completion-to-arrival latency at 1,000 and 10,000 records/s;
// (e) the agent's resident memory before and after one million notifications. Each phase
// waits, within a stated time-out, for the one before to arrive; the appliance socket's
// drops are printed.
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
#include "agent/messaging/ProtocolParser.h"
#include "agent/messaging/Wire.h"
#include "bench/bench_support.h"
#include "config/KestavoConfig.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "platform/udp_socket.h"

namespace {

using bench::NowNs;

constexpr uint32_t kLocalIp = 0x0A000005;   // 10.0.0.5
constexpr uint32_t kRemoteIp = 0xC0000207;  // 192.0.2.7
constexpr uint64_t kWarmUpEndpoints = 100'000;     // 200,000 notifications: pool segments made, table full
constexpr uint64_t kMeasuredEndpoints = 500'000;   // one million notifications
constexpr double kLatencySeconds = 3.0;

void SleepUntilNs(int64_t when) {
  timespec ts{static_cast<time_t>(when / 1'000'000'000), static_cast<long>(when % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "e2e_bench: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// The record for endpoint `seq`: an open or its cleanup.
SnoopRecord RecordOf(uint64_t seq, bool cleanup) {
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
  return r;
}

// Adds the `index`th record of a completion (status first) in its 256-byte slot: every
// slot but the last is whole, so the records are told apart by the length alone, and a
// completion of one record is the status and that record.
void AppendRecord(std::vector<uint8_t>& packet, size_t index, const SnoopRecord& r) {
  const size_t at = 4 + index * kSnoopRecordBufferSize;
  packet.resize(at + kSnoopRecordBufferSize, 0);
  packet.resize(at + EncodeSnoopRecord(r, packet.data() + at));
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

  // Sends the opens and cleanups of endpoints first..first+count, each no earlier than its
  // turn at `rate` records per second (0: as soon as asked). A completion carries as many
  // records as the request asks for and are due (at least one; it never waits for more).
  // Each completion's send time goes into stamps[2*(seq-base) + cleanup] of its records.
  void Serve(uint64_t first, uint64_t count, double rate, uint64_t base, std::vector<std::atomic<int64_t>>& stamps) {
    const int64_t start = NowNs();
    const auto due = [&](uint64_t i) { return start + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate); };
    std::vector<uint8_t> packet;
    for (uint64_t i = 0; i < 2 * count;) {
      uint8_t request[16];
      ssize_t n = recv(m_agent, request, sizeof(request), 0);
      if (n != 8) Die("driver request");
      const uint32_t output = static_cast<uint32_t>(request[4]) | static_cast<uint32_t>(request[5]) << 8 |
                              static_cast<uint32_t>(request[6]) << 16 | static_cast<uint32_t>(request[7]) << 24;
      const uint64_t asked = std::max<uint64_t>(1, output / kSnoopRecordBufferSize);
      m_mostAsked = std::max(m_mostAsked, asked);
      if (rate > 0) SleepUntilNs(due(i));
      uint64_t records = 1;
      while (records < asked && i + records < 2 * count && (rate <= 0 || due(i + records) <= NowNs())) ++records;
      packet.assign(4, 0);
      for (uint64_t k = 0; k < records; ++k) AppendRecord(packet, k, RecordOf(first + (i + k) / 2, (i + k) % 2 == 1));
      const int64_t now = NowNs();
      for (uint64_t k = 0; k < records; ++k) {
        stamps[2 * (first + (i + k) / 2 - base) + (i + k) % 2].store(now, std::memory_order_release);
      }
      if (send(m_agent, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
        Die("driver completion");
      }
      i += records;
      ++m_completions;
    }
  }
  // The most records a request asked for, and the completions sent.
  uint64_t MostAsked() const { return m_mostAsked; }
  uint64_t Completions() const { return m_completions; }

 private:
  int m_listen = -1;
  int m_agent = -1;
  uint64_t m_mostAsked = 0;
  uint64_t m_completions = 0;
};

// ---- The appliance side ---------------------------------------------------------------

class Appliance {
 public:
  Appliance(uint16_t port, uint64_t slots) : m_stamps(2 * slots) {
    if (m_socket.Bind("127.0.0.2", port) != 0) Die("appliance socket");
    (void)m_socket.SetReceiveBufferSize(16u << 20);
    if (m_socket.EnableDropCount() != 0) std::printf("    (the appliance socket's drops are not counted)\n");
    m_receiver = std::thread([this] { Receive(); });
    m_thread = std::thread([this] { Run(); });
  }
  ~Appliance() {
    m_stop.store(true);
    m_receiver.join();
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
  // Datagrams the appliance socket dropped (its receive buffer full) since it opened.
  uint64_t Dropped() const { return m_dropped.load(); }

 private:
  struct Datagram {
    int64_t arrival;
    std::string from;
    uint16_t port;
    std::vector<uint8_t> bytes;
  };

  // Only takes datagrams off the socket, stamped on arrival: decrypting and answering
  // them in the same thread falls behind the agent and the socket's buffer overflows.
  void Receive() {
    uint8_t buffer[2048];
    (void)m_socket.SetReceiveTimeout(100);  // one system call a datagram; the stop flag seen
    while (!m_stop.load()) {
      Datagram d;
      size_t size = 0;
      if (m_socket.ReceiveFrom(buffer, sizeof(buffer), &size, &d.from, &d.port) != 0) continue;
      d.arrival = NowNs();
      d.bytes.assign(buffer, buffer + size);
      m_dropped.store(m_socket.DroppedDatagrams());
      std::lock_guard<std::mutex> hold(m_inboxLock);
      m_inbox.push_back(std::move(d));
    }
  }

  void Run() {
    std::vector<Datagram> batch;
    while (!m_stop.load()) {
      {
        std::lock_guard<std::mutex> hold(m_inboxLock);
        batch.swap(m_inbox);
      }
      if (batch.empty()) {
        usleep(1000);  // answers may wait a millisecond: arrivals are stamped already
        continue;
      }
      for (const Datagram& d : batch) Handle(d);
      batch.clear();
    }
  }

  void Handle(const Datagram& d) {
    CKestavoProtocolParser p;
    if (p.Parse(d.bytes.data(), d.bytes.size(), "") != 0 || !p.HasValue(TLV_PROT_OP) || !p.HasValue(TLV_PORT)) return;
    const uint64_t seq = uint64_t{p.HasValue(TLV_DEST_PORT) ? p.m_DestPort : 0u} << 16 | p.m_Port;
    const bool close = p.m_Op == OP_CLOSE;
    if (!close) Acknowledge(p, d.from, d.port);
    std::lock_guard<std::mutex> hold(m_lock);
    if (seq < m_base || 2 * (seq - m_base) + 1 >= m_stamps.size()) return;
    // Taken once: a retransmission of the same notification is not a second sample.
    const int64_t sent = m_stamps[2 * (seq - m_base) + (close ? 1 : 0)].exchange(0, std::memory_order_acq_rel);
    if (sent == 0) {
      ++m_resent;
      return;
    }
    m_latencies.push_back(d.arrival - sent);
    ++m_arrived;
    m_lastArrival = std::max(m_lastArrival, d.arrival);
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
  std::atomic<uint64_t> m_dropped{0};
  std::mutex m_lock;  // guards the measurement below
  uint64_t m_base = 0;
  uint64_t m_arrived = 0;
  uint64_t m_resent = 0;
  int64_t m_lastArrival = 0;
  std::vector<int64_t> m_latencies;
  std::mutex m_inboxLock;
  std::vector<Datagram> m_inbox;  // received, not yet handled
  std::thread m_receiver;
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

// Everything the phases share.
struct Setup {
  std::string run, prog, agent_log;
  Appliance& appliance;
  Driver& driver;
  platform::ChildProcess& agent;
  uint64_t next = 0;  // the first endpoint no phase has used
};

// The figures of the throughput phase.
struct Throughput {
  double per_second = 0;
  uint64_t arrived = 0;
  long rss_before = 0, rss_half = 0, rss_after = 0;
};

constexpr double kArrivalTimeoutS = 15;  // notifications of a phase still on their way
// Retransmissions and deletions run on the agent's time-out (3 s, two tries): with a margin.
constexpr double kAnswersTimeoutS = 15;

// Waits until the appliance has taken `count` notifications of the current measurement.
bool WaitForArrivals(const char* phase, Appliance& appliance, uint64_t count) {
  return bench::WaitForPhase(phase, kArrivalTimeoutS, [&] { return appliance.Arrived() >= count; });
}

// The pool's segments, the address table and the caches are made.
void WarmUp(Setup& s) {
  s.appliance.Begin(s.next);
  s.driver.Serve(s.next, kWarmUpEndpoints, 0, 0, s.appliance.Stamps());
  WaitForArrivals("warm-up", s.appliance, 2 * kWarmUpEndpoints);
  s.next += kWarmUpEndpoints;
  std::printf("    the agent's read requests ask for up to %llu records; %.2f records per completion\n",
              static_cast<unsigned long long>(s.driver.MostAsked()),
              2.0 * kWarmUpEndpoints / static_cast<double>(s.driver.Completions()));
}

// (c) and (e): one million notifications as fast as the agent takes them, in two halves so
// the memory is seen half way as well; then every answer, retransmission and deletion.
Throughput SustainedRate(Setup& s, double crypto) {
  Throughput t;
  usleep(300'000);
  t.rss_before = ResidentKb(s.agent.Pid());
  const uint64_t pool_empty_before = bench::LogLinesWith(s.agent_log, bench::kPoolEmptyLine);
  ConnMgrStats counters_before{};
  const bool have_before = bench::AgentCounters(s.prog, &counters_before);
  const uint64_t dropped_before = s.appliance.Dropped();

  s.appliance.Begin(0);
  const uint64_t completions_before = s.driver.Completions();
  SyscallCounter syscalls(s.agent.Pid());
  const uint64_t syscalls_before = syscalls.Count();
  const int64_t start = NowNs();
  s.driver.Serve(s.next, kMeasuredEndpoints / 2, 0, 0, s.appliance.Stamps());
  t.rss_half = ResidentKb(s.agent.Pid());
  s.driver.Serve(s.next + kMeasuredEndpoints / 2, kMeasuredEndpoints / 2, 0, 0, s.appliance.Stamps());
  const uint64_t expected = 2 * kMeasuredEndpoints;
  const bool all = WaitForArrivals("throughput", s.appliance, expected);
  const uint64_t syscalls_made = syscalls.Count() - syscalls_before;
  const double seconds = static_cast<double>(s.appliance.LastArrival() - start) / 1e9;
  t.arrived = s.appliance.Arrived();
  s.next += kMeasuredEndpoints;
  t.per_second = static_cast<double>(t.arrived) / seconds;
  std::printf("(c) agent sustained:        %10.0f notifications per second; (c)/(b) = %.3f\n", t.per_second,
              t.per_second / crypto);
  std::printf("    arrived %.2f%% (%llu of %llu%s); %.2f records per driver completion\n",
              100.0 * static_cast<double>(t.arrived) / expected, static_cast<unsigned long long>(t.arrived),
              static_cast<unsigned long long>(expected), all ? "" : ", some lost",
              static_cast<double>(expected) / static_cast<double>(s.driver.Completions() - completions_before));
  if (syscalls.Error().empty()) {
    std::printf("    system calls per notification: %.2f (%llu on %zu agent threads)\n",
                static_cast<double>(syscalls_made) / static_cast<double>(expected),
                static_cast<unsigned long long>(syscalls_made), syscalls.Threads());
  } else {
    std::printf("    system calls per notification: not counted (%s)\n", syscalls.Error().c_str());
  }
  std::fflush(stdout);

  ConnMgrStats counters_after{};
  bench::WaitForPhase("throughput's answers", kAnswersTimeoutS, [&] {
    return bench::AgentCounters(s.prog, &counters_after) && counters_after.waiting_for_response == 0;
  });
  t.rss_after = ResidentKb(s.agent.Pid());
  const uint64_t pool_empty = bench::LogLinesWith(s.agent_log, bench::kPoolEmptyLine) - pool_empty_before;
  const double opens = static_cast<double>(kMeasuredEndpoints);
  const uint32_t deleted = counters_after.deleted_no_response - counters_before.deleted_no_response;
  std::printf("    sent again %.2f%% (%llu), deleted unanswered %.2f%% (%u) of the opens; records dropped for an empty "
              "pool: %llu, for a full send queue: %u%s; datagrams the appliance socket dropped: %llu\n",
              100.0 * static_cast<double>(s.appliance.Resent()) / opens,
              static_cast<unsigned long long>(s.appliance.Resent()), 100.0 * deleted / opens, deleted,
              static_cast<unsigned long long>(pool_empty),
              counters_after.queue_overflows - counters_before.queue_overflows,
              have_before ? "" : " (no counters before the run)",
              static_cast<unsigned long long>(s.appliance.Dropped() - dropped_before));
  std::fflush(stdout);
  return t;
}

// (d) completion-to-arrival latency at an offered load; the stamps are indexed from the
// phase's first endpoint.
void Latency(Setup& s, double rate) {
  const uint64_t endpoints = static_cast<uint64_t>(rate * kLatencySeconds / 2);
  for (auto& stamp : s.appliance.Stamps()) stamp.store(0, std::memory_order_relaxed);
  const uint64_t dropped_before = s.appliance.Dropped();
  s.appliance.Begin(s.next);
  s.driver.Serve(s.next, endpoints, rate, s.next, s.appliance.Stamps());
  const std::string phase = "latency at " + std::to_string(static_cast<int>(rate)) + "/s";
  WaitForArrivals(phase.c_str(), s.appliance, 2 * endpoints);
  const std::vector<int64_t> lat = s.appliance.Latencies();
  std::printf("(d) latency at %5.0f/s:      p50 %7.1f us   p99 %7.1f us   p99.9 %7.1f us   (%zu of %llu arrived, "
              "%llu dropped by the appliance socket)\n",
              rate, Percentile(lat, 0.50), Percentile(lat, 0.99), Percentile(lat, 0.999), lat.size(),
              static_cast<unsigned long long>(2 * endpoints),
              static_cast<unsigned long long>(s.appliance.Dropped() - dropped_before));
  std::fflush(stdout);
  s.next += endpoints;
}

void PrintAgentCounters(const Setup& s) {
  ConnMgrStats c{};
  if (!bench::AgentCounters(s.prog, &c)) return;
  std::printf("    agent counters: sent %u, open %u, close %u, responses %u, waiting %u, deleted %u, "
              "queue overflows %u (runtime %s)\n",
              c.notifications_sent, c.open_requests, c.close_requests, c.responses_received, c.waiting_for_response,
              c.deleted_no_response, c.queue_overflows, s.run.c_str());
}

void WriteAgentConfig(const std::string& prog, uint16_t port) {
  KestavoConfigXML config(prog + "/KestavoConfig.xml");
  config.m_IP = "127.0.0.2";
  config.m_BindIP = "127.0.0.1";
  config.m_Port = port;
  config.m_Timeout = 3;
  config.m_Retries = 2;
  config.m_bVerbose = false;
  config.Save();
}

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
  WriteAgentConfig(prog, port);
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

  Setup s{run, prog, prog + "/ZRKestavo.log", appliance, driver, *agent};
  WarmUp(s);
  const Throughput t = SustainedRate(s, crypto);
  for (double rate : {1000.0, 10000.0}) Latency(s, rate);
  std::printf("(e) agent resident memory:  %ld kB after warm-up, %ld kB half way, %ld kB after one million more "
              "notifications (%+ld kB)\n",
              t.rss_before, t.rss_half, t.rss_after, t.rss_after - t.rss_before);
  PrintAgentCounters(s);
  std::printf("    agent log: %llu lines in all; the appliance socket dropped %llu datagrams in all\n",
              static_cast<unsigned long long>(bench::LogLinesWith(s.agent_log, "")),
              static_cast<unsigned long long>(appliance.Dropped()));

  int code = 0;
  (void)agent->SendStop(platform::kStopInterrupt);
  if (!agent->Wait(30000, &code)) std::printf("agent did not stop in time\n");
  std::filesystem::remove_all(root);
  return 0;
}
