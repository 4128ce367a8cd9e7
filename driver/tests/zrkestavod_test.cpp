// zrkestavod with its eBPF hooks on a cgroup of the test's own: real sockets of real
// processes, and the records the agent would read for them.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "driver/tests/DriverHarness.h"

namespace {

using drivertest::CgroupChild;
using drivertest::Describe;
using drivertest::Driver;
using drivertest::OfProcess;
using drivertest::TestCgroup;
using drivertest::V4;
using drivertest::V6;

std::vector<std::string> Described(const std::vector<SnoopRecord>& records) {
  std::vector<std::string> out;
  for (const SnoopRecord& r : records) out.push_back(Describe(r));
  return out;
}

// --- sockets, in the children ------------------------------------------------------------

template <typename Address>
bool Bind(int fd, const Address& a) {
  return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}
template <typename Address>
bool Connect(int fd, const Address& a) {
  return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
}
template <typename Address>
bool SendTo(int fd, const Address& a) {
  return sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 1;
}

uint16_t LocalPort(int fd) {
  sockaddr_storage a{};
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A TCP listener on `ip` with a port the kernel chooses.
int Listener(const char* ip) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (!Bind(fd, V4(ip, 0)) || listen(fd, 128) != 0) _exit(121);
  return fd;
}

// A TCP client from `from` (the port chosen at connect) to the listener.
int Client(const char* from, const char* to, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
  if (!Bind(fd, V4(from, 0)) || !Connect(fd, V4(to, port))) _exit(122);
  return fd;
}

std::string ReadProc(const char* name) { return drivertest::ReadText(std::string("/proc/self/") + name); }

// The number after `name` in the status line ("pairs taken out 12,").
size_t StatusCount(const std::string& status, const std::string& name) {
  const size_t at = status.find(name + " ");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 1));
}

// --- the tests ----------------------------------------------------------------------------

TEST(Zrkestavod, TcpListenerAndClientOpenAndCleanUpWithTheirOwnerAndSession) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  CgroupChild child(cgroup, [](CgroupChild& self) {
    // A log-in: setting the login uid starts a new audit session.
    int fd = open("/proc/self/loginuid", O_WRONLY);
    self.Report("new_session", fd >= 0 && write(fd, "4242", 4) == 4 ? 1 : 0);
    if (fd >= 0) close(fd);
    self.Report("session", std::stoll(ReadProc("sessionid")));
    // The effective uid is the owner, not the real one.
    if (setresuid(0, 65534, 0) != 0) _exit(123);
    int listener = Listener("127.0.0.5");
    int client = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
    int accepted = accept(listener, nullptr, nullptr);
    self.Report("listener", LocalPort(listener));
    self.Report("client", LocalPort(client));
    // The opens are read before the closes: an open closed while still queued is taken
    // out of the queue with its cleanup.
    self.AwaitTurn();
    close(accepted);
    close(client);
    close(listener);
  });
  ASSERT_TRUE(child.ReadUntil("client"));
  auto records = driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 2; });
  child.Tell();
  child.Finish();
  const uint16_t listener = static_cast<uint16_t>(child.Value("listener"));
  const uint16_t client = static_cast<uint16_t>(child.Value("client"));
  const long long session = child.Value("session");

  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 2; })) records.push_back(r);
  records = OfProcess(records, child.Pid());
  const std::string l = "127.0.0.5:" + std::to_string(listener), c = "127.0.0.6:" + std::to_string(client);
  EXPECT_EQ(Described(records), (std::vector<std::string>{"open tcp " + l + " -> 0.0.0.0:0",
                                                          "open tcp " + c + " -> " + l, "cleanup tcp " + c,
                                                          "cleanup tcp " + l}));
  ASSERT_EQ(records.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(records[i].protocol, SNOOP_PROTOCOL_TCP);
    EXPECT_EQ(records[i].owner_sid.Text(), "S-1-22-1-65534");
    EXPECT_EQ(records[i].session_id, session == 4294967295 ? 0u : static_cast<uint32_t>(session));
    EXPECT_NE(records[i].file_object, 0u);
  }
  EXPECT_EQ(records[2].file_object, records[1].file_object);
  EXPECT_EQ(records[3].file_object, records[0].file_object);
  EXPECT_NE(records[0].file_object, records[1].file_object);
  EXPECT_EQ(driver.Stop(), 0);
  if (child.Value("new_session") != 1) GTEST_SKIP() << "the kernel has no audit sessions: the session was not checked";
  EXPECT_NE(session, 4294967295);
}

TEST(Zrkestavod, UdpConnectedUnconnectedAndBoundSockets) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  CgroupChild child(cgroup, [](CgroupChild& self) {
    int connected = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Connect(connected, V4("127.0.0.7", 9)) || send(connected, "x", 1, 0) != 1) _exit(121);
    int unconnected = socket(AF_INET, SOCK_DGRAM, 0);
    if (!SendTo(unconnected, V4("127.0.0.8", 9)) || !SendTo(unconnected, V4("127.0.0.9", 9))) _exit(122);
    int bound = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Bind(bound, V4("0.0.0.0", 0))) _exit(123);
    int silent = socket(AF_INET, SOCK_DGRAM, 0);  // connected, never sends: no traffic, no record
    if (!Connect(silent, V4("127.0.0.10", 9))) _exit(124);
    // Connected elsewhere after its first datagram: the new peer is reported, under one cookie.
    int moved = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Connect(moved, V4("127.0.0.11", 9)) || send(moved, "x", 1, 0) != 1) _exit(125);
    self.Report("connected", LocalPort(connected));
    self.Report("unconnected", LocalPort(unconnected));
    self.Report("bound", LocalPort(bound));
    self.Report("silent", LocalPort(silent));
    self.Report("moved", LocalPort(moved));
    self.AwaitTurn();  // its first open was read: a cleanup now cannot take it out of the queue
    int refused = 0;  // the first peer's port unreachable, taken before the socket moves on
    socklen_t length = sizeof(refused);
    getsockopt(moved, SOL_SOCKET, SO_ERROR, &refused, &length);
    if (!Connect(moved, V4("127.0.0.12", 9)) || send(moved, "x", 1, 0) != 1) _exit(126);
    self.Report("moved_again", 1);
    self.AwaitTurn();
    for (int fd : {connected, unconnected, bound, silent, moved}) close(fd);
  });
  ASSERT_TRUE(child.ReadUntil("moved"));
  // Cleanups carry no process: the records are sorted out once all are read.
  auto records = driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 4; });
  child.Tell();
  ASSERT_TRUE(child.ReadUntil("moved_again"));
  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 2; })) records.push_back(r);
  child.Tell();
  child.Finish();
  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 5; })) records.push_back(r);
  records = OfProcess(records, child.Pid());
  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };
  EXPECT_EQ(Described(records),
            (std::vector<std::string>{
                "open udp 127.0.0.1:" + port("connected") + " -> 127.0.0.7:9",
                // Unconnected: it receives from anyone, wherever it sends.
                "open udp 0.0.0.0:" + port("unconnected") + " -> 0.0.0.0:0",
                "open udp 0.0.0.0:" + port("bound") + " -> 0.0.0.0:0",
                "open udp 127.0.0.1:" + port("moved") + " -> 127.0.0.11:9",
                "cleanup udp 127.0.0.1:" + port("moved"),
                "open udp 127.0.0.1:" + port("moved") + " -> 127.0.0.12:9",
                "cleanup udp 127.0.0.1:" + port("connected"),
                "cleanup udp 0.0.0.0:" + port("unconnected"),
                "cleanup udp 0.0.0.0:" + port("bound"),
                "cleanup udp 127.0.0.1:" + port("moved"),
            }))
      << driver.Output();
  if (records.size() == 10) {
    EXPECT_EQ(records[3].file_object, records[5].file_object);
    EXPECT_EQ(records[4].file_object, records[5].file_object);
  }
  for (const SnoopRecord& r : records) {
    EXPECT_EQ(r.protocol, SNOOP_PROTOCOL_UDP);
    if (r.kind == SNOOP_OPEN_ADDRESS) {
      EXPECT_EQ(r.owner_sid.Text(), "S-1-5-18");
    }
  }
}

TEST(Zrkestavod, Ipv4MappedEndpointsAreReportedAsIpv4AndIpv6IsOnlyCounted) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  CgroupChild child(cgroup, [](CgroupChild& self) {
    int listener = Listener("127.0.0.5");
    int mapped = socket(AF_INET6, SOCK_STREAM, 0);
    if (!Connect(mapped, V6("::ffff:127.0.0.5", LocalPort(listener)))) _exit(121);
    int mapped_udp = socket(AF_INET6, SOCK_DGRAM, 0);
    if (!SendTo(mapped_udp, V6("::ffff:127.0.0.7", 9))) _exit(122);
    int dual = socket(AF_INET6, SOCK_STREAM, 0);  // [::]: takes IPv4 too
    if (!Bind(dual, V6("::", 0)) || listen(dual, 1) != 0) _exit(123);
    self.Report("listener", LocalPort(listener));
    self.Report("mapped", LocalPort(mapped));
    self.Report("mapped_udp", LocalPort(mapped_udp));
    self.Report("dual", LocalPort(dual));
    // [::] v6-only takes no IPv4: it is IPv6, counted and not carried.
    int v6_only = socket(AF_INET6, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(v6_only, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (!Bind(v6_only, V6("::", 0)) || listen(v6_only, 1) != 0) _exit(124);
    close(v6_only);
    // Pure IPv6, where the host has it: not carried.
    int v6_listener = socket(AF_INET6, SOCK_STREAM, 0);
    if (Bind(v6_listener, V6("::1", 0)) && listen(v6_listener, 1) == 0) {
      int v6 = socket(AF_INET6, SOCK_STREAM, 0);
      self.Report("v6", Connect(v6, V6("::1", LocalPort(v6_listener))) ? 1 : 0);
      close(v6);
    }
    self.Report("ready", 1);
    self.AwaitTurn();
    for (int fd : {listener, mapped, mapped_udp, dual, v6_listener}) close(fd);
  });
  ASSERT_TRUE(child.ReadUntil("ready"));
  auto records = driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 4; });
  child.Tell();
  child.Finish();
  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };
  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 4; })) records.push_back(r);
  records = OfProcess(records, child.Pid());
  const std::string l = "127.0.0.5:" + port("listener");
  EXPECT_EQ(Described(records),
            (std::vector<std::string>{
                "open tcp " + l + " -> 0.0.0.0:0",
                "open tcp 127.0.0.1:" + port("mapped") + " -> " + l,
                "open udp 0.0.0.0:" + port("mapped_udp") + " -> 0.0.0.0:0",  // unconnected, dual-stack
                "open tcp 0.0.0.0:" + port("dual") + " -> 0.0.0.0:0",
                "cleanup tcp " + l,
                "cleanup tcp 127.0.0.1:" + port("mapped"),
                "cleanup udp 0.0.0.0:" + port("mapped_udp"),
                "cleanup tcp 0.0.0.0:" + port("dual"),
            }));
  const std::string status = driver.Status();
  EXPECT_NE(status.find("IPv6 endpoints not carried "), std::string::npos) << status;
  EXPECT_EQ(status.find("IPv6 endpoints not carried 0,"), std::string::npos) << status;
}

TEST(Zrkestavod, SocketsThatExistAtStartAreReportedWithTheirOwnerAndCleanedUp) {
  TestCgroup cgroup;
  if (geteuid() != 0) GTEST_SKIP() << "needs root (eBPF and cgroups)";
  if (!cgroup.WhyNot().empty()) GTEST_SKIP() << cgroup.WhyNot();
  CgroupChild child(cgroup, [](CgroupChild& self) {
    if (setresuid(0, 1234, 0) != 0) _exit(123);
    int listener = Listener("127.0.0.5");
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Connect(udp, V4("127.0.0.7", 9)) || send(udp, "x", 1, 0) != 1) _exit(121);
    self.Report("listener", LocalPort(listener));
    self.Report("udp", LocalPort(udp));
    self.Report("ready", 1);
    self.AwaitTurn();
    close(listener);
    close(udp);
  });
  ASSERT_TRUE(child.ReadUntil("ready"));
  // An older socket of a process outside the cgroup is not reported.
  int outside = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_TRUE(Bind(outside, V4("127.0.0.1", 0)));

  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);
  auto opens = driver.Read([](const auto& rs) { return rs.size() >= 2; });
  const std::string l = "127.0.0.5:" + std::to_string(child.Value("listener"));
  const std::string u = "127.0.0.1:" + std::to_string(child.Value("udp"));
  std::set<std::string> seen;
  for (const SnoopRecord& r : opens) {
    seen.insert(Describe(r));
    EXPECT_EQ(r.process_id, static_cast<uint64_t>(child.Pid()));
    EXPECT_EQ(r.owner_sid.Text(), "S-1-22-1-1234");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"open tcp " + l + " -> 0.0.0.0:0", "open udp " + u + " -> 127.0.0.7:9"}));

  child.Tell();
  child.Finish();
  auto cleanups = driver.Read([](const auto& rs) { return rs.size() >= 2; });
  seen.clear();
  for (const SnoopRecord& r : cleanups) seen.insert(Describe(r));
  EXPECT_EQ(seen, (std::set<std::string>{"cleanup tcp " + l, "cleanup udp " + u}));
  EXPECT_TRUE(driver.ReadAll(500).empty());
  close(outside);
}

// Short connections from several processes at once: every open and every cleanup
// arrives, once, except for the pairs of sockets that closed while their open still
// waited in the queue, which are taken out together (and counted).
TEST(Zrkestavod, TenThousandShortConnectionsFromSeveralProcessesArriveOnceEach) {
  constexpr int kProcesses = 4, kEach = 2500;
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  int listener = Listener("127.0.0.5");
  const uint16_t port = LocalPort(listener);
  std::vector<std::unique_ptr<CgroupChild>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<CgroupChild>(cgroup, [port](CgroupChild&) {
      for (int i = 0; i < kEach; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        linger hard{1, 0};  // no TIME_WAIT: 10,000 ports would run out
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        if (!Connect(fd, V4("127.0.0.5", port))) _exit(121);
        close(fd);
      }
    }));
  }
  // The listener accepts and drops as the clients come, until it is shut down.
  std::thread acceptor([&] {
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) close(fd);
  });
  std::map<uint64_t, std::pair<int, int>> per_socket;  // opens, cleanups
  size_t records_read = 0;
  driver.Read([&](const std::vector<SnoopRecord>& rs) {
    for (; records_read < rs.size(); ++records_read) {
      const SnoopRecord& r = rs[records_read];
      auto& [opens, cleanups] = per_socket[r.file_object];
      (r.kind == SNOOP_OPEN_ADDRESS ? opens : cleanups) += 1;
    }
    return false;  // until none comes: pairs taken out make the count unknown
  }, 3000);
  for (auto& child : children) child->Finish();
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  close(listener);

  size_t whole = 0;
  for (const auto& [cookie, counts] : per_socket) {
    EXPECT_EQ(counts, std::make_pair(1, 1)) << "socket " << cookie;
    whole += counts == std::make_pair(1, 1) ? 1 : 0;
  }
  const std::string status = driver.Status();
  EXPECT_EQ(whole + StatusCount(status, "pairs taken out"), static_cast<size_t>(kProcesses * kEach)) << status;
  EXPECT_NE(status.find("ring buffer drops 0,"), std::string::npos) << status;
  EXPECT_NE(status.find("queue overflows 0,"), std::string::npos) << status;
}

// A queue too small for a burst loses events: they are counted and logged once, the agent
// is told, and the snapshot that follows reports the sockets that exist and cleans up
// the ones told that are gone.
TEST(Zrkestavod, LossesAreCountedAndTheSnapshotPutsTheTableRight) {
  constexpr int kKept = 100;
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup, {"--queue", "64"});  // 16 records per account

  CgroupChild child(cgroup, [](CgroupChild& self) {
    std::vector<int> kept;
    for (int i = 0; i < kKept; ++i) {
      kept.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      if (!Bind(kept.back(), V4("127.0.0.5", 0))) _exit(121);
      self.Report("kept" + std::to_string(i), LocalPort(kept.back()));
    }
    self.Report("ready", 1);
    self.AwaitTurn();
    for (int fd : kept) close(fd);
  });
  ASSERT_TRUE(child.ReadUntil("ready"));
  std::vector<SnoopRecord> records = driver.ReadAll();
  child.Tell();
  child.Finish();
  for (const SnoopRecord& r : driver.ReadAll()) records.push_back(r);

  std::map<uint64_t, std::vector<uint32_t>> kinds;  // per socket, in order
  std::set<uint16_t> opened_ports;
  for (const SnoopRecord& r : records) {
    kinds[r.file_object].push_back(r.kind);
    if (r.kind == SNOOP_OPEN_ADDRESS) opened_ports.insert(r.local_port);
  }
  EXPECT_EQ(kinds.size(), static_cast<size_t>(kKept));
  for (const auto& [cookie, k] : kinds) {
    EXPECT_EQ(k, (std::vector<uint32_t>{SNOOP_OPEN_ADDRESS, SNOOP_CLEANUP_ADDRESS})) << "socket " << cookie;
  }
  for (int i = 0; i < kKept; ++i) {
    EXPECT_EQ(opened_ports.count(static_cast<uint16_t>(child.Value("kept" + std::to_string(i)))), 1u) << i;
  }
  const std::string status = driver.Status();
  EXPECT_NE(StatusCount(status, "queue overflows"), 0u) << status;
  EXPECT_GE(StatusCount(status, "snapshots"), 3u) << status;  // at start, after each loss
  const std::string output = driver.Output();
  EXPECT_NE(output.find("events lost: uid 0's share of the queue (16 of 64 records) was full"), std::string::npos)
      << output;
  size_t told = 0;
  for (const SnoopRecord& r : driver.Others()) told += r.kind == SNOOP_EVENTS_LOST && r.lost_events > 0 ? 1 : 0;
  EXPECT_GE(told, 1u) << "the agent is told of the loss";
}

// Two sockets on one local address and port (TCP: SO_REUSEADDR, connected to two
// servers; UDP: SO_REUSEPORT), closed in either order: the agent's entry for the endpoint
// (which any cleanup frees) always ends with the live socket, and is freed when both are
// gone.
TEST(Zrkestavod, TwoSocketsSharingAPortInEitherOrderOfClose) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);
  const int listener_a = Listener("127.0.0.5"), listener_b = Listener("127.0.0.7");
  const uint16_t port_a = LocalPort(listener_a), port_b = LocalPort(listener_b);

  for (const bool tcp : {true, false}) {
    for (const bool later_first : {false, true}) {
      SCOPED_TRACE(std::string(tcp ? "tcp" : "udp") + (later_first ? ", later closes first" : ", earlier closes first"));
      CgroupChild child(cgroup, [&](CgroupChild& self) {
        int one = 1;
        int fds[2];
        uint16_t port = 0;
        for (int i = 0; i < 2; ++i) {
          fds[i] = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
          setsockopt(fds[i], SOL_SOCKET, tcp ? SO_REUSEADDR : SO_REUSEPORT, &one, sizeof(one));
          if (!Bind(fds[i], V4("127.0.0.6", port))) _exit(121);
          port = LocalPort(fds[i]);
          if (tcp && !Connect(fds[i], V4(i == 0 ? "127.0.0.5" : "127.0.0.7", i == 0 ? port_a : port_b))) _exit(122);
          self.Report("opened" + std::to_string(i), 1);
          self.AwaitTurn();  // in this order, for the driver
        }
        self.Report("port", port);
        self.AwaitTurn();
        close(fds[later_first ? 1 : 0]);
        self.Report("first_closed", 1);
        self.AwaitTurn();
        close(fds[later_first ? 0 : 1]);
      });
      std::vector<SnoopRecord> records;
      auto take = [&](size_t count) {
        for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= count; })) records.push_back(r);
      };
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(child.ReadUntil("opened" + std::to_string(i)));
        take(1);
        child.Tell();
      }
      ASSERT_TRUE(child.ReadUntil("port"));
      ASSERT_EQ(records.size(), 2u);
      const uint64_t earlier = records[0].file_object, later = records[1].file_object;
      child.Tell();
      ASSERT_TRUE(child.ReadUntil("first_closed"));
      if (later_first) take(2);
      for (const SnoopRecord& r : driver.ReadAll(300)) records.push_back(r);  // nothing more
      child.Tell();
      child.Finish();
      take(1);
      for (const SnoopRecord& r : driver.ReadAll(300)) records.push_back(r);

      const std::string endpoint = "127.0.0.6:" + std::to_string(child.Value("port"));
      const std::string p = tcp ? "tcp " : "udp ";
      std::vector<std::string> want = {"open " + p + endpoint + " -> " + (tcp ? "127.0.0.5:" + std::to_string(port_a) : "0.0.0.0:0"),
                                       "open " + p + endpoint + " -> " + (tcp ? "127.0.0.7:" + std::to_string(port_b) : "0.0.0.0:0")};
      std::vector<uint64_t> want_sockets = {earlier, later};
      if (later_first) {
        // The later one's cleanup frees the entry: the earlier one is told again.
        want.insert(want.end(), {"cleanup " + p + endpoint, want[0], "cleanup " + p + endpoint});
        want_sockets.insert(want_sockets.end(), {later, earlier, earlier});
      } else {
        // The earlier one's cleanup would free the entry the later one holds: not told.
        want.push_back("cleanup " + p + endpoint);
        want_sockets.push_back(later);
      }
      EXPECT_EQ(Described(records), want);
      std::vector<uint64_t> sockets;
      for (const SnoopRecord& r : records) sockets.push_back(r.file_object);
      EXPECT_EQ(sockets, want_sockets);
    }
  }
  close(listener_a);
  close(listener_b);
  const std::string status = driver.Status();
  EXPECT_EQ(StatusCount(status, "cleanups of earlier holders"), 2u) << status;
  EXPECT_EQ(StatusCount(status, "opens told again"), 2u) << status;
}

// One account floods (sockets as fast as it can, thousands of them open at a time) while
// another makes connections one by one: each of the other account's opens arrives while
// the flood goes on, as the flooding account fills only its share of the queue, and the
// loss is logged once for the flooding account alone.
TEST(Zrkestavod, FloodFromOneAccountWhileAnotherAccountsConnectionsAllArrive) {
  constexpr int kConnections = 100, kWindow = 5000;
  constexpr uint32_t kFlooder = 65534, kOther = 4711;
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup, {"--queue", "4096"});  // 1,024 records per account
  const int listener = Listener("127.0.0.5");
  const uint16_t port = LocalPort(listener);
  std::thread acceptor([&] {
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) close(fd);
  });

  CgroupChild flooder(cgroup, [](CgroupChild& self) {
    rlimit files{kWindow + 64, kWindow + 64};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0 || setresuid(kFlooder, kFlooder, kFlooder) != 0) _exit(121);
    // Bounded: at most 20 s and 2,000,000 sockets; the test ends it sooner.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<int> window(kWindow, -1);
    for (int i = 0; i < 2'000'000 && std::chrono::steady_clock::now() < end; ++i) {
      int& slot = window[i % kWindow];
      if (slot >= 0) close(slot);
      slot = socket(AF_INET, SOCK_DGRAM, 0);
      if (!Bind(slot, V4("127.0.0.9", 0))) _exit(122);
      if (i == 2 * kWindow) self.Report("flooding", 1);
    }
  });
  ASSERT_TRUE(flooder.ReadUntil("flooding"));

  CgroupChild other(cgroup, [port](CgroupChild& self) {
    if (setresuid(kOther, kOther, kOther) != 0) _exit(121);
    for (int i = 0; i < kConnections; ++i) {
      int fd = Client("127.0.0.6", "127.0.0.5", port);
      self.Report("port" + std::to_string(i), LocalPort(fd));
      self.AwaitTurn();  // kept open until its open was read
      close(fd);
    }
  });
  int arrived = 0;
  for (int i = 0; i < kConnections; ++i) {
    const std::string key = "port" + std::to_string(i);
    ASSERT_TRUE(other.ReadUntil(key));
    const uint16_t client = static_cast<uint16_t>(other.Value(key));
    bool seen = false;
    (void)driver.Read(
        [&](const std::vector<SnoopRecord>& rs) {
          seen = seen || (!rs.empty() && rs.back().kind == SNOOP_OPEN_ADDRESS && rs.back().local_port == client &&
                          rs.back().owner_sid.Text() == "S-1-22-1-" + std::to_string(kOther));
          return seen;
        },
        5000);
    arrived += seen ? 1 : 0;
    if (!seen) break;
    other.Tell();
  }
  const std::string status = driver.Status();
  kill(flooder.Pid(), SIGKILL);
  if (arrived != kConnections) other.Tell();  // it waits for the one that did not arrive
  (void)other.Wait();
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  close(listener);
  if (arrived != kConnections && StatusCount(status, "ring buffer drops") != 0) {
    GTEST_SKIP() << "the ring buffer overflowed (the machine was too busy to read it): " << status;
  }
  EXPECT_EQ(arrived, kConnections) << status;
  const std::string output = driver.Output();
  EXPECT_NE(output.find("events lost: uid 65534's share of the queue"), std::string::npos) << output;
  EXPECT_EQ(output.find("uid 4711's share"), std::string::npos) << output;
  size_t loss_lines = 0;
  for (size_t at = 0; (at = output.find("events lost: uid 65534", at)) != std::string::npos; ++at) ++loss_lines;
  EXPECT_EQ(loss_lines, 1u) << "one line per episode:\n" << output;
}

// A process of a regular account without an audit session (a user service, a job started
// by a daemon) is reported with a session of that account: the logind session whose scope
// (a cgroup folder session-N.scope) holds it, else the account's latest session; system
// accounts and nobody keep session 0.
TEST(Zrkestavod, AUserProcessWithoutAuditSessionGetsThatUsersSession) {
  if (drivertest::ReadText("/proc/self/sessionid") != "4294967295") {
    GTEST_SKIP() << "the test runs in an audit session, which its processes would inherit";
  }
  TestCgroup cgroup;
  Driver driver;
  const std::string sessions = ::testing::TempDir() + "kestavo-sessions-" + std::to_string(getpid());
  std::filesystem::create_directories(sessions);
  for (const auto& [name, text] : std::map<std::string, std::string>{
           {"31", "UID=4712\nUSER=u4712\nREALTIME=100\nSTATE=active\n"},
           {"32", "UID=4712\nUSER=u4712\nREALTIME=200\nSTATE=online\n"},
           {"33", "UID=4712\nUSER=u4712\nREALTIME=300\nSTATE=closing\n"},
           {"34", "UID=999\nUSER=sys\nREALTIME=100\n"}}) {
    ASSERT_EQ(platform::WriteFileAtomically(sessions + "/" + name, text, 0644), 0u);
  }
  driver.environment = {"KESTAVO_SESSIONS_DIR=" + sessions};
  START_DRIVER_OR_SKIP(driver, cgroup);
  const std::string scope = cgroup.Path() + "/session-4711.scope";
  ASSERT_EQ(mkdir(scope.c_str(), 0755), 0) << scope;

  const struct {
    const char* name;
    uint32_t uid;
    bool in_scope;
    uint32_t want;
  } cases[] = {
      {"in a session scope of its own", 4711, true, 4711},
      {"outside a session scope: the latest session not being closed", 4712, false, 32},
      {"a system account", 999, false, 0},
      {"nobody in a session scope", 65534, true, 0},
  };
  for (const auto& c : cases) {
    CgroupChild child(cgroup, [&](CgroupChild& self) {
      if (c.in_scope) {
        int fd = open((scope + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "0", 1) != 1) _exit(121);
        close(fd);
      }
      if (setresuid(c.uid, c.uid, c.uid) != 0) _exit(122);
      self.Report("audit_session", std::stoll(ReadProc("sessionid")));
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      if (!Bind(fd, V4("127.0.0.5", 0))) _exit(123);
      self.Report("port", LocalPort(fd));
      self.AwaitTurn();
      close(fd);
    });
    ASSERT_TRUE(child.ReadUntil("port")) << c.name;
    ASSERT_EQ(child.Value("audit_session"), 4294967295) << c.name;
    const uint16_t port = static_cast<uint16_t>(child.Value("port"));
    const auto records = driver.Read([&](const auto& rs) {
      return !rs.empty() && rs.back().kind == SNOOP_OPEN_ADDRESS && rs.back().local_port == port;
    });
    ASSERT_FALSE(records.empty()) << c.name;
    EXPECT_EQ(records.back().local_port, port) << c.name;
    EXPECT_EQ(records.back().session_id, c.want) << c.name;
    EXPECT_EQ(records.back().owner_sid.Text(), "S-1-22-1-" + std::to_string(c.uid)) << c.name;
    child.Tell();
    child.Finish();
  }
  EXPECT_EQ(rmdir(scope.c_str()), 0);
  std::filesystem::remove_all(sessions);
}

// The channel as a faulty or second client uses it: an empty or malformed request gets a
// completion with an error status and the agent stays; a second zrkestavod refuses to
// start while one serves and leaves its agent alone; SIGHUP leaves the daemon running.
TEST(Zrkestavod, BadRequestsASecondInstanceAndSighupKeepTheAgent) {
  TestCgroup cgroup;
  Driver driver;
  driver.connect_on_start = false;
  START_DRIVER_OR_SKIP(driver, cgroup);

  // The agent's end, by hand.
  int agent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = driver.RuntimeDir() + "/zrkestavod";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(agent, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  timeval patience{10, 0};
  setsockopt(agent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
  const uint8_t request[8] = {0x06, 0x20, 0x22, 0x00, 0x00, 0x01, 0x00, 0x00};  // 0x222006, 256 bytes
  // The status of the completion of one packet sent (-1 when none came).
  auto ask = [&](const uint8_t* data, size_t size, uint32_t* kind) -> long long {
    if (send(agent, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return -1;
    uint8_t reply[4 + 256];
    const ssize_t n = recv(agent, reply, sizeof(reply), 0);
    if (n < 4) return -1;
    if (kind != nullptr) *kind = n >= 12 ? reply[8] : 0xFFFFFFFFu;
    return reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<long long>(reply[3]) << 24;
  };
  const uint8_t wrong_code[8] = {0x07, 0x20, 0x22, 0x00, 0x00, 0x01, 0x00, 0x00};
  const uint8_t small_buffer[8] = {0x06, 0x20, 0x22, 0x00, 0x10, 0x00, 0x00, 0x00};
  const uint8_t no_buffer[8] = {0x06, 0x20, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00};
  const uint8_t part_of_a_record[8] = {0x06, 0x20, 0x22, 0x00, 0x2C, 0x01, 0x00, 0x00};  // 300 bytes
  EXPECT_EQ(ask(request, 0, nullptr), 1) << "a zero-length request";
  EXPECT_EQ(ask(request, 7, nullptr), 1) << "a short request";
  EXPECT_EQ(ask(wrong_code, 8, nullptr), 1) << "another request code";
  EXPECT_EQ(ask(small_buffer, 8, nullptr), 122) << "a buffer too small";
  EXPECT_EQ(ask(no_buffer, 8, nullptr), 122) << "no buffer";
  EXPECT_EQ(ask(part_of_a_record, 8, nullptr), 87) << "not a whole number of records";
  uint32_t kind = 0;
  EXPECT_EQ(ask(request, 8, &kind), 0) << "still served";
  EXPECT_EQ(kind, SNOOP_REPLAY_BEGIN);

  // A second instance on the same folder: one clear line, and the first one's agent stays.
  const std::string out = ::testing::TempDir() + "zrkestavod-second.out";
  auto second = platform::StartChildProcess(
      {ZRKESTAVOD_PATH, "--runtime-dir", driver.RuntimeDir(), "--cgroup", cgroup.Path()}, {}, out);
  ASSERT_NE(second, nullptr);
  int code = -1;
  ASSERT_TRUE(second->Wait(20000, &code));
  EXPECT_EQ(code, 1);
  EXPECT_NE(drivertest::ReadText(out).find("another driver is serving " + path), std::string::npos)
      << drivertest::ReadText(out);

  // SIGHUP: nothing to re-read, still running and serving this agent.
  ASSERT_EQ(kill(driver.Pid(), SIGHUP), 0);
  EXPECT_EQ(ask(request, 8, &kind), 0);
  EXPECT_EQ(kind, SNOOP_REPLAY_END) << "the same agent, its replay going on";
  EXPECT_NE(driver.Output().find("SIGHUP: there is nothing to re-read; still running"), std::string::npos)
      << driver.Output();
  close(agent);
  EXPECT_EQ(driver.Stop(), 0);
}

// Records that wait in the queue come in completions of as many as the agent asks for (at
// once, with what there is), in the order of the events; asked for one at a time, one each.
TEST(Zrkestavod, QueuedRecordsComeInCompletionsOfAsManyAsTheAgentAsksFor) {
  constexpr int kClients = 200;
  for (const uint32_t per_read : {platform::kDriverBatchRecords, 1u}) {
    SCOPED_TRACE("records per read " + std::to_string(per_read));
    TestCgroup cgroup;
    Driver driver;
    driver.records_per_read = per_read;
    START_DRIVER_OR_SKIP(driver, cgroup);

    // Kept open, so that no open is taken out with its cleanup while it waits.
    CgroupChild burst(cgroup, [](CgroupChild& self) {
      int listener = Listener("127.0.0.5");
      std::vector<int> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.push_back(Client("127.0.0.6", "127.0.0.5", LocalPort(listener)));
        close(accept(listener, nullptr, nullptr));
      }
      self.Report("ready", 1);
      self.AwaitTurn();
      for (int fd : clients) close(fd);
      close(listener);
    });
    ASSERT_TRUE(burst.ReadUntil("ready"));
    const auto clients = [](const std::vector<SnoopRecord>& rs, uint32_t kind) {
      return std::count_if(rs.begin(), rs.end(),
                           [kind](const SnoopRecord& r) { return r.kind == kind && r.local_ip == 0x7F000006u; });
    };
    const uint64_t before = driver.CompletionsRead();
    std::vector<SnoopRecord> opens =
        driver.Read([&](const std::vector<SnoopRecord>& rs) { return clients(rs, SNOOP_OPEN_ADDRESS) >= kClients; });
    EXPECT_EQ(clients(opens, SNOOP_OPEN_ADDRESS), kClients);
    const uint64_t completions = driver.CompletionsRead() - before;
    if (per_read == 1) {
      EXPECT_EQ(driver.LargestCompletion(), 1u);
      EXPECT_GE(completions, static_cast<uint64_t>(kClients));
    } else {
      EXPECT_EQ(driver.LargestCompletion(), platform::kDriverBatchRecords) << "what waited filled whole requests";
      EXPECT_LT(completions, static_cast<uint64_t>(kClients) / 2) << completions;
    }

    burst.Tell();
    burst.Finish();
    std::vector<SnoopRecord> cleanups =
        driver.Read([&](const std::vector<SnoopRecord>& rs) { return clients(rs, SNOOP_CLEANUP_ADDRESS) >= kClients; });
    EXPECT_EQ(clients(cleanups, SNOOP_CLEANUP_ADDRESS), kClients);
    // Each client's cleanup after its open, and in the order the client closed them.
    std::vector<uint64_t> opened, closed;
    for (const SnoopRecord& r : opens) {
      if (r.kind == SNOOP_OPEN_ADDRESS && r.local_ip == 0x7F000006u) opened.push_back(r.file_object);
    }
    for (const SnoopRecord& r : cleanups) {
      if (r.kind == SNOOP_CLEANUP_ADDRESS && r.local_ip == 0x7F000006u) closed.push_back(r.file_object);
    }
    EXPECT_EQ(closed, opened) << "the child opened and closed them in the same order";
    const std::string status = driver.Status();
    EXPECT_NE(status.find("queue overflows 0,"), std::string::npos) << status;
    EXPECT_EQ(driver.Stop(), 0);
  }
}

// The kinds and endpoints of the records of one socket, in order.
std::vector<std::string> OfSocket(const std::vector<SnoopRecord>& records, uint64_t cookie) {
  std::vector<std::string> out;
  for (const SnoopRecord& r : records) {
    if (r.file_object == cookie) out.push_back(Describe(r));
  }
  return out;
}

// A refused connect() tried again leaves from a new port: the old endpoint is cleaned up
// and the new one opened, under the socket's one cookie.
TEST(Zrkestavod, RefusedConnectTriedAgainIsReportedAgainUnderOneCookie) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  CgroupChild child(cgroup, [](CgroupChild& self) {
    int listener = Listener("127.0.0.5");
    int refusing = socket(AF_INET, SOCK_STREAM, 0);  // bound, not listening: a connect to it is refused
    if (!Bind(refusing, V4("127.0.0.5", 0))) _exit(121);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (Connect(fd, V4("127.0.0.5", LocalPort(refusing))) || errno != ECONNREFUSED) _exit(122);
    self.Report("listener", LocalPort(listener));
    self.Report("refusing", LocalPort(refusing));
    self.AwaitTurn();  // the first open was read: its cleanup cannot take it out of the queue
    if (!Connect(fd, V4("127.0.0.5", LocalPort(listener)))) _exit(123);
    self.Report("second", LocalPort(fd));
    self.AwaitTurn();
    close(fd);
    close(refusing);
    close(listener);
  });
  ASSERT_TRUE(child.ReadUntil("refusing"));
  // Cleanups carry no process: the records are sorted out once all are read.
  auto records = driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 2; });
  child.Tell();
  ASSERT_TRUE(child.ReadUntil("second"));
  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 2; })) records.push_back(r);
  child.Tell();
  child.Finish();
  for (const SnoopRecord& r : driver.Read([&](const auto& rs) { return rs.size() >= 2; })) records.push_back(r);
  records = OfProcess(records, child.Pid());
  ASSERT_GE(records.size(), 2u);
  const SnoopRecord& first = records[1];  // after the listener's open
  ASSERT_EQ(first.kind, SNOOP_OPEN_ADDRESS);
  const std::string p1 = "127.0.0.1:" + std::to_string(first.local_port);
  const std::string p2 = "127.0.0.1:" + std::to_string(child.Value("second"));
  EXPECT_EQ(OfSocket(records, first.file_object),
            (std::vector<std::string>{"open tcp " + p1 + " -> 127.0.0.5:" + std::to_string(child.Value("refusing")),
                                      "cleanup tcp " + p1,
                                      "open tcp " + p2 + " -> 127.0.0.5:" + std::to_string(child.Value("listener")),
                                      "cleanup tcp " + p2}));
}

// Sockets of another network namespace (a container's) are counted, never reported: not
// at open, not at close, and a snapshot after a loss (which sees only the daemon's own
// namespace) sends no cleanup for them while they live.
TEST(Zrkestavod, SocketsOfAnotherNetworkNamespaceAreCountedNotReported) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup, {"--queue", "64"});

  CgroupChild contained(cgroup, [](CgroupChild& self) {
    if (unshare(CLONE_NEWNET) != 0) {
      self.Report("no_netns", errno);
      return;
    }
    int ioctl_fd = socket(AF_INET, SOCK_DGRAM, 0);  // loopback up in the new namespace
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    lo.ifr_flags = IFF_UP;
    if (ioctl(ioctl_fd, SIOCSIFFLAGS, &lo) != 0) _exit(121);
    close(ioctl_fd);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Bind(udp, V4("127.0.0.77", 0))) _exit(122);
    int listener = Listener("127.0.0.77");
    int client = Client("127.0.0.77", "127.0.0.77", LocalPort(listener));
    int accepted = accept(listener, nullptr, nullptr);
    self.Report("ready", 1);
    self.AwaitTurn();
    for (int fd : {udp, listener, client, accepted}) close(fd);
  });
  ASSERT_TRUE(contained.ReadUntil("ready") || contained.Value("no_netns") >= 0);
  if (contained.Value("no_netns") >= 0) GTEST_SKIP() << "cannot make a network namespace: errno " << contained.Value("no_netns");
  // A burst in the daemon's own namespace overflows the queue: a snapshot follows.
  // Kept open, so that no open is taken out with its cleanup: more than one account's share.
  CgroupChild burst(cgroup, [](CgroupChild& self) {
    int listener = Listener("127.0.0.5");
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i) {
      clients.push_back(Client("127.0.0.6", "127.0.0.5", LocalPort(listener)));
      close(accept(listener, nullptr, nullptr));
    }
    self.Report("ready", 1);
    self.AwaitTurn();
    for (int fd : clients) close(fd);
    close(listener);
  });
  ASSERT_TRUE(burst.ReadUntil("ready"));
  std::vector<SnoopRecord> records = driver.ReadAll();
  const std::string status = driver.Status();
  EXPECT_EQ(status.find("snapshots 1,"), std::string::npos) << status;  // at start and after the loss
  EXPECT_NE(status.find("other network namespaces 3,"), std::string::npos) << status;
  burst.Tell();
  burst.Finish();
  contained.Tell();
  contained.Finish();
  for (const SnoopRecord& r : driver.ReadAll()) records.push_back(r);
  for (const SnoopRecord& r : records) {
    EXPECT_NE(r.local_ip, 0x7F00004Du) << Describe(r);
    EXPECT_NE(r.process_id, static_cast<uint64_t>(contained.Pid())) << Describe(r);
  }
}

// SIGKILL, sockets opened and closed while no daemon runs, a restart on the same pins: the
// replay to the reconnected agent holds what is open, including a socket opened meanwhile
// (and not one opened and closed meanwhile, nor one closed meanwhile: the agent closes
// those itself), and a later close of a socket the first daemon reported still arrives.
// Then --unpin removes the pins.
TEST(Zrkestavod, ARestartedDaemonReadsOnWhereTheKilledOneStopped) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);

  CgroupChild child(cgroup, [](CgroupChild& self) {
    int listener = Listener("127.0.0.5");
    int before = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Bind(before, V4("127.0.0.5", 0))) _exit(121);
    self.Report("listener", LocalPort(listener));
    self.Report("before", LocalPort(before));
    self.Report("ready", 1);
    self.AwaitTurn();  // the daemon is killed meanwhile
    int during = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Bind(during, V4("127.0.0.5", 0))) _exit(122);
    int client = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
    close(accept(listener, nullptr, nullptr));
    self.Report("client", LocalPort(client));
    close(client);
    close(before);
    self.Report("during", LocalPort(during));
    self.Report("down", 1);
    self.AwaitTurn();  // the daemon runs again
    close(during);
    close(listener);
  });
  ASSERT_TRUE(child.ReadUntil("ready"));
  std::vector<SnoopRecord> records = driver.Read([](const auto& rs) { return rs.size() >= 2; });
  ASSERT_EQ(records.size(), 2u);
  driver.Kill();
  child.Tell();
  ASSERT_TRUE(child.ReadUntil("down"));

  const std::string why_not = driver.Start(cgroup.Path());
  ASSERT_EQ(why_not, "");
  EXPECT_NE(driver.Output().find("resuming from the pins in " + driver.PinDir()), std::string::npos)
      << driver.Output();
  for (const SnoopRecord& r : driver.Read([](const auto& rs) { return rs.size() >= 2; })) records.push_back(r);
  child.Tell();
  child.Finish();
  for (const SnoopRecord& r : driver.ReadAll()) records.push_back(r);

  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };
  const std::string l = "127.0.0.5:" + port("listener");
  std::vector<std::string> seen;
  for (const SnoopRecord& r : records) seen.push_back(Describe(r));
  if (seen.size() >= 4) std::sort(seen.begin() + 2, seen.begin() + 4);  // the replay's order is the table's
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "open tcp " + l + " -> 0.0.0.0:0", "open udp 127.0.0.5:" + port("before") + " -> 0.0.0.0:0",
                      // the replay after the restart
                      "open tcp " + l + " -> 0.0.0.0:0", "open udp 127.0.0.5:" + port("during") + " -> 0.0.0.0:0",
                      // after the restart
                      "cleanup udp 127.0.0.5:" + port("during"), "cleanup tcp " + l}));

  EXPECT_EQ(driver.Stop(), 0);
  EXPECT_TRUE(std::filesystem::exists(driver.PinDir() + "/link_on_sockops")) << "a stopped daemon leaves its hooks";
  const std::string unpinned = driver.Unpin();
  EXPECT_NE(unpinned.find("exit 0: zrkestavod: removed the pins in " + driver.PinDir()), std::string::npos) << unpinned;
  EXPECT_FALSE(std::filesystem::exists(driver.PinDir()));
  // A daemon started afterwards starts afresh.
  ASSERT_EQ(driver.Start(cgroup.Path()), "");
  EXPECT_EQ(driver.Output().find("resuming"), std::string::npos) << driver.Output();
}

// While no daemon runs the ring fills: the restarted daemon logs the loss and its
// snapshot reports the socket whose open the full ring dropped.
TEST(Zrkestavod, ARingThatFilledWhileNoDaemonRanIsALossTheSnapshotMakesGood) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup);
  driver.Kill();

  CgroupChild child(cgroup, [](CgroupChild& self) {
    // 4 MiB of ring holds about 52,000 events: 30,000 connections are 60,000.
    int listener = Listener("127.0.0.5");
    for (int i = 0; i < 30000; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
      if (!Connect(fd, V4("127.0.0.5", LocalPort(listener)))) _exit(121);
      close(accept(listener, nullptr, nullptr));
      close(fd);
    }
    int kept = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Bind(kept, V4("127.0.0.5", 0))) _exit(122);
    self.Report("kept", LocalPort(kept));
    self.Report("ready", 1);
    self.AwaitTurn();
    close(kept);
    close(listener);
  });
  ASSERT_TRUE(child.ReadUntil("ready"));
  ASSERT_EQ(driver.Start(cgroup.Path()), "");
  EXPECT_NE(driver.Output().find("events lost while no daemon ran: the ring buffer was full"), std::string::npos)
      << driver.Output();
  const std::string kept = "open udp 127.0.0.5:" + std::to_string(child.Value("kept")) + " -> 0.0.0.0:0";
  // In the replay the reconnected agent gets.
  bool reported = false;
  driver.Read([&](const std::vector<SnoopRecord>& rs) {
    reported = std::any_of(rs.begin(), rs.end(), [&](const SnoopRecord& r) { return Describe(r) == kept; });
    return reported;
  }, 5000);
  EXPECT_TRUE(reported) << kept;
  child.Tell();
  child.Finish();
}

// The default: the hooks on the root of the cgroup v2 hierarchy, every process watched.
// The host's other traffic comes too; only the test's own process is looked at.
TEST(Zrkestavod, TheDefaultRootAttachWatchesEveryProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (eBPF and cgroups)";
  Driver driver;
  const std::string why_not = driver.Start("");
  if (drivertest::HostLacks(why_not)) GTEST_SKIP() << why_not;
  ASSERT_EQ(why_not, "");
  EXPECT_NE(driver.Output().find("watching cgroup " +
                                 zrkestavod::FindCgroup2Mount(drivertest::ReadText("/proc/self/mountinfo"))),
            std::string::npos)
      << driver.Output();

  // A plain child, in whatever cgroup the test runs. It keeps its sockets until their opens
  // were read, so that none is taken out of the queue with its cleanup.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    int listener = Listener("127.0.0.5");
    int client = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Connect(udp, V4("127.0.0.7", 9)) || send(udp, "x", 1, 0) != 1) _exit(121);
    const uint16_t ports[3] = {LocalPort(listener), LocalPort(client), LocalPort(udp)};
    (void)!write(up[1], ports, sizeof(ports));
    char go;
    (void)!read(down[0], &go, 1);
    for (int fd : {client, listener, udp}) close(fd);
    _exit(0);
  }
  uint16_t ports[3] = {};
  ASSERT_EQ(read(up[0], ports, sizeof(ports)), static_cast<ssize_t>(sizeof(ports)));
  auto records = driver.Read([&](const auto& rs) { return OfProcess(rs, pid).size() >= 3; }, 5000);
  (void)!write(down[1], "x", 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (int fd : {up[0], up[1], down[0], down[1]}) close(fd);
  // Cleanups carry no process: the host's other sockets come too, so read until they are in.
  auto cleanups = [&](const std::vector<SnoopRecord>& rs) {
    std::vector<SnoopRecord> all = records;
    all.insert(all.end(), rs.begin(), rs.end());
    return OfProcess(all, pid).size() >= 6;
  };
  for (const SnoopRecord& r : driver.Read(cleanups, 5000)) records.push_back(r);
  records = OfProcess(records, pid);
  std::set<std::string> seen;
  for (const SnoopRecord& r : records) seen.insert(Describe(r));
  const std::string l = "127.0.0.5:" + std::to_string(ports[0]), c = "127.0.0.6:" + std::to_string(ports[1]),
                    u = "127.0.0.1:" + std::to_string(ports[2]);
  EXPECT_EQ(seen, (std::set<std::string>{"open tcp " + l + " -> 0.0.0.0:0", "open tcp " + c + " -> " + l,
                                         "open udp " + u + " -> 127.0.0.7:9", "cleanup tcp " + l, "cleanup tcp " + c,
                                         "cleanup udp " + u}));
}

// A host that mounts only cgroup v1: seen in a mount namespace of the test's own, where
// every cgroup2 mount is taken away before the driver starts. It mounts one of its own.
TEST(Zrkestavod, WithOnlyCgroupV1TheDriverMountsAHierarchyOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (eBPF and mounts)";
  if (!platform::FileExists("/usr/bin/unshare") || !platform::FileExists("/usr/bin/findmnt")) {
    GTEST_SKIP() << "needs unshare and findmnt (util-linux)";
  }
  Driver driver;  // its folders, and its pins removed at the end
  const std::string out = ::testing::TempDir() + "zrkestavod-cgroup1.out";
  std::filesystem::remove(out);
  auto process = platform::StartChildProcess(
      {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
       "for m in $(findmnt -rn -t cgroup2 -o TARGET); do umount -l \"$m\" || exit 99; done; exec \"$0\" \"$@\"",
       ZRKESTAVOD_PATH, "--runtime-dir", driver.RuntimeDir(), "--pin-dir", driver.PinDir()},
      {}, out);
  ASSERT_NE(process, nullptr);
  int code = 0;
  bool ended = false;
  for (int i = 0; i < 1000 && drivertest::ReadText(out).find("zrkestavod: watching") == std::string::npos; ++i) {
    if ((ended = process->Wait(10, &code))) break;
  }
  const std::string text = drivertest::ReadText(out);
  // A missing cgroup v2 is what this test is about: only the other lacks skip it.
  if (ended && drivertest::HostLacks(text) && text.find("no cgroup v2") == std::string::npos) GTEST_SKIP() << text;
  ASSERT_FALSE(ended) << "exit " << code << ": " << text;
  EXPECT_NE(text.find("only cgroup v1 is mounted: watching through a cgroup v2 hierarchy mounted at " +
                      driver.RuntimeDir() + "/cgroup2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("zrkestavod: watching cgroup " + driver.RuntimeDir() + "/cgroup2,"), std::string::npos) << text;
  ASSERT_EQ(process->SendStop(platform::kStopTerminate), 0u);
  ASSERT_TRUE(process->Wait(10000, &code));
  EXPECT_EQ(code, 0);
}

TEST(Zrkestavod, CommandLineAndMissingPrerequisitesGiveOneClearLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "--cgroup PATH"},
      {{"--frobnicate"}, 2, "unknown or incomplete option '--frobnicate'"},
      {{"--queue", "0"}, 2, "--queue takes a positive number"},
      {{"--cgroup", "/proc"}, 1, "is not in the cgroup v2 hierarchy"},
      {{"--cgroup", "/nonexistent/cgroup"}, 1, "cannot use the cgroup /nonexistent/cgroup"},
  };
  for (const Case& c : cases) {
    const std::string out = ::testing::TempDir() + "zrkestavod-cli.out";
    std::vector<std::string> argv = {ZRKESTAVOD_PATH, "--runtime-dir", ::testing::TempDir() + "zrkestavod-cli"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::filesystem::remove(out);
    auto process = platform::StartChildProcess(argv, {}, out);
    ASSERT_NE(process, nullptr);
    int code = -1;
    ASSERT_TRUE(process->Wait(10000, &code));
    EXPECT_EQ(code, c.exit_code) << c.args[0];
    EXPECT_NE(drivertest::ReadText(out).find(c.says), std::string::npos) << drivertest::ReadText(out);
  }
}

}  // namespace
