// Session log-ons and log-offs as the agent core handles them, with the session queries
// faked and the log-off notification received on a real loopback socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent/messaging/tests/LoopbackAppliance.h"
#include "agent/service/Snooper.h"
#include "config/KestavoConfig.h"
#include "platform/clock.h"
#include "platform/driver_channel.h"
#include "platform/registry.h"
#include "platform/session_watcher.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/testing/TempFolder.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

namespace fs = std::filesystem;
using kestavo_test::LoopbackSocket;

class SessionChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary folder, named after the running test, so no test reads
    // registry files that another one left behind.
    m_dir = platform::MakeTempFolder(std::string("kestavo_sessions_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The variable is set before MakeSystemRegistry runs in this method, so the registry it makes
    // works inside the temporary folder.
    setenv("KESTAVO_REGISTRY_DIR", m_dir.c_str(), 1);
    m_port = kestavo_test::FreeLoopbackPort();
    // CurrentConfig is shared by every test in the process. Its fields are copied here and copied
    // back in TearDown, so the appliance address, port and timing set below last for this test
    // only.
    m_saved.CopyFieldsFrom(CurrentConfig());
    CKestavoConfigBase& config = CurrentConfig();
    config.m_IP = kestavo_test::kApplianceIp;
    config.m_BindIP = kestavo_test::kAgentIp;
    config.m_Port = m_port;
    // A timeout of one and no retries keep any exchange that the loopback appliance does not
    // answer from running long or repeating.
    config.m_Timeout = 1;
    config.m_Retries = 0;
    m_registry = platform::MakeSystemRegistry();
    // The driver channel gets a path under the fresh temporary folder, where nothing of that name
    // has been created.
    m_driver = platform::CreateDriverChannel((m_dir / "no-driver").string());
  }
  void TearDown() override {
    // The configuration is restored first, then the variable is cleared and the folder is removed.
    // This undoes SetUp in reverse order.
    CurrentConfig().CopyFieldsFrom(m_saved);
    unsetenv("KESTAVO_REGISTRY_DIR");
    fs::remove_all(m_dir);
  }

  // The bundle holds the fixture's own fakes and the objects that SetUp made. The fixture must
  // outlive any Snooper built from it, and SetUp must have run before this is called.
  AgentServices Services() { return {m_accounts, m_sessions, m_host, m_clock, *m_registry, *m_driver}; }

  // The next datagram that is not the reset request sent at start.
  std::optional<kestavo_test::Received> NextNotification(LoopbackSocket& appliance, uint32_t timeout_ms = 3000) {
    // Each Receive call waits up to the full timeout. The loop throws away every datagram that
    // carries TLV_RESET, so while resets keep arriving the total wait can exceed timeout_ms.
    for (;;) {
      auto got = appliance.Receive(timeout_ms);
      // The loop returns nullopt on a timeout or receive failure. Otherwise it returns the first
      // datagram that is not a reset.
      if (!got || !got->reply.IsSeen(TLV_RESET)) return got;
    }
  }

  fs::path m_dir;
  uint16_t m_port = 0;
  KestavoConfigXML m_saved;
  platform::FakeAccountLookup m_accounts;
  platform::FakeSessionInfo m_sessions;
  platform::FakeHostInfo m_host;
  platform::FakeClock m_clock;
  std::unique_ptr<platform::Registry> m_registry;
  std::unique_ptr<platform::DriverChannel> m_driver;
};

TEST_F(SessionChangeTest, SecondLogonOfAnIdReplacesItsUserAndOneLogoffIsSentForIt) {
  LoopbackSocket appliance(kestavo_test::kApplianceIp, m_port);
  Snooper snooper(Services());
  ASSERT_EQ(snooper.Initialize(), 0u);

  // Session 3 logs on as alice with a client address, then logs on again as bob with none, before
  // any log-off. The table's entry for id 3 is replaced, not added to.
  m_sessions.SetSession(3, {"alice", "CORP", "192.0.2.10"});
  snooper.handleSessionChange(platform::kSessionLogon, 3);
  m_sessions.SetSession(3, {"bob", "CORP", ""});
  snooper.handleSessionChange(platform::kSessionLogon, 3);
  snooper.handleSessionChange(platform::kSessionLogoff, 3);
  snooper.handleSessionChange(platform::kSessionLogoff, 3);  // no longer known: nothing

  // The single notification names bob, the later user, so the first logon's user is gone from the
  // table.
  auto logoff = NextNotification(appliance);
  ASSERT_TRUE(logoff.has_value());
  ASSERT_EQ(logoff->parse_result, 0u);
  EXPECT_TRUE(logoff->reply.IsSeen(TLV_LOGGED_OUT));
  EXPECT_STREQ(logoff->reply.m_UserName, "bob");
  EXPECT_EQ(logoff->reply.m_SessionId, 3u);
  EXPECT_FALSE(NextNotification(appliance, 500).has_value()) << "one log-off only";

  snooper.StopConnectionManager();
  // RecordsOut is read only after StopConnectionManager, once no more sending can start.
  EXPECT_EQ(snooper.RecordsOut(), 0u);
}

TEST_F(SessionChangeTest, UnknownLogoffAndOtherEventsChangeNothing) {
  LoopbackSocket appliance(kestavo_test::kApplianceIp, m_port);
  Snooper snooper(Services());
  ASSERT_EQ(snooper.Initialize(), 0u);

  m_sessions.SetSession(4, {"carol", "CORP", ""});
  // The fake can answer queries for session 4, but the table never stored it, so this log-off has
  // nothing to remove or report.
  snooper.handleSessionChange(platform::kSessionLogoff, 4);  // logged on before the agent
  // None of these codes is a logon or a log-off, so none of them adds session 4 to the table.
  for (uint32_t event : {1u, 2u, 3u, 4u, 7u, 8u, 9u}) snooper.handleSessionChange(event, 4);  // connects, locks...
  std::string user, domain;
  // A lookup result of 1168, rather than 0, shows that session 4 is still absent after all the
  // events above.
  EXPECT_EQ(snooper.Sessions().LookupSessionUser(4, user, domain), 1168u);
  EXPECT_FALSE(NextNotification(appliance, 500).has_value());

  // A failed query still stores the session, with the names it could get.
  m_sessions.FailDomainQueries(1168);
  snooper.handleSessionChange(platform::kSessionLogon, 4);
  // The logon stores the session even though one query failed: the user is kept and the domain is
  // left empty.
  ASSERT_EQ(snooper.Sessions().LookupSessionUser(4, user, domain), 0u);
  EXPECT_EQ(user, "carol");
  EXPECT_EQ(domain, "");

  snooper.StopConnectionManager();
  // Session 4 is now in the table. After the connection manager has stopped, its log-off still
  // leaves RecordsOut at zero.
  snooper.handleSessionChange(platform::kSessionLogoff, 4);  // after the stop: no record is made
  EXPECT_EQ(snooper.RecordsOut(), 0u);
}

}  // namespace
