// The agent's command line, session events and crash hook in the real program: a copy of
// zrkestavos in a temporary program folder, the built-in service controller in temporary
// folders, the appliance simulator on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/service/tests/AgentHarness.h"
#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/run_program.h"
#include "platform/service_control.h"
#include "platform/testing/FakeHostInfo.h"

namespace fs = std::filesystem;
using platform::ServiceState;

namespace {

// The harness's agent plus the built-in service controller's folders, set for this
// process too so the test can ask the controller itself.
class VerbsTest : public ::testing::Test {
 protected:
  // Builds the environment handed to every child program and sets the same variables in this
  // process as well. The empty NOTIFY_SOCKET, INVOCATION_ID and KESTAVO_STARTED_AS_SERVICE values
  // make the agent see a console start even when the test itself runs under a service manager.
  void SetUp() override {
    m_Env = {"KESTAVO_RUNTIME_DIR=" + m_H.Dir("run"), "KESTAVO_REGISTRY_DIR=" + m_H.Dir("reg"),
             "KESTAVO_SESSIONS_DIR=" + m_H.Dir("sess"), "KESTAVO_SERVICE_BACKEND=builtin",
             "KESTAVO_SERVICE_DIR=" + m_H.Dir("svc"),
             // Started from a console, whatever started the test.
             "NOTIFY_SOCKET=", "INVOCATION_ID=", "KESTAVO_STARTED_AS_SERVICE="};
    for (const std::string& e : m_Env) {
      // Splits at the first '=', so an entry such as "NOTIFY_SOCKET=" sets the variable to an
      // empty string rather than removing it. The overwrite flag of 1 replaces any inherited
      // value.
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    m_H.WriteConfig();
    // The controller is made only after the variables above are set, so it works in the same
    // temporary folders as the program under test.
    m_Control = platform::MakeBuiltinServiceControl();
  }
  void TearDown() override {
    // Both service names the tests install are removed, with the result ignored, so a test that
    // failed halfway leaves nothing behind; removing a name that was never installed simply fails.
    for (const char* name : {"zrkestavos", "kestavos"}) (void)m_Control->Uninstall(name, 30000);
  }

  // Puts the copied program's path in front of the verbs and runs it with m_Env. A program that
  // cannot be launched is only recorded as a test failure, and the default-built result is still
  // returned.
  platform::ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), m_H.Program("zrkestavos"));
    platform::ProgramResult r;
    EXPECT_EQ(platform::RunProgram(args, m_Env, &r), 0u);
    return r;
  }
  // The state, or 0 when the query failed.
  uint32_t State(const char* name) {
    ServiceState state{};
    // Because a failed query gives 0, the tests compare with 0u to check that a service no longer
    // exists after uninstalling.
    return m_Control->QueryStatus(name, &state) == 0 ? static_cast<uint32_t>(state) : 0;
  }
  bool WaitForState(const char* name, ServiceState state) {
    // Polls through e2e::WaitFor and returns false if the state has not been reached when WaitFor
    // gives up.
    return e2e::WaitFor([&] { return State(name) == static_cast<uint32_t>(state); });
  }

  e2e::AgentHarness m_H;
  std::vector<std::string> m_Env;
  std::unique_ptr<platform::ServiceControl> m_Control;
};

// Exit statuses keep only their low eight bits, so 1063 = 4*256 + 39 arrives as 39. Verbs that end
// by falling through to the service-run attempt exit with this value.
constexpr int kNotStartedByTheManager = 1063 & 0xFF;  // exit status of the run-as-a-service attempt

TEST_F(VerbsTest, FrameworkSwitchesAndRestart) {
  auto r = Run({"-install", "-SN:zrkestavos"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  // The service was installed as "zrkestavos" but is queried in upper case, so the lookup is
  // expected to ignore case.
  EXPECT_EQ(State("ZRKESTAVOS"), static_cast<uint32_t>(ServiceState::Stopped));
  r = Run({"-start", "-SN:zrkestavos"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(State("zrkestavos"), static_cast<uint32_t>(ServiceState::Running));
  ASSERT_TRUE(m_H.WaitForLog("Ambrelix Kestavo is starting..")) << m_H.AgentLog();

  // Without -SN the default name is used. The message arrives on standard error and the exit
  // status is that of the run attempt that follows the verb.
  r = Run({"-restart"});
  EXPECT_EQ(r.errors, "Information: Kestavo service successfully restarted.\n");
  EXPECT_EQ(r.exit_code, kNotStartedByTheManager);
  EXPECT_TRUE(WaitForState("zrkestavos", ServiceState::Running));
  EXPECT_TRUE(e2e::WaitFor([&] { return e2e::CountOf(m_H.AgentLog(), "Ambrelix Kestavo is starting..") == 2; }));
  // Two starts but only one "finished" line show that the first instance stopped in order before
  // the second started.
  EXPECT_EQ(e2e::CountOf(m_H.AgentLog(), "Ambrelix Kestavo finished"), 1u) << "stopped in order once";

  r = Run({"-stop", "-SN:zrkestavos"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(State("zrkestavos"), static_cast<uint32_t>(ServiceState::Stopped));

  // The slash form in upper case is accepted as the same verb. The 300 ms pause gives a wrongly
  // started service time to appear before the state is checked.
  r = Run({"/RESTART"});
  EXPECT_EQ(r.errors, "Information: Kestavo service is not running.\n");
  platform::SleepMs(300);
  EXPECT_EQ(State("zrkestavos"), static_cast<uint32_t>(ServiceState::Stopped)) << "a stopped agent stays stopped";

  r = Run({"-uninstall", "-SN:zrkestavos"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(State("zrkestavos"), 0u);
  r = Run({"-restart"});
  // After uninstalling, the restart cannot open the service at all.
  EXPECT_EQ(r.errors, "Error: Failed to open Kestavo Service\n");
}

TEST_F(VerbsTest, InsagentAndUninsagent) {
  auto r = Run({"-insagent"});
  EXPECT_EQ(r.exit_code, kNotStartedByTheManager);
  EXPECT_EQ(r.errors, "");
  platform::ServiceDefinition d;
  ASSERT_EQ(m_Control->QueryDefinition("kestavos", &d), 0u);
  EXPECT_EQ(d.display_name, "Ambrelix Kestavo");
  // fs::canonical resolves links, so the stored path must be the fully resolved one.
  EXPECT_EQ(d.binary_path, fs::canonical(m_H.Program("zrkestavos")).string());
  EXPECT_TRUE(d.arguments.empty());
  EXPECT_EQ(d.start_type, platform::ServiceStartType::Auto);
  ASSERT_TRUE(WaitForState("kestavos", ServiceState::Running)) << m_H.AgentLog();

  // Installed already: nothing changes, nothing is shown.
  r = Run({"-insagent"});
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(State("kestavos"), static_cast<uint32_t>(ServiceState::Running));

  // A stopped service is not deleted.
  ASSERT_EQ(m_Control->Stop("kestavos", 30000), 0u);
  r = Run({"-uninsagent"});
  EXPECT_EQ(r.exit_code, kNotStartedByTheManager);
  EXPECT_EQ(State("kestavos"), static_cast<uint32_t>(ServiceState::Stopped));
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix while the error number is allowed to vary.
  EXPECT_EQ(r.errors.rfind("Error: ZR Kestavo Uninstall, Failed to stop service, Error:", 0), 0u) << r.errors;

  // A running one is stopped in order and deleted.
  ASSERT_EQ(m_Control->Start("kestavos"), 0u);
  ASSERT_TRUE(WaitForState("kestavos", ServiceState::Running));
  // A mixed-case spelling of the verb is expected to work as well.
  r = Run({"-UninsAgent"});
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(State("kestavos"), 0u) << "deleted";
  EXPECT_TRUE(m_H.WaitForLog("Ambrelix Kestavo finished"));
}

TEST_F(VerbsTest, QueryNowAndResetSetTheirEventsAndWriteTheRegistry) {
  // The test creates both events first so it can see the program set them. WaitAny with a wait of
  // 0 only polls, and gives kWaitTimedOut when the event is not set.
  auto querynow = platform::NamedEvent::Create("Global\\ZRQVM_QUERYNOW_EVENT");
  auto reset = platform::NamedEvent::Create("Global\\ZRQVM_RESET_EVENT");
  ASSERT_NE(querynow, nullptr);
  ASSERT_NE(reset, nullptr);

  auto r = Run({"querynow"});
  EXPECT_EQ(r.exit_code, kNotStartedByTheManager) << "a plain word is no verb";
  EXPECT_EQ(platform::WaitAny({querynow.get()}, 0), platform::kWaitTimedOut);
  r = Run({"-QueryNow"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(platform::WaitAny({querynow.get()}, 0), 0);

  // -qvmid alone is expected to change nothing: the reset event stays unset and the key is not
  // created.
  r = Run({"-reset", "-qvmid"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(platform::WaitAny({reset.get()}, 0), platform::kWaitTimedOut);
  auto registry = platform::MakeSystemRegistry();
  EXPECT_FALSE(registry->KeyExists(platform::RegistryHive::LocalMachine, "SOFTWARE\\Ambrelix\\Kestavo\\Agent"));

  r = Run({"-reset", "-pm_url", "https://pm.example/agent"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(platform::WaitAny({reset.get()}, 0), 0);
  // A fresh registry object is made before reading what the child program wrote.
  registry = platform::MakeSystemRegistry();
  std::string value;
  EXPECT_EQ(registry->GetString(platform::RegistryHive::LocalMachine, "SOFTWARE\\Ambrelix\\Kestavo\\Agent", "PM_URL",
                                &value),
            0u);
  EXPECT_EQ(value, "https://pm.example/agent");
  // Only PM_URL is written; the other values are expected to be absent, so reading them gives
  // kFileNotFound.
  for (const char* other : {"QVMID", "LM_URL"}) {
    EXPECT_EQ(registry->GetString(platform::RegistryHive::LocalMachine, "SOFTWARE\\Ambrelix\\Kestavo\\Agent", other,
                                  &value),
              winerr::kFileNotFound)
        << other;
  }
}

// As the session manager saves a session: a temporary file renamed into place.
void SaveSession(const std::string& folder, const std::string& id, const std::string& fields) {
  const fs::path tmp = fs::path(folder) / (".#" + id + "tmp");
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before the rename. The folder therefore never holds a half-written session under its id.
  std::ofstream(tmp) << fields;
  fs::rename(tmp, fs::path(folder) / id);
}

TEST_F(VerbsTest, SessionFilesBecomeLogonsAndLogoffNotifications) {
  const std::string sessions = m_H.Dir("sess");
  // Saved before the agent starts: it must produce neither a log line nor a log-off later.
  SaveSession(sessions, "9", "USER=early\nREMOTE_HOST=192.0.2.99\n");  // logged on before the agent
  m_H.StartUtmsim();
  m_H.StartAgent();
  // The state-file event exists before the session watcher starts; the driver is looked
  // for after it. Sessions saved earlier would count as logged on before the agent.
  ASSERT_TRUE(m_H.WaitForLog("Failed to open device driver")) << m_H.AgentLog();

  SaveSession(sessions, "3", "USER=CORP\\alice\nREMOTE_HOST=192.0.2.10\n");
  SaveSession(sessions, "4", "USER=bob@CORP.EXAMPLE\nREMOTE_HOST=2001:db8::4\n");  // an IPv6 client
  SaveSession(sessions, "5", "USER=carol\n");                                      // at the console
  ASSERT_TRUE(m_H.WaitForLog("SessionID:'5'")) << m_H.AgentLog();
  EXPECT_TRUE(m_H.WaitForLog("SessionID:'3'  alice@CORP client address:192.0.2.10 Logged-on\r\n"));
  // An IPv6 client is expected to be logged with an empty client address.
  EXPECT_TRUE(m_H.WaitForLog("SessionID:'4'  bob@CORP.EXAMPLE client address: Logged-on\r\n"));
  // A session with no REMOTE_HOST still gets an '@' after the user and an empty address.
  EXPECT_TRUE(m_H.LogHas("  carol@")) << m_H.AgentLog();
  EXPECT_TRUE(m_H.LogHas(" client address: Logged-on\r\n"));

  fs::remove(fs::path(sessions) / "9");
  fs::remove(fs::path(sessions) / "4");
  // Removing both files should log off only session 4, because session 9 predates the agent.
  ASSERT_TRUE(m_H.WaitForLog("SessionID:'4'  bob@CORP.EXAMPLE Logged-off\r\n")) << m_H.AgentLog();
  ASSERT_TRUE(e2e::WaitFor([&] { return m_H.UtmsimOutput().find("\"kind\":\"logoff\"") != std::string::npos; }));
  EXPECT_EQ(m_H.StopAgent(), 0);

  const std::string seen = m_H.UtmsimOutput();
  EXPECT_EQ(e2e::CountOf(seen, "\"kind\":\"logoff\""), 1u) << seen;
  EXPECT_NE(seen.find("\"user\":\"bob\""), std::string::npos) << seen;
  EXPECT_EQ(seen.find("early"), std::string::npos) << "a session older than the agent logs off unnoticed";
  EXPECT_FALSE(m_H.LogHas("SessionID:'9'"));
}

TEST_F(VerbsTest, HangUpOfTheServiceIsNotedAndItKeepsRunning) {
  ASSERT_EQ(Run({"-install", "-SN:zrkestavos"}).exit_code, 0);
  ASSERT_EQ(Run({"-start", "-SN:zrkestavos"}).exit_code, 0);
  const std::string record = e2e::ReadText(m_H.Dir("run") + "/zrkestavos.pid");
  // The pid is the first space-separated field of the run record.
  const std::string pid = record.substr(0, record.find(' '));
  ASSERT_FALSE(pid.empty());
  platform::ProgramResult hup;
  ASSERT_EQ(platform::RunProgram({"/bin/kill", "-HUP", pid}, {}, &hup), 0u);
  ASSERT_TRUE(m_H.WaitForLog("Hang-up signal received - Ambrelix Kestavo keeps running")) << m_H.AgentLog();
  EXPECT_EQ(State("zrkestavos"), static_cast<uint32_t>(ServiceState::Running));
  ASSERT_EQ(Run({"-stop", "-SN:zrkestavos"}).exit_code, 0);
  EXPECT_TRUE(m_H.WaitForLog("Ambrelix Kestavo finished")) << "stopped in order afterwards";
}

TEST_F(VerbsTest, HostNameThatDoesNotResolveIsNotedOnlyWhereItMatters) {
  // A UTS namespace of its own gives the commands a host name that nothing resolves.
  const std::string in_namespace = "hostname kestavo-noname-$$ && exec \"$@\"";
  auto run = [&](std::vector<std::string> args) {
    // unshare sets the host name only inside a new UTS namespace, leaving the test host untouched.
    args.insert(args.begin(), {"/usr/bin/unshare", "--uts", "/bin/sh", "-c", in_namespace, "sh"});
    platform::ProgramResult r;
    EXPECT_EQ(platform::RunProgram(args, m_Env, &r), 0u);
    return r;
  };
  // When unshare fails (it needs root), the rest of the test cannot run and is skipped.
  if (run({"/bin/true"}).exit_code != 0) GTEST_SKIP() << "no UTS namespace for this test (needs root)";

  // These verbs must not print logger errors, even though the host name does not resolve.
  for (const char* verb : {"-help", "-querynow", "-uninsagent"}) {
    auto r = run({m_H.Program("zrkestavos"), verb});
    EXPECT_EQ(r.errors.find("LoggerSelf"), std::string::npos) << verb << ": " << r.errors;
  }
  // An open bind address is where the name matters: one Warning in the log, nothing on
  // standard error (the journal, under systemd).
  platform::FakeHostInfo host;  // the file names its bind address: the host is not asked
  KestavoConfigXML config(m_H.Program("KestavoConfig.xml"), CurrentSecretStorage(), host);
  ASSERT_EQ(config.Load(), 0u);
  config.m_BindIP = "0.0.0.0";
  (void)config.Save();
  // timeout sends SIGINT after 2 seconds, so the -debug run stops in order and writes its
  // "finished" line.
  auto r = run({"/usr/bin/timeout", "-s", "INT", "2", m_H.Program("zrkestavos"), "-debug"});
  EXPECT_EQ(r.errors.find("LoggerSelf"), std::string::npos) << r.errors;
  EXPECT_EQ(e2e::CountOf(m_H.AgentLog(), "BIND_IP 0.0.0.0: no local address found through this host's own name"), 1u)
      << m_H.AgentLog();
  EXPECT_TRUE(m_H.LogHas("Ambrelix Kestavo finished"));
}

TEST_F(VerbsTest, StartThatCannotCreateItsEventsFails) {
  // The runtime folder cannot be made below a file: no named event can be created.
  std::vector<std::string> env = m_Env;
  // env[0] is KESTAVO_RUNTIME_DIR because of the order in SetUp. A folder path below a regular
  // file can never be created.
  env[0] = "KESTAVO_RUNTIME_DIR=" + m_H.Program("KestavoConfig.xml") + "/run";
  platform::ProgramResult r;
  ASSERT_EQ(platform::RunProgram({m_H.Program("zrkestavos"), "-debug"}, env, &r), 0u);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(m_H.LogHas("Event handles creation failed - cannot continue")) << m_H.AgentLog();
}

TEST_F(VerbsTest, CrashOfTheRunningAgentLeavesADumpAndALogLine) {
  ASSERT_EQ(Run({"-install", "-SN:zrkestavos"}).exit_code, 0);
  ASSERT_EQ(Run({"-start", "-SN:zrkestavos"}).exit_code, 0);
  ASSERT_TRUE(m_H.WaitForLog("Ambrelix Kestavo is starting.."));
  // A fault signal from outside reaches the same handler as a fault inside.
  const std::string record = e2e::ReadText(m_H.Dir("run") + "/zrkestavos.pid");
  const std::string pid = record.substr(0, record.find(' '));
  ASSERT_FALSE(pid.empty());
  platform::ProgramResult killed;
  // The fault signal is sent from outside, so the crash path runs without any fault in the agent's
  // own code.
  ASSERT_EQ(platform::RunProgram({"/bin/kill", "-SEGV", pid}, {}, &killed), 0u);
  ASSERT_TRUE(WaitForState("zrkestavos", ServiceState::Stopped));
  ASSERT_TRUE(m_H.WaitForLog("Kestavo Service has crashed! check the crash dump.\r\n")) << m_H.AgentLog();
  // The tab-padded "Error" field checks the log level written for the crash line.
  EXPECT_NE(m_H.AgentLog().find("\tError        \tKestavo Service has crashed! check the crash dump.\r\n"),
            std::string::npos);
  // The dump is expected to name signal 11 and to be readable and writable by the owner only.
  EXPECT_NE(e2e::ReadText(m_H.Program("KestavoCrash.dmp")).find("\nsignal: 11 SIGSEGV\n"), std::string::npos);
  EXPECT_EQ(fs::status(m_H.Program("KestavoCrash.dmp")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
