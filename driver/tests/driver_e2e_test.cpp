// End to end on real connections: zrkestavod's hooks see a process of a test account
// connect, the agent names its owner, and the appliance simulator receives who it was.
// The account exists only inside a private mount namespace in which the agent runs, with a
// copy of /etc/passwd bind-mounted over the host's (which is never changed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "agent/service/tests/AgentHarness.h"
#include "driver/tests/DriverHarness.h"

namespace {

using drivertest::CgroupChild;
using drivertest::Driver;
using drivertest::TestCgroup;
using drivertest::V4;

// A TCP listener of the test's own on `ip`, its port chosen by the kernel; -1 on failure.
int Listen(const char* ip, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in any = V4(ip, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(bound.sin_port);
  return fd;
}

constexpr const char* kAccount = "kestavotest";

// A uid the host's user database does not use.
uid_t FreeUid() {
  for (uid_t uid = 47110; uid < 47200; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return 0;
}

// A connection of a test account reaches the appliance with its name, domain and session.
TEST(DriverEndToEnd, TestAccountConnection) {
  e2e::AgentHarness h;
  TestCgroup cgroup;
  Driver driver(h.Dir("run"));
  driver.connect_on_start = false;  // the agent connects
  START_DRIVER_OR_SKIP(driver, cgroup);
  const uid_t uid = FreeUid();
  ASSERT_NE(uid, 0u);

  // The account, in a copy of the user database that only the agent's namespace sees.
  const std::string passwd = h.Dir("passwd");
  std::string users = drivertest::ReadText("/etc/passwd");
  users += std::string(kAccount) + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) +
           ":Kestavo test account:/nonexistent:/usr/sbin/nologin\n";
  ASSERT_EQ(platform::WriteFileAtomically(passwd, users, 0644), 0u);

  h.WriteConfig();
  h.StartUtmsim();
  h.StartAgent({"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                "mount --bind \"$0\" /etc/passwd && exec \"$@\"", passwd});

  // The account logs in (a new audit session) and connects from 127.0.0.6: the agent
  // leaves 127.0.0.1 alone as the host talking to itself.
  uint16_t port = 0;
  const int listener = Listen("127.0.0.5", &port);
  ASSERT_GE(listener, 0);
  CgroupChild child(cgroup, [&](CgroupChild& self) {
    int fd = open("/proc/self/loginuid", O_WRONLY);
    const std::string login = std::to_string(uid);
    self.Report("new_session", fd >= 0 && write(fd, login.data(), login.size()) == static_cast<ssize_t>(login.size()));
    if (fd >= 0) close(fd);
    self.Report("session", std::stoll(drivertest::ReadText("/proc/self/sessionid")));
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(121);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(client, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof(one));
    const sockaddr_in from = V4("127.0.0.6", 0), to = V4("127.0.0.5", port);
    if (bind(client, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0 ||
        connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
      _exit(122);
    }
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &size);
    self.Report("port", ntohs(local.sin_port));
    self.AwaitTurn();
    close(client);
  });
  ASSERT_TRUE(child.ReadUntil("port"));
  const std::string client_port = "\"port\":" + std::to_string(child.Value("port"));
  long long session = child.Value("session");
  if (session == 4294967295) session = 0;
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);

  auto notified = [&](const char* op) {
    return e2e::WaitFor([&] {
      const std::string out = h.UtmsimOutput();
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(op) != std::string::npos && line.find(client_port) != std::string::npos) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(notified("\"op\":\"Open\"")) << h.UtmsimOutput() << h.AgentLog() << driver.Output();
  const std::string out = h.UtmsimOutput();
  std::string open_line;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"op\":\"Open\"") != std::string::npos && line.find(client_port) != std::string::npos) {
      open_line = line;
    }
  }
  for (const std::string& part : {std::string("\"user\":\"") + kAccount + "\"", std::string("\"protocol\":\"TCP\""),
                                  std::string("\"ips\":[\"127.0.0.6\"]"), std::string("\"dest_ip\":\"127.0.0.5\""),
                                  "\"dest_port\":" + std::to_string(port),
                                  "\"session_id\":" + std::to_string(session), std::string(":\"") + host + "\""}) {
    EXPECT_NE(open_line.find(part), std::string::npos) << part << " in\n" << open_line;
  }

  child.Tell();
  child.Finish();
  EXPECT_TRUE(notified("\"op\":\"Close\"")) << h.UtmsimOutput();
  close(listener);
  EXPECT_EQ(h.StopAgent(), 0);
  if (child.Value("new_session") != 1) GTEST_SKIP() << "the kernel has no audit sessions: the session was 0";
}

// The driver dies (its socket left behind) while the agent holds two connections' entries;
// one of them closes meanwhile. The restarted driver replaces its stale socket, the agent
// reconnects, is told what is open, and closes the one that went: the appliance gets the
// replayed open of the live connection and the close of the other.
TEST(DriverEndToEnd, AgentThatReconnectsGetsTheReplayAndTheCloseOfWhatWent) {
  e2e::AgentHarness h;
  TestCgroup cgroup;
  Driver driver(h.Dir("run"));
  driver.connect_on_start = false;  // the agent connects
  START_DRIVER_OR_SKIP(driver, cgroup);
  h.WriteConfig();
  h.StartUtmsim();
  h.StartAgent();

  uint16_t port = 0;
  const int listener = Listen("127.0.0.5", &port);
  ASSERT_GE(listener, 0);
  CgroupChild child(cgroup, [&](CgroupChild& self) {
    int fds[2];
    for (int i = 0; i < 2; ++i) {
      fds[i] = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in from = V4("127.0.0.6", 0), to = V4("127.0.0.5", port);
      if (bind(fds[i], reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0 ||
          connect(fds[i], reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        _exit(122);
      }
      sockaddr_in local{};
      socklen_t size = sizeof(local);
      getsockname(fds[i], reinterpret_cast<sockaddr*>(&local), &size);
      self.Report(i == 0 ? "kept" : "gone", ntohs(local.sin_port));
    }
    self.AwaitTurn();
    close(fds[1]);
    self.Report("closed", 1);
    self.AwaitTurn();
    close(fds[0]);
  });
  ASSERT_TRUE(child.ReadUntil("gone"));
  const std::string kept = "\"port\":" + std::to_string(child.Value("kept"));
  const std::string gone = "\"port\":" + std::to_string(child.Value("gone"));
  auto count = [&](const char* op, const std::string& which) {
    size_t n = 0;
    std::istringstream lines(h.UtmsimOutput());
    for (std::string line; std::getline(lines, line);) {
      n += line.find(op) != std::string::npos && line.find(which) != std::string::npos ? 1 : 0;
    }
    return n;
  };
  const char* open = "\"op\":\"Open\"";
  const char* closed = "\"op\":\"Close\"";
  ASSERT_TRUE(e2e::WaitFor([&] { return count(open, kept) == 1 && count(open, gone) == 1; }))
      << h.UtmsimOutput() << h.AgentLog() << driver.Output();

  driver.Kill();
  child.Tell();
  ASSERT_TRUE(child.ReadUntil("closed"));
  ASSERT_EQ(driver.Start(cgroup.Path()), "");

  EXPECT_TRUE(e2e::WaitFor([&] { return count(closed, gone) == 1 && count(open, kept) == 2; }))
      << h.UtmsimOutput() << h.AgentLog() << driver.Output();
  EXPECT_EQ(count(closed, kept), 0u);
  EXPECT_TRUE(h.WaitForLog("The device driver told what is open; 1 connections that closed meanwhile were closed"))
      << h.AgentLog();

  child.Tell();
  child.Finish();
  EXPECT_TRUE(e2e::WaitFor([&] { return count(closed, kept) == 1; })) << h.UtmsimOutput();
  close(listener);
  EXPECT_EQ(h.StopAgent(), 0);
}

}  // namespace
