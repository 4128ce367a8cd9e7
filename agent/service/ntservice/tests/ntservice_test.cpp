/*
 * Checks the framework at four levels: command-line parsing and the failure texts as pure
 * functions; delivery of controls to an in-process service run in debug mode; the start time-out,
 * driven by a fake clock; and the test service program run as a separate process. Those separate
 * runs go through the built-in service controller, with its service, runtime and registry
 * directories redirected into a temporary tree. Each run of that program appends lines to a trace
 * file in the tree, which the tests compare to check order across processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/service/ntservice/NTService.h"
#include "agent/service/ntservice/NTServiceTexts.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/run_program.h"
#include "platform/service_control.h"
#include "platform/testing/FakeClock.h"
#include "platform/thread.h"

namespace fs = std::filesystem;
using Cmd = CNTServiceCommandLineInfo;

namespace {

// Puts a program name in front because ParseCommandLine skips argv[0].
Cmd Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prog");
  Cmd info;
  info.ParseCommandLine(static_cast<int>(args.size()), args.data());
  return info;
}

TEST(CommandLineTest, SwitchesAndParameters) {
  struct Case {
    std::vector<const char*> args;
    Cmd::ShellCommand command;
  };
  const Case cases[] = {
      {{}, Cmd::RunAsService},
      {{"-install"}, Cmd::InstallService},
      {{"/INSTALL"}, Cmd::InstallService},
      {{"-Remove"}, Cmd::UninstallService},
      {{"-uninstall"}, Cmd::UninstallService},
      {{"-start"}, Cmd::StartTheService},
      {{"/Stop"}, Cmd::StopTheService},
      {{"-pause"}, Cmd::PauseService},
      {{"-continue"}, Cmd::ContinueService},
      {{"-debug"}, Cmd::DebugService},
      {{"-APP"}, Cmd::DebugService},
      {{"-application"}, Cmd::DebugService},
      {{"-console"}, Cmd::DebugService},
      {{"-help"}, Cmd::ShowServiceHelp},
      {{"/?"}, Cmd::ShowServiceHelp},
      {{"install"}, Cmd::RunAsService},       // not a switch without its dash
      {{"-installx"}, Cmd::RunAsService},     // whole words only
      {{"-install", "-start"}, Cmd::StartTheService},
  };
  // The label lists the arguments so a failing case can be identified; an empty list gives an
  // empty label.
  for (const Case& c : cases) {
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    EXPECT_EQ(Parse(c.args).m_nShellCommand, c.command) << label;
  }

  // "-auto" gives InstallService because no later verb follows it. Values keep their case, spaces,
  // colons and quotes, e.g. "-SD:Does: things" keeps everything after the first "SD:".
  Cmd info = Parse({"-auto", "-SILENT", "/t:5000", "-SN:MySvc", "-sdn:My Service", "-SD:Does: things",
                    "-scl:-x \"a b\"", "-u:svcuser", "-P:secret"});
  EXPECT_EQ(info.m_nShellCommand, Cmd::InstallService);
  EXPECT_TRUE(info.m_bAutoStart);
  EXPECT_TRUE(info.m_bSilent);
  EXPECT_EQ(info.m_dwTimeout, 5000u);
  EXPECT_EQ(info.m_sServiceName, "MySvc");
  EXPECT_EQ(info.m_sServiceDisplayName, "My Service");
  EXPECT_EQ(info.m_sServiceDescription, "Does: things");
  EXPECT_EQ(info.m_sServiceCommandLine, "-x \"a b\"");
  EXPECT_EQ(info.m_sUserName, "svcuser");
  EXPECT_EQ(info.m_sPassword, "secret");
}

TEST(TextsTest, FailureTextsInsertTheSystemTextOrTheCode) {
  EXPECT_EQ(ntservice::FailureText(ntservice::kStartFailed, winerr::kServiceDoesNotExist),
            "ZR Kestavo, Failed to start the service, Error:The specified service does not exist as an installed "
            "service.");
  // 1052 has no system text here, so the code itself is inserted.
  EXPECT_EQ(ntservice::FailureText(ntservice::kPauseFailed, 1052), "ZR Kestavo, Failed to pause the service, Error:1052");
  EXPECT_EQ(ntservice::FormatText(ntservice::kGeneric, {"a", "b"}), "ZR Kestavo: a, b");
  EXPECT_EQ(std::string(ntservice::RawText(24)),
            "ZR Kestavo SetServiceToStatus, Failed to check the service status, Error:%1");
  EXPECT_EQ(std::string(ntservice::RawText(25)), "");
}

// The system's service manager, registry and clock, made before the service that uses them.
struct SystemServiceObjects {
  // Built as the first base of CRecordingService, so these objects exist before CNTService
  // receives references to them.
  std::unique_ptr<platform::ServiceControl> control = platform::MakeServiceControl();
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();
  platform::SystemClock clock;
};

// An in-process service whose body waits for the stop control and which records the
// session changes it is given, and on which thread.
class CRecordingService : private SystemServiceObjects, public CNTService {
 public:
  // Session changes are accepted here in addition to stop; without kServiceAcceptSessionChange the
  // posted session changes would be ignored.
  CRecordingService() : CNTService("recsvc", "Recording", "", *control, *registry, clock) {
    SetControlsAccepted(kServiceAcceptStop | kServiceAcceptSessionChange);
  }
  // Signals that the body is running, then blocks until OnStop releases it. Returning is what ends
  // ProcessShellCommand.
  void ServiceMain() override {
    m_started.Set();
    m_stop.Wait(platform::kInfinite);
  }
  void OnStop() override { m_stop.Set(); }
  uint32_t OnSessionChange(uint32_t eventType, uint32_t sessionId) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_sessions.emplace_back(eventType, sessionId);
    m_controlThread = std::this_thread::get_id();
    m_sessionSeen.Set();
    return 0;
  }
  platform::Event m_started{platform::Event::Kind::ManualReset};
  // Auto-reset events let each Wait consume exactly one Set, so the two session waits below each
  // need their own control.
  platform::Event m_stop{platform::Event::Kind::AutoReset};
  platform::Event m_sessionSeen{platform::Event::Kind::AutoReset};
  std::mutex m_lock;
  std::vector<std::pair<uint32_t, uint32_t>> m_sessions;  // guarded by m_lock
  std::thread::id m_controlThread;                        // guarded by m_lock
};

TEST(ControlTest, SessionChangesAndStopReachTheControlThread) {
  CRecordingService svc;
  svc.PostSessionChange(kWtsSessionLogon, 1);  // not running yet: dropped
  Cmd info = Parse({"-debug"});
  std::thread::id runner;
  int rc = -1;
  // ProcessShellCommand runs on this thread, which also serves the controls. Its id is recorded so
  // the handler's thread can be compared with it.
  std::thread control([&] {
    runner = std::this_thread::get_id();
    rc = svc.ProcessShellCommand(info);
  });
  // Waiting for the body ensures the service counts as running; a post made earlier would be
  // dropped, like the one above.
  ASSERT_TRUE(svc.m_started.Wait(5000));
  svc.PostSessionChange(kWtsSessionLogon, 3);
  // Waiting after each post proves that post was served before the next is sent.
  ASSERT_TRUE(svc.m_sessionSeen.Wait(5000));
  svc.PostSessionChange(kWtsSessionLogoff, 3);
  ASSERT_TRUE(svc.m_sessionSeen.Wait(5000));
  // Stop leads to OnStop, which sets m_stop; the body then returns and ProcessShellCommand ends,
  // so the join finishes.
  svc.PostStop();
  control.join();
  EXPECT_EQ(rc, 0);
  std::lock_guard<std::mutex> hold(svc.m_lock);
  // Only the two posts made while running arrive, in posting order: 5 is logon and 6 is logoff,
  // both for session 3.
  EXPECT_EQ(svc.m_sessions, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 3}, {6, 3}}));
  EXPECT_EQ(svc.m_controlThread, runner) << "controls are served on the thread that runs the command";
}

TEST(ControlTest, NoSwitchOutsideTheServiceManagerFailsAtOnce) {
  // Clears the variables this file uses to mark a run started by a service manager, so the run
  // without a switch is rejected with 1063 before any body starts.
  for (const char* var : {"NOTIFY_SOCKET", "INVOCATION_ID", "KESTAVO_STARTED_AS_SERVICE"}) unsetenv(var);
  CRecordingService svc;
  Cmd info = Parse({});
  EXPECT_EQ(svc.ProcessShellCommand(info), 1063);
  EXPECT_FALSE(svc.m_started.IsSet());
}

// A service manager whose service never leaves start-pending; each status query steps
// the service's clock by a second, so the start time-out passes without being waited for.
class StuckStartControl final : public platform::ServiceControl {
 public:
  explicit StuckStartControl(platform::FakeClock& clock) : m_clock(clock) {}
  uint32_t CheckAccess() override { return 0; }
  uint32_t Install(const platform::ServiceDefinition&) override { return winerr::kNotSupported; }
  uint32_t Uninstall(const std::string&, uint32_t) override { return winerr::kNotSupported; }
  uint32_t Start(const std::string&) override { return 0; }
  uint32_t Stop(const std::string&, uint32_t) override { return winerr::kNotSupported; }
  // Each query moves the service's clock on by 1000 ms and always answers start-pending, so the
  // wait ends only through the time-out.
  uint32_t QueryStatus(const std::string&, platform::ServiceState* state) override {
    ++queries;
    m_clock.AdvanceMs(1000);
    *state = platform::ServiceState::StartPending;
    return 0;
  }
  uint32_t QueryDefinition(const std::string&, platform::ServiceDefinition*) override {
    return winerr::kNotSupported;
  }
  int queries = 0;

 private:
  platform::FakeClock& m_clock;
};

class CStartingService : public CNTService {
 public:
  CStartingService(platform::ServiceControl& control, platform::Registry& registry, const platform::Clock& clock)
      : CNTService("startsvc", "Starting", "", control, registry, clock) {}
  void ServiceMain() override {}
  std::vector<std::string> m_shown;

 protected:
  void DisplayMessage(const std::string& text) override { m_shown.push_back(text); }
};

// With t:3000 the queries happen at 1 s and 2 s, both still in time, and the third at 3 s reaches
// the limit. That gives three queries and the time-out code as the result.
TEST(StartTest, StartThatStaysPendingFailsWhenTheServicesClockPassesTheTimeOut) {
  platform::FakeClock clock;
  StuckStartControl control(clock);
  std::unique_ptr<platform::Registry> registry = platform::MakeSystemRegistry();  // not used by a start
  CStartingService svc(control, *registry, clock);
  Cmd info = Parse({"-start", "/t:3000"});
  EXPECT_EQ(svc.ProcessShellCommand(info), static_cast<int>(winerr::kServiceRequestTimeout));
  EXPECT_EQ(control.queries, 3) << "pending at 1 s and 2 s, given up at 3 s";
  // DisplayMessage is overridden, so the text is captured here without the "Error: " prefix and
  // exactly once.
  EXPECT_EQ(svc.m_shown,
            (std::vector<std::string>{ntservice::FailureText(ntservice::kStartFailed, winerr::kServiceRequestTimeout)}));
}

// The test service program run through the built-in controller in a temporary tree.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory in place within the
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "kestavo_ntsvc_XXXXXX").string();
    m_root = mkdtemp(pattern.data());
    // Selects the built-in controller and points its directories into the tree. The manager-start
    // variables are set to empty, which the runs without a switch below treat as not started by a
    // manager.
    m_env = {"KESTAVO_SERVICE_BACKEND=builtin",           "KESTAVO_SERVICE_DIR=" + m_root + "/services",
             "KESTAVO_RUNTIME_DIR=" + m_root + "/run",     "KESTAVO_REGISTRY_DIR=" + m_root + "/registry",
             "TEST_SERVICE_OUT=" + m_root,                 "NOTIFY_SOCKET=",
             "INVOCATION_ID=",                             "KESTAVO_STARTED_AS_SERVICE="};
    for (const std::string& e : m_env) {
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
  void TearDown() override {
    (void)Run({"-uninstall", "-silent", "/SN:OtherSvc"});
    fs::remove_all(m_root);
  }
  // Runs the test service program with the test's environment. RunProgram returning 0 only means
  // the program ran; its own exit code is in the result.
  platform::ProgramResult Run(std::vector<std::string> args, std::vector<std::string> extra = {}) {
    args.insert(args.begin(), TEST_SERVICE);
    std::vector<std::string> env = m_env;
    // E.g. the extra "INVOCATION_ID=0123" removes the test's empty "INVOCATION_ID=" and takes its
    // place.
    for (const std::string& e : extra) {  // an extra setting replaces the test's own
      std::erase_if(env, [&](const std::string& old) { return old.substr(0, old.find('=')) == e.substr(0, e.find('=')); });
      env.push_back(e);
    }
    platform::ProgramResult r;
    EXPECT_EQ(platform::RunProgram(args, env, &r), 0u);
    return r;
  }
  std::string Trace() {
    std::string text;
    (void)platform::ReadWholeFile(m_root + "/trace", &text);
    return text;
  }
  std::string m_root;
  std::vector<std::string> m_env;
};

TEST_F(ServiceProgramTest, InstallStartStatusStopUninstall) {
  auto r = Run({"-install", "/SN:OtherSvc", "-sdn:Other display"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.errors, "");

  // The same name in another case counts as the same service. The process exit status keeps only
  // the low byte of 1073, which is 49.
  r = Run({"-install", "/SN:othersvc"});
  EXPECT_EQ(r.exit_code, 1073 & 0xFF);
  EXPECT_EQ(r.errors,
            "Error: ZR Kestavo Install, Failed call to CreateService, Error:The specified service already exists.\n");

  auto control = platform::MakeBuiltinServiceControl();
  platform::ServiceDefinition d;
  // The lookup also ignores case.
  ASSERT_EQ(control->QueryDefinition("OTHERSVC", &d), 0u);
  EXPECT_EQ(d.binary_path, fs::canonical(TEST_SERVICE).string());
  // The installed arguments carry the name and display name, so the service started later takes
  // the same identity as the install.
  EXPECT_EQ(d.arguments, (std::vector<std::string>{"/SN:OtherSvc", "/SDN:Other display"}));
  EXPECT_EQ(d.display_name, "Other display");

  auto registry = platform::MakeSystemRegistry();
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\OtherSvc";
  uint32_t types = 0;
  std::string message_file;
  ASSERT_EQ(registry->GetDword(platform::RegistryHive::LocalMachine, key, "TypesSupported", &types), 0u);
  // 7 is Error, Warning and Information together: 1 | 2 | 4.
  EXPECT_EQ(types, 7u);
  ASSERT_EQ(registry->GetString(platform::RegistryHive::LocalMachine, key, "EventMessageFile", &message_file), 0u);
  // The message file is the program's canonical path with ".DLL" appended.
  EXPECT_EQ(message_file, fs::canonical(TEST_SERVICE).string() + ".DLL");
  // The source is listed in the log's "Sources", next to what was there before.
  const std::string log = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
  std::vector<std::string> sources;
  ASSERT_EQ(registry->GetMultiString(platform::RegistryHive::LocalMachine, log, "Sources", &sources), 0u);
  EXPECT_EQ(sources, (std::vector<std::string>{"OtherSvc"}));
  // Adds an unrelated entry and the service name in another case, so uninstall must keep the first
  // and match the second without regard to case.
  ASSERT_EQ(registry->SetMultiString(platform::RegistryHive::LocalMachine, log, "Sources", {"Application", "OTHERSVC"}),
            0u);

  r = Run({"-start", "/SN:OTHERSVC"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  platform::ServiceState state{};
  ASSERT_EQ(control->QueryStatus("othersvc", &state), 0u);
  EXPECT_EQ(state, platform::ServiceState::Running) << "-start waits until the body reports running";
  // Each command's process ends its trace with its exit code; the service's own process too.
  EXPECT_EQ(Trace(), "exit 0\nexit 1073\nbody started as OtherSvc (service)\nexit 0\n");

  r = Run({"-stop", "/SN:OtherSvc"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  ASSERT_EQ(control->QueryStatus("othersvc", &state), 0u);
  EXPECT_EQ(state, platform::ServiceState::Stopped);
  // The stop reached the service's control handler before the body saw it; the two closing exits
  // belong to the service process and the "-stop" command.
  EXPECT_EQ(Trace(),
            "exit 0\nexit 1073\nbody started as OtherSvc (service)\nexit 0\nstop control\nbody saw stop\nexit 0\n"
            "exit 0\n");

  r = Run({"-stop", "/SN:OtherSvc"});
  // Stopping a service that is already stopped is reported as a failure.
  EXPECT_EQ(r.errors, "Error: ZR Kestavo, Failed to stop the service, Error:The service has not been started.\n");

  r = Run({"-uninstall", "/SN:OtherSvc"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_FALSE(registry->KeyExists(platform::RegistryHive::LocalMachine, key));
  ASSERT_EQ(registry->GetMultiString(platform::RegistryHive::LocalMachine, log, "Sources", &sources), 0u);
  EXPECT_EQ(sources, (std::vector<std::string>{"Application"})) << "names compare without regard to case";
  EXPECT_EQ(control->QueryStatus("othersvc", &state), winerr::kServiceDoesNotExist);

  r = Run({"-start", "/SN:OtherSvc"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.errors,
            "Error: ZR Kestavo, Failed to start the service, Error:The specified service does not exist as an "
            "installed service.\n");
  // Silent hides the text but still gives the failing exit code.
  r = Run({"-start", "-silent", "/SN:OtherSvc"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.errors, "") << "silent shows nothing";
}

TEST_F(ServiceProgramTest, UninstallStopsARunningService) {
  ASSERT_EQ(Run({"-install", "/SN:OtherSvc"}).exit_code, 0);
  ASSERT_EQ(Run({"-start", "/SN:OtherSvc"}).exit_code, 0);
  auto r = Run({"-remove", "/SN:OtherSvc"});
  ASSERT_EQ(r.exit_code, 0) << r.errors;
  // Removing a running service first stops it: the stop control and the body's exit appear before
  // the remove command's own exit.
  EXPECT_EQ(Trace(), "exit 0\nbody started as OtherSvc (service)\nexit 0\nstop control\nbody saw stop\nexit 0\nexit 0\n");
}

TEST_F(ServiceProgramTest, CommandsThatOnlyAnswer) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {{"-help"}, 0, "Usage: ZRKESTAVO [ -install | -uninstall | -remove | -start | -stop | -help | -? ]\n", ""},
      {{"/?"}, 0, "Usage: ZRKESTAVO [ -install | -uninstall | -remove | -start | -stop | -help | -? ]\n", ""},
      {{"-pause"}, 1052 & 0xFF, "", "Error: ZR Kestavo, Failed to pause the service, Error:1052\n"},
      {{"-continue"}, 1052 & 0xFF, "", "Error: ZR Kestavo, Failed to continue the service, Error:1052\n"},
      {{"-HELLO"}, 0, "hello\n", ""},  // the program's own verb, tried before the framework's
      {{}, 1063 & 0xFF, "", ""},       // not started by the service manager
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << label;
    EXPECT_EQ(r.output, c.output) << label;
    EXPECT_EQ(r.errors, c.errors) << label;
  }
  // The trace records full codes (1052, 1063) where the exit status only had their low bytes; no
  // line shows a body, since none of these commands started one.
  EXPECT_EQ(Trace(), "exit 0\nexit 0\nexit 1052\nexit 1052\nexit 0\nexit 1063\n") << "no body ran";
}

TEST_F(ServiceProgramTest, HangUpLeavesTheServiceRunning) {
  ASSERT_EQ(Run({"-install", "/SN:OtherSvc"}).exit_code, 0);
  ASSERT_EQ(Run({"-start", "/SN:OtherSvc"}, {"TEST_SERVICE_SELF_SIGNAL=HUP"}).exit_code, 0);
  auto control = platform::MakeBuiltinServiceControl();
  // Polls for up to 100 × 50 ms = 5 s until the service's trace shows the hang-up was handled.
  for (int waited = 0; waited < 100 && Trace().find("hang-up control\n") == std::string::npos; ++waited) {
    platform::SleepMs(50);
  }
  platform::ServiceState state{};
  ASSERT_EQ(control->QueryStatus("othersvc", &state), 0u);
  EXPECT_EQ(state, platform::ServiceState::Running);
  ASSERT_EQ(Run({"-stop", "/SN:OtherSvc"}).exit_code, 0);
  // The hang-up reached the control, and the stop later ended the body in order.
  const std::string trace = Trace();
  EXPECT_NE(trace.find("hang-up control\n"), std::string::npos) << trace;
  // The stop control still arrives after the hang-up and ends the body through the same path as
  // without it.
  EXPECT_TRUE(trace.ends_with("stop control\nbody saw stop\nexit 0\nexit 0\n")) << trace;
}

TEST_F(ServiceProgramTest, FailedStartEndsTheProcessWithItsCode) {
  // In the console, and as systemd starts it (no switch, INVOCATION_ID set).
  auto r = Run({"-debug"}, {"TEST_SERVICE_FAIL_START=5"});
  // The code given to SetServiceExitCode by the body becomes the process exit code, both in the
  // console and in a run counted as started by the manager.
  EXPECT_EQ(r.exit_code, 5);
  r = Run({}, {"TEST_SERVICE_FAIL_START=87", "INVOCATION_ID=0123"});
  EXPECT_EQ(r.exit_code, 87);
  EXPECT_EQ(Trace(), "body started as KestavoTestSvc (debug)\nstart failed\nexit 5\n"
                     "body started as KestavoTestSvc (service)\nstart failed\nexit 87\n");
}

TEST_F(ServiceProgramTest, DebugRunStopsOnEachConsoleSignal) {
  for (const char* sig : {"INT", "TERM", "HUP"}) {
    // The trace is cleared each round, so each comparison sees just that signal's run.
    fs::remove(m_root + "/trace");
    auto r = Run({"-debug"}, {std::string("TEST_SERVICE_SELF_SIGNAL=") + sig});
    // A zero term_signal and exit 0 show that INT, TERM and HUP in the console each become the
    // stop control instead of killing the process.
    EXPECT_EQ(r.term_signal, 0) << sig;
    EXPECT_EQ(r.exit_code, 0) << sig;
    EXPECT_EQ(Trace(), "body started as KestavoTestSvc (debug)\nstop control\nbody saw stop\nexit 0\n") << sig;
  }
}

}  // namespace
