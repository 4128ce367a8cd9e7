// Session log-ons and log-offs: the session table, the log lines and the log-off
// notifications, first from controls given directly, then from session files through the
// watcher and a service's control thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/intake/SessionTable.h"
#include "agent/service/LogImpl.h"
#include "agent/service/SessionEvents.h"
#include "agent/service/ntservice/NTService.h"
#include "agent/service/tests/LogCapture.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/sessions.h"

namespace fs = std::filesystem;

namespace {

struct Logoff {
  uint32_t session_id;
  std::string user;
  std::string domain;
  // The defaulted equality lets whole vectors of Logoff be compared in EXPECT_EQ.
  bool operator==(const Logoff&) const = default;
};

// The log-off notifications asked for, from whichever thread.
class LogoffRecorder {
 public:
  // The lambda captures this, so the recorder must outlive every CSessionEvents built with the
  // sender. It returns 0u as the sender's result, and the lock lets the service control thread
  // below call it while the test thread reads.
  CSessionEvents::LogoffSender Sender() {
    return [this](uint32_t id, const std::string& user, const std::string& domain) {
      std::lock_guard<std::mutex> hold(m_Lock);
      m_Sent.push_back({id, user, domain});
      return 0u;
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it without racing later sends.
  std::vector<Logoff> Sent() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Sent;
  }

 private:
  std::mutex m_Lock;
  std::vector<Logoff> m_Sent;  // guarded by m_Lock
};

class SessionEventsTest : public ::testing::Test {
 protected:
  // m_Events is already built when this body runs, but nothing calls it before the logger is
  // attached.
  SessionEventsTest() { m_Log.SetLogger(m_Capture.Logger()); }

  LogCapture m_Capture;
  CLogImpl m_Log;
  CSessionTable m_Table;
  platform::FakeSessionInfo m_Info;
  LogoffRecorder m_Logoffs;
  // Declared last because it is built from references to the members above, which C++ constructs
  // first in declaration order.
  CSessionEvents m_Events{m_Log, m_Table, m_Info, m_Logoffs.Sender()};
};

TEST_F(SessionEventsTest, LogonStoresTheUserAndLogoffTellsTheApplianceOnce) {
  m_Info.SetSession(3, {"alice", "CORP", "192.0.2.10"});
  m_Events.handleSessionChange(kWtsSessionLogon, 3);
  std::string user, domain;
  ASSERT_EQ(m_Table.LookupSessionUser(3, user, domain), 0u);
  EXPECT_EQ(user + "@" + domain, "alice@CORP");
  // Log lines have this exact form: a tab, the quoted id, two spaces, user@domain, the client
  // address, the event word, and CRLF.
  EXPECT_TRUE(m_Capture.Contains("\tSessionID:'3'  alice@CORP client address:192.0.2.10 Logged-on\r\n"))
      << m_Capture.Text();

  // The same id logs on again as another user before its log-off: the second user is told.
  m_Info.SetSession(3, {"bob", "host1", ""});
  // The second logon replaces alice. Its empty client address leaves nothing after the colon in
  // the log line.
  m_Events.handleSessionChange(kWtsSessionLogon, 3);
  EXPECT_TRUE(m_Capture.Contains("\tSessionID:'3'  bob@host1 client address: Logged-on\r\n"));
  m_Events.handleSessionChange(kWtsSessionLogoff, 3);
  EXPECT_EQ(m_Logoffs.Sent(), (std::vector<Logoff>{{3, "bob", "host1"}}));
  EXPECT_TRUE(m_Capture.Contains("\tSessionID:'3'  bob@host1 Logged-off\r\n"));
  // The log-off also removes the table entry, so a later log-off for id 3 finds nothing.
  EXPECT_EQ(m_Table.LookupSessionUser(3, user, domain), winerr::kNotFound);

  // A second log-off, and the log-off of a session never seen, do nothing.
  const std::string before = m_Capture.Text();
  m_Events.handleSessionChange(kWtsSessionLogoff, 3);
  m_Events.handleSessionChange(kWtsSessionLogoff, 77);
  EXPECT_EQ(m_Logoffs.Sent().size(), 1u);
  // The whole captured text is unchanged, so neither log-off wrote a log line or sent anything.
  EXPECT_EQ(m_Capture.Text(), before);
}

TEST_F(SessionEventsTest, OtherEventsChangeNothing) {
  m_Info.SetSession(4, {"carol", "CORP", ""});
  // The session is put straight into the table, so a stray log-off among the codes below would
  // show as a removed entry or a sent notification.
  m_Table.SetSessionUser(4, "carol", "CORP");
  // Console and remote connect and disconnect, remote control, lock, unlock, and others.
  for (uint32_t type : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 0u, 42u}) m_Events.handleSessionChange(type, 4);
  // A non-logon event for id 5, which was never stored, must not create an entry for it.
  m_Events.handleSessionChange(7, 5);
  std::string user, domain;
  EXPECT_EQ(m_Table.LookupSessionUser(4, user, domain), 0u);
  EXPECT_EQ(m_Table.LookupSessionUser(5, user, domain), winerr::kNotFound);
  EXPECT_TRUE(m_Logoffs.Sent().empty());
  // None of these events writes a log line.
  EXPECT_EQ(m_Capture.Text(), "");
}

TEST_F(SessionEventsTest, FailedQueriesAreLoggedAndTheSessionStoredAllTheSame) {
  m_Info.SetSession(6, {"dave", "CORP", "198.51.100.7"});
  // Only the user name query fails, with 5. The domain and client queries still fill their
  // outputs, and 5 comes back as the result.
  m_Info.FailUserQueries(5);
  // user starts as "x", so the check on domain and client shows that the later queries ran after
  // the user query failed.
  std::string user = "x", domain, client;
  EXPECT_EQ(m_Events.QuerySessionInfo(6, user, domain, client), 5u);
  EXPECT_EQ(domain, "CORP");
  EXPECT_EQ(client, "198.51.100.7");
  EXPECT_TRUE(m_Capture.Contains("\tFailed to Get UserName From SessionID Error:5\r\n")) << m_Capture.Text();

  // A session that has gone: every query fails, the last failure is the result.
  user.clear();
  domain.clear();
  client.clear();
  // Session 99 was never set, so every query fails. The client address query runs last, and its
  // failure, 2, is the result.
  EXPECT_EQ(m_Events.QuerySessionInfo(99, user, domain, client), 2u);
  EXPECT_TRUE(m_Capture.Contains("\tFailed to Get DomainName From SessionID Error:5\r\n") ||
              m_Capture.Contains("\tFailed to Get DomainName From SessionID Error:2\r\n"));
  EXPECT_TRUE(m_Capture.Contains("\tFailed to Get ClientAddress From SessionID Error:2\r\n"));
  EXPECT_EQ(user + domain + client, "");

  // A logon whose queries all fail still stores id 99, with empty names. It logs "@" and an empty
  // client address.
  m_Events.handleSessionChange(kWtsSessionLogon, 99);
  EXPECT_EQ(m_Table.LookupSessionUser(99, user, domain), 0u);
  EXPECT_EQ(user + "@" + domain, "@");
  EXPECT_TRUE(m_Capture.Contains("\tSessionID:'99'  @ client address: Logged-on\r\n"));
}

// A service whose session-change control runs the session events, as the agent's does,
// with the session watcher started in its body.
class CSessionService : public CNTService {
 public:
  CSessionService(CSessionEvents& events, const CLogImpl& log)
      : CNTService("sessiontest", "Session test", ""), m_Events(events), m_Log(log) {
    // Session-change controls are accepted here, so the framework passes them on to
    // OnSessionChange.
    SetControlsAccepted(kServiceAcceptStop | kServiceAcceptSessionChange);
  }
  // m_Started is set only after Start returns, so the test can read m_WatchResult once the event
  // fires. The watch is stopped after OnStop and before ServiceMain returns.
  void ServiceMain() override {
    m_WatchResult = m_Watch.Start(*this, m_Log);
    m_Started.Set();
    m_Stop.Wait(platform::kInfinite);
    m_Watch.Stop();
  }
  void OnStop() override { m_Stop.Set(); }
  uint32_t OnSessionChange(uint32_t eventType, uint32_t sessionId) override {
    // The event is handled before the counter goes up, so once WaitHandled returns, the table and
    // log already show that change.
    m_Events.handleSessionChange(eventType, sessionId);
    std::lock_guard<std::mutex> hold(m_Lock);
    ++m_Handled;
    m_Changed.notify_all();
    return 0;
  }
  // Waits until `count` session changes have been handled.
  bool WaitHandled(int count) {
    std::unique_lock<std::mutex> hold(m_Lock);
    // Returns false if fewer than `count` changes are handled within ten seconds.
    return m_Changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_Handled >= count; });
  }

  platform::Event m_Started{platform::Event::Kind::ManualReset};
  // Starts nonzero, so the test's check for 0 passes only if Start ran and succeeded.
  uint32_t m_WatchResult = 1;

 private:
  CSessionEvents& m_Events;
  const CLogImpl& m_Log;
  CSessionWatch m_Watch;
  // Auto-reset, set once by OnStop to release the single wait in ServiceMain.
  platform::Event m_Stop{platform::Event::Kind::AutoReset};
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  int m_Handled = 0;  // guarded by m_Lock
};

class SessionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name is fixed, so anything an earlier run left there is removed before the folder
    // is created again.
    m_Dir = fs::temp_directory_path() / "kestavo-session-files";
    fs::remove_all(m_Dir);
    fs::create_directories(m_Dir);
    // The watcher finds its folder through this variable. SessionWatchTest shows that Start fails
    // when it names a folder that does not exist.
    setenv("KESTAVO_SESSIONS_DIR", m_Dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTAVO_SESSIONS_DIR");
    fs::remove_all(m_Dir);
  }
  // As the session manager saves a session: a temporary file renamed into place.
  void Save(const std::string& id, const std::string& fields) {
    // The file is written under a ".#...tmp" name and then renamed to the bare id, so it appears
    // under its final name only when complete.
    fs::path tmp = m_Dir / (".#" + id + "tmp");
    // Each file begins with a comment line, followed by the KEY=value fields passed in.
    std::ofstream(tmp) << "# This is private data. Do not parse.\n" << fields;
    fs::rename(tmp, m_Dir / id);
  }
  void Remove(const std::string& id) { fs::remove(m_Dir / id); }

  fs::path m_Dir;
};

TEST_F(SessionFilesTest, SessionFilesReachTheTableAndTheApplianceThroughTheControlThread) {
  Save("9", "USER=early\nREMOTE_HOST=192.0.2.99\n");  // logged on before the agent started
  LogCapture capture;
  CLogImpl log;
  log.SetLogger(capture.Logger());
  CSessionTable table;
  // A USER value with a backslash gives the domain and user, as "CORP\\alice" gives alice@CORP. A
  // plain user name gets the domain "termsrv".
  platform::LogindSessionInfo info(m_Dir.string(), "termsrv");
  LogoffRecorder logoffs;
  CSessionEvents events(log, table, info, logoffs.Sender());
  CSessionService service(events, log);

  CNTServiceCommandLineInfo cmd;
  // In debug mode, ProcessShellCommand runs the service in this process and returns only after the
  // service stops.
  cmd.m_nShellCommand = CNTServiceCommandLineInfo::DebugService;
  int rc = -1;
  std::thread control([&] { rc = service.ProcessShellCommand(cmd); });
  ASSERT_TRUE(service.m_Started.Wait(10000));
  ASSERT_EQ(service.m_WatchResult, 0u);

  Save("3", "USER=CORP\\alice\nREMOTE_HOST=192.0.2.10\n");
  // The expected log line for session 4 has an empty client address, so this IPv6 REMOTE_HOST does
  // not appear in the log.
  Save("4", "USER=bob\nREMOTE_HOST=2001:db8::4\n");  // an IPv6 client
  Save("5", "USER=carol\n");                         // at the console
  // The three new files make three logons.
  ASSERT_TRUE(service.WaitHandled(3));
  std::string user, domain;
  ASSERT_EQ(table.LookupSessionUser(4, user, domain), 0u);
  EXPECT_EQ(user + "@" + domain, "bob@termsrv");
  EXPECT_TRUE(capture.Contains("\tSessionID:'3'  alice@CORP client address:192.0.2.10 Logged-on\r\n"))
      << capture.Text();
  EXPECT_TRUE(capture.Contains("\tSessionID:'4'  bob@termsrv client address: Logged-on\r\n"));
  EXPECT_TRUE(capture.Contains("\tSessionID:'5'  carol@termsrv client address: Logged-on\r\n"));

  Remove("9");
  Remove("3");
  // Five changes are handled: three logons and two removals. The removal of 9 is handled but sends
  // and logs nothing, since 9 is not in the table.
  ASSERT_TRUE(service.WaitHandled(5));
  EXPECT_EQ(logoffs.Sent(), (std::vector<Logoff>{{3, "alice", "CORP"}}));
  EXPECT_TRUE(capture.Contains("\tSessionID:'3'  alice@CORP Logged-off\r\n"));
  EXPECT_FALSE(capture.Contains("SessionID:'9'"));

  service.PostStop();
  control.join();
  EXPECT_EQ(rc, 0);
  // Session 4's file is removed after the service has stopped. The count checked after the 200 ms
  // wait must still be one.
  Remove("4");  // the watcher has stopped with the service
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(logoffs.Sent().size(), 1u);
}

TEST(SessionWatchTest, MissingSessionFolderIsLoggedAndTheServiceRunsOn) {
  // The folder named here does not exist. Start must fail and log the failure, and Stop must still
  // be callable afterwards.
  setenv("KESTAVO_SESSIONS_DIR", "/nonexistent/kestavo-sessions", 1);
  LogCapture capture;
  CLogImpl log;
  log.SetLogger(capture.Logger());
  // A service with an empty body is enough, since only the watch's Start and Stop are tested.
  class CIdle : public CNTService {
   public:
    CIdle() : CNTService("idle", "", "") {}
    void ServiceMain() override {}
  } service;
  CSessionWatch watch;
  EXPECT_NE(watch.Start(service, log), 0u);
  EXPECT_TRUE(capture.Contains("\tFailed to watch terminal sessions Error:")) << capture.Text();
  watch.Stop();
  unsetenv("KESTAVO_SESSIONS_DIR");
}

}  // namespace
