// zrkestavod with its eBPF hooks on a cgroup of the test's own: real sockets of real
// processes, and the records the agent would read for them.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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
    close(accepted);
    close(client);
    close(listener);
  });
  child.Finish();
  const uint16_t listener = static_cast<uint16_t>(child.Value("listener"));
  const uint16_t client = static_cast<uint16_t>(child.Value("client"));
  const long long session = child.Value("session");

  const auto records = OfProcess(driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 4; }),
                                 child.Pid());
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
    int refused = 0;  // the first peer's port unreachable, taken before the socket moves on
    socklen_t length = sizeof(refused);
    getsockopt(moved, SOL_SOCKET, SO_ERROR, &refused, &length);
    if (!Connect(moved, V4("127.0.0.12", 9)) || send(moved, "x", 1, 0) != 1) _exit(126);
    self.Report("connected", LocalPort(connected));
    self.Report("unconnected", LocalPort(unconnected));
    self.Report("bound", LocalPort(bound));
    self.Report("silent", LocalPort(silent));
    self.Report("moved", LocalPort(moved));
    for (int fd : {connected, unconnected, bound, silent, moved}) close(fd);
  });
  child.Finish();
  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };

  const auto records = OfProcess(driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 10; }),
                                 child.Pid());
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
            }));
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
    for (int fd : {listener, mapped, mapped_udp, dual, v6_listener}) close(fd);
  });
  child.Finish();
  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };

  const auto records = OfProcess(driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 8; }),
                                 child.Pid());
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
// arrives, once.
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
    return records_read >= 2u * kProcesses * kEach;
  }, 10000);
  for (auto& child : children) child->Finish();
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  close(listener);

  size_t whole = 0;
  for (const auto& [cookie, counts] : per_socket) {
    EXPECT_EQ(counts, std::make_pair(1, 1)) << "socket " << cookie;
    whole += counts == std::make_pair(1, 1) ? 1 : 0;
  }
  EXPECT_EQ(whole, static_cast<size_t>(kProcesses * kEach));
  const std::string status = driver.Status();
  EXPECT_NE(status.find("ring buffer drops 0,"), std::string::npos) << status;
  EXPECT_NE(status.find("queue overflows 0,"), std::string::npos) << status;
}

// A queue too small for a burst loses events: they are counted, and the snapshot that
// follows reports the sockets that exist and cleans up the ones told that are gone.
TEST(Zrkestavod, LossesAreCountedAndTheSnapshotPutsTheTableRight) {
  TestCgroup cgroup;
  Driver driver;
  START_DRIVER_OR_SKIP(driver, cgroup, {"--queue", "64"});

  CgroupChild child(cgroup, [](CgroupChild& self) {
    int listener = Listener("127.0.0.5");
    for (int i = 0; i < 200; ++i) {
      int fd = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
      close(accept(listener, nullptr, nullptr));
      close(fd);
    }
    // Opened while the queue is full: only the snapshot can report these.
    std::vector<int> kept;
    for (int i = 0; i < 10; ++i) {
      kept.push_back(socket(AF_INET, SOCK_DGRAM, 0));
      if (!Bind(kept.back(), V4("127.0.0.5", 0))) _exit(121);
      self.Report("kept" + std::to_string(i), LocalPort(kept.back()));
    }
    self.Report("ready", 1);
    self.AwaitTurn();
    for (int fd : kept) close(fd);
    close(listener);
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
  for (const auto& [cookie, k] : kinds) {
    EXPECT_EQ(k, (std::vector<uint32_t>{SNOOP_OPEN_ADDRESS, SNOOP_CLEANUP_ADDRESS})) << "socket " << cookie;
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(opened_ports.count(static_cast<uint16_t>(child.Value("kept" + std::to_string(i)))), 1u) << i;
  }
  const std::string status = driver.Status();
  EXPECT_EQ(status.find("queue overflows 0,"), std::string::npos) << status;
  EXPECT_EQ(status.find("snapshots 1,"), std::string::npos) << status;
  EXPECT_NE(driver.Output().find("events lost: the queue of 64 records was full"), std::string::npos);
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
    if (!Connect(fd, V4("127.0.0.5", LocalPort(listener)))) _exit(123);
    self.Report("listener", LocalPort(listener));
    self.Report("refusing", LocalPort(refusing));
    self.Report("second", LocalPort(fd));
    close(fd);
    close(refusing);
    close(listener);
  });
  child.Finish();
  const auto records = OfProcess(driver.Read([&](const auto& rs) { return OfProcess(rs, child.Pid()).size() >= 6; }),
                                 child.Pid());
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
  CgroupChild burst(cgroup, [](CgroupChild&) {
    int listener = Listener("127.0.0.5");
    for (int i = 0; i < 200; ++i) {
      int fd = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
      close(accept(listener, nullptr, nullptr));
      close(fd);
    }
    close(listener);
  });
  burst.Finish();
  std::vector<SnoopRecord> records = driver.ReadAll();
  const std::string status = driver.Status();
  EXPECT_EQ(status.find("snapshots 1,"), std::string::npos) << status;  // at start and after the loss
  EXPECT_NE(status.find("other network namespaces 3,"), std::string::npos) << status;
  contained.Tell();
  contained.Finish();
  for (const SnoopRecord& r : driver.ReadAll()) records.push_back(r);
  for (const SnoopRecord& r : records) {
    EXPECT_NE(r.local_ip, 0x7F00004Du) << Describe(r);
    EXPECT_NE(r.process_id, static_cast<uint64_t>(contained.Pid())) << Describe(r);
  }
}

// SIGKILL, sockets opened and closed while no daemon runs, a restart on the same pins:
// what happened meanwhile arrives, nothing arrives twice, and a later close of a socket the
// first daemon reported still arrives. Then --unpin removes the pins.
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
  for (const SnoopRecord& r : driver.Read([](const auto& rs) { return rs.size() >= 4; })) records.push_back(r);
  child.Tell();
  child.Finish();
  for (const SnoopRecord& r : driver.ReadAll()) records.push_back(r);

  auto port = [&](const char* key) { return std::to_string(child.Value(key)); };
  const std::string l = "127.0.0.5:" + port("listener");
  std::multiset<std::string> seen;
  std::map<uint64_t, std::vector<uint32_t>> kinds;
  for (const SnoopRecord& r : records) {
    seen.insert(Describe(r));
    kinds[r.file_object].push_back(r.kind);
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{
                      "open tcp " + l + " -> 0.0.0.0:0", "open udp 127.0.0.5:" + port("before") + " -> 0.0.0.0:0",
                      // while no daemon ran
                      "open udp 127.0.0.5:" + port("during") + " -> 0.0.0.0:0",
                      "open tcp 127.0.0.6:" + port("client") + " -> " + l, "cleanup tcp 127.0.0.6:" + port("client"),
                      "cleanup udp 127.0.0.5:" + port("before"),
                      // after the restart
                      "cleanup udp 127.0.0.5:" + port("during"), "cleanup tcp " + l}));
  for (const auto& [cookie, k] : kinds) {
    EXPECT_EQ(k, (std::vector<uint32_t>{SNOOP_OPEN_ADDRESS, SNOOP_CLEANUP_ADDRESS})) << "socket " << cookie;
  }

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
  bool reported = false;
  driver.Read([&](const std::vector<SnoopRecord>& rs) {
    reported = reported || (!rs.empty() && Describe(rs.back()) == kept);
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

  // A plain child, in whatever cgroup the test runs.
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    int listener = Listener("127.0.0.5");
    int client = Client("127.0.0.6", "127.0.0.5", LocalPort(listener));
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (!Connect(udp, V4("127.0.0.7", 9)) || send(udp, "x", 1, 0) != 1) _exit(121);
    const uint16_t ports[3] = {LocalPort(listener), LocalPort(client), LocalPort(udp)};
    (void)!write(up[1], ports, sizeof(ports));
    for (int fd : {client, listener, udp}) close(fd);
    _exit(0);
  }
  uint16_t ports[3] = {};
  ASSERT_EQ(read(up[0], ports, sizeof(ports)), static_cast<ssize_t>(sizeof(ports)));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(up[0]);
  close(up[1]);
  const auto records = OfProcess(driver.Read([&](const auto& rs) { return OfProcess(rs, pid).size() >= 6; }, 5000), pid);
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
