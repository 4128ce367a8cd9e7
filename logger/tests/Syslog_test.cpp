// The syslog target against a real rsyslogd on the loopback, and the system event-log
// mode through syslog(3) into a /dev/log of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "logger/include/ZRLogger.h"
#include "logger/tests/Rsyslog.h"
#include "logger/tests/TestSupport.h"
#include "platform/registry.h"

namespace {

using logger_test::FreeUdpPort;
using logger_test::Rsyslog;
using logger_test::TempFolder;

// Only lines ending in '\n' are returned. A trailing piece without one, such as a line rsyslogd is
// still writing, is dropped, so counts never include half a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(SyslogTargetTest, DatagramsArriveAsSent) {
  TempFolder folder;
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  Rsyslog server(folder, "module(load=\"imudp\")\n",
                 "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" ruleset=\"raw\")\n");
  ASSERT_TRUE(server.Started()) << logger_test::ReadFile(folder.File("rsyslogd.out"));

  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  ASSERT_EQ(logger.AddSyslogServer("127.0.0.1", port), 0u);
  // rsyslogd listens a moment after it writes its pid: probe until it answers.
  ASSERT_TRUE(Rsyslog::WaitFor([&] {
    EXPECT_EQ(logger.Log(7, "probe"), 0u);
    return server.Received().find("probe") != std::string::npos;
  }));
  // Each WaitFor round sends another probe, so several "< 15>probe" lines can arrive (level 7
  // gives 8 + 7 = 15). Dropping all of them lets the cases below be matched by position.
  auto received_after_probes = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(server.Received())) {
      if (line != "< 15>probe") lines.push_back(line);
    }
    return lines;
  };

  // The priority is 8 plus the level, right-aligned in three characters: level 0 gives "<  8>" and
  // level 3 gives "< 11>". For the long case, the 5 prefix bytes leave 1018 of the 1100 'L's
  // within 1023 bytes.
  const std::string long_message(1100, 'L');
  struct Case {
    uint32_t level;
    std::string message;
    std::string datagram;
  } cases[] = {
      {3, "error with 42 and text", "< 11>error with 42 and text"},
      {7, "debug", "< 15>debug"},
      {0, "emergency", "<  8>emergency"},
      {6, "caf\xC3\xA9 \xE2\x82\xAC", "< 14>caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 bytes unchanged
      {3, long_message, "< 11>" + std::string(1018, 'L')},  // cut to the 1023-byte buffer
  };
  for (const Case& c : cases) EXPECT_EQ(logger.Log(c.level, "%s", c.message.c_str()), 0u) << c.level;
  // The wait is for at least as many lines as cases, and the next check requires exactly that
  // many, so an extra or repeated datagram fails the test.
  ASSERT_TRUE(Rsyslog::WaitFor([&] { return received_after_probes().size() >= std::size(cases); }));
  std::vector<std::string> received = received_after_probes();
  ASSERT_EQ(received.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(received[i], cases[i].datagram) << i;

  // Removing: another server text is refused, the same one switches the target off.
  EXPECT_EQ(logger.RemoveSyslogServer(nullptr, 0), 87u);
  EXPECT_STREQ(logger.GetErrorStr(), "Could not remove from SyslogServer server is NULL.\n");
  // The match is on the address text. A different address with the same port is refused and the
  // target stays on, while the right address with port 0 removes it.
  EXPECT_EQ(logger.RemoveSyslogServer("127.0.0.2", port), 87u);
  EXPECT_EQ(logger.Log(3, "still on"), 0u);
  EXPECT_EQ(logger.RemoveSyslogServer("127.0.0.1", 0), 0u);
  EXPECT_EQ(logger.Log(3, "off"), 31u);
  EXPECT_EQ(logger.Cleanup(), 0u);
}

TEST(SyslogTargetTest, ServerErrorsAreReported) {
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  EXPECT_EQ(logger.AddSyslogServer(nullptr, 514), 87u);
  EXPECT_STREQ(logger.GetErrorStr(), "Could not add to SyslogServer server is NULL.\n");
  // A port above 65535 is refused when added. An unresolvable host name is accepted and only fails
  // when a message is sent.
  EXPECT_EQ(logger.AddSyslogServer("127.0.0.1", 70000), 87u);
  ASSERT_EQ(logger.AddSyslogServer("no-such-host.invalid", 514), 0u);
  testing::internal::CaptureStderr();
  uint32_t result = logger.Log(3, "nowhere");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 31u);
  EXPECT_STREQ(logger.GetErrorStr(), "Unknown host 'no-such-host.invalid'\n");
  // Only the shape of the stderr note is checked: a five-digit error number beginning with 110.
  EXPECT_TRUE(std::regex_match(err, std::regex("Sys-Logger failed Error:110\\d\\d \n"))) << err;
  EXPECT_EQ(logger.Cleanup(), 0u);
}

// The system event log: the source is recorded in the registry and each message goes
// through syslog(3) with the source name as ident.
class EventLogTest : public ::testing::Test {
 protected:
  // Registration writes into the test's own temporary folder; TearDown removes the variable so
  // later tests do not inherit it.
  void SetUp() override { setenv("KESTAVO_REGISTRY_DIR", m_folder.File("registry").c_str(), 1); }
  void TearDown() override { unsetenv("KESTAVO_REGISTRY_DIR"); }
  TempFolder m_folder;
};

TEST_F(EventLogTest, SourceIsRecordedAndMessagesReachTheSystemLog) {
  {
    CZRLogger logger;
    ASSERT_EQ(logger.Init(), 0u);
    ASSERT_EQ(logger.AddEventViewer(nullptr, nullptr, 0, 0), 0u);
    EXPECT_EQ(logger.Cleanup(), 0u);
    auto registry = platform::MakeSystemRegistry();
    // The key ends in the logger's source name, which also appears as the syslog ident in the
    // expected lines below.
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Ambrelix Quorin Velt Maxis";
    std::string message_file;
    uint32_t types = 0;
    ASSERT_EQ(registry->GetString(platform::RegistryHive::LocalMachine, key, "EventMessageFile", &message_file), 0u);
    ASSERT_EQ(registry->GetDword(platform::RegistryHive::LocalMachine, key, "TypesSupported", &types), 0u);
    EXPECT_EQ(types, 31u);
    EXPECT_TRUE(std::regex_match(message_file, std::regex("/.*/Qx_Message\\.dll"))) << message_file;
  }

  // unshare -m succeeds only when a private mount namespace can be made, and the /dev/log
  // replacement below needs one.
  if (std::system("unshare -m true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root (a private mount namespace) to give the child its own /dev/log";
  }
  const std::string socket = m_folder.File("log.sock");
  Rsyslog server(m_folder, "module(load=\"imuxsock\" SysSock.Use=\"off\")\n",
                 "input(type=\"imuxsock\" Socket=\"" + socket + "\" ruleset=\"raw\")\n");
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(Rsyslog::WaitFor([&] { return std::filesystem::exists(socket); }));
  // In its own mount namespace the child sees an empty /dev holding only our socket as log.
  std::string command = "KESTAVO_REGISTRY_DIR='" + m_folder.File("registry") +
                        "' unshare -m sh -c 'mount -t tmpfs tmpfs /dev && touch /dev/log && mount --bind \"" + socket +
                        "\" /dev/log && exec \"" EVENTLOG_CHILD_PATH "\"'";
  // The child gets the same registry folder. touch creates /dev/log first because a bind mount
  // needs an existing target. exec makes the child's exit status the shell's, which must be 0.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // user facility (8) with error (3), warning (4), information (6); another source of the
  // process, open or closed, leaves the logger's source name alone
  const char* expected[] = {R"(<11>.* Ambrelix Quorin Velt Maxis\[\d+\]: emergency 0)",
                            R"(<12>.* Ambrelix Quorin Velt Maxis\[\d+\]: notice five)",
                            R"(<14>.* Ambrelix Quorin Velt Maxis\[\d+\]: informational 100%)",
                            R"(<14>.* Kestavo other source\[\d+\]: other source)",
                            R"(<14>.* Ambrelix Quorin Velt Maxis\[\d+\]: while another is open)",
                            R"(<14>.* Ambrelix Quorin Velt Maxis\[\d+\]: after another closed)"};
  // Waiting for as many lines as patterns and then requiring an exact count catches any extra
  // message.
  ASSERT_TRUE(Rsyslog::WaitFor([&] { return Lines(server.Received()).size() >= std::size(expected); }));
  std::vector<std::string> received = Lines(server.Received());
  ASSERT_EQ(received.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_TRUE(std::regex_match(received[i], std::regex(expected[i]))) << received[i];
  }
}

TEST_F(EventLogTest, UnrecordableSourceKeepsTheTargetOnAndFailing) {
  // /dev/null is not a folder, so nothing can be created under this path and registration must
  // fail.
  setenv("KESTAVO_REGISTRY_DIR", "/dev/null/registry", 1);
  CZRLogger logger;
  ASSERT_EQ(logger.Init(), 0u);
  EXPECT_NE(logger.AddEventViewer(nullptr, nullptr, 0, 0), 0u);
  EXPECT_STREQ(logger.GetErrorStr(), "RegisterSource failed.\n");
  testing::internal::CaptureStderr();
  // The target stays on after the failed registration. Each Log tries it, returns 31, writes a
  // stderr note and leaves the registration error text unchanged.
  EXPECT_EQ(logger.Log(3, "refused"), 31u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Event-Logger failed Error:6 \n");
  EXPECT_STREQ(logger.GetErrorStr(), "RegisterSource failed.\n");
  // Removing with any name returns 0 and switches the target off; Log then has no target and still
  // returns 31.
  EXPECT_EQ(logger.RemoveEventViewer("any"), 0u);
  EXPECT_EQ(logger.Log(3, "off"), 31u);
  EXPECT_EQ(logger.Cleanup(), 0u);
}

}  // namespace
