// The agent's verbs: their dispatch from the command line, the reset options, and every
// outcome of install, uninstall and restart against a scripted service manager. The same
// verbs run through the real controller in the agent's end-to-end test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>

#include "agent/service/QVMCmdLineInfo.h"
#include "agent/service/Verbs.h"
#include "agent/service/ntservice/NTServiceTexts.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/testing/TempFolder.h"

namespace fs = std::filesystem;
using platform::ServiceState;
using Kind = CAgentVerbs::MessageKind;

namespace {

// One service, whose answers a test scripts; records what was asked of it.
class FakeServices final : public platform::ServiceControl {
 public:
  uint32_t access_result = 0;
  bool installed = true;
  uint32_t install_result = 0;
  uint32_t start_result = 0;
  uint32_t uninstall_result = 0;
  // This is the default Stop answer, and the verbs go on to poll status after it.
  uint32_t stop_result = winerr::kServiceRequestTimeout;  // accepted, still stopping
  std::deque<ServiceState> states;                         // successive status answers
  ServiceState final_state = ServiceState::Stopped;        // once `states` is used up
  // Queries are counted only while the service is installed. The numbered query returns
  // kInvalidHandle instead of a state.
  int fail_query_number = 0;                               // this query (1-based) fails with 6

  int queries = 0;
  int starts = 0;
  std::vector<std::string> names;  // every name asked about
  std::vector<platform::ServiceDefinition> installs;
  std::vector<std::string> deleted;

  uint32_t CheckAccess() override { return access_result; }
  uint32_t Install(const platform::ServiceDefinition& d) override {
    installs.push_back(d);
    return install_result;
  }
  uint32_t Uninstall(const std::string& name, uint32_t) override {
    names.push_back(name);
    // A refused deletion still records the name asked about but adds nothing to `deleted`.
    if (uninstall_result != 0) return uninstall_result;
    deleted.push_back(name);
    return 0;
  }
  uint32_t Start(const std::string& name) override {
    names.push_back(name);
    ++starts;
    return start_result;
  }
  uint32_t Stop(const std::string& name, uint32_t) override {
    names.push_back(name);
    // Once the service is marked not installed, Stop reports that it does not exist, whatever
    // stop_result says.
    return installed ? stop_result : winerr::kServiceDoesNotExist;
  }
  uint32_t QueryStatus(const std::string& name, ServiceState* state) override {
    names.push_back(name);
    if (!installed) return winerr::kServiceDoesNotExist;
    if (++queries == fail_query_number) return winerr::kInvalidHandle;
    // Answers come from `states` in order, then final_state for every later query.
    if (states.empty()) {
      *state = final_state;
    } else {
      *state = states.front();
      states.pop_front();
    }
    return 0;
  }
  uint32_t QueryDefinition(const std::string& name, platform::ServiceDefinition*) override {
    names.push_back(name);
    return installed ? 0 : winerr::kServiceDoesNotExist;
  }
};

// Reads fail with 2 and writes fail with 5, so the verbs tested with this registry get nothing
// from it and store nothing in it.
class UnusedRegistry final : public platform::Registry {
 public:
  uint32_t GetDword(platform::RegistryHive, const std::string&, const std::string&, uint32_t*) override { return 2; }
  uint32_t GetString(platform::RegistryHive, const std::string&, const std::string&, std::string*) override {
    return 2;
  }
  uint32_t GetBinary(platform::RegistryHive, const std::string&, const std::string&, std::vector<uint8_t>*) override {
    return 2;
  }
  uint32_t GetMultiString(platform::RegistryHive, const std::string&, const std::string&,
                          std::vector<std::string>*) override {
    return 2;
  }
  uint32_t SetDword(platform::RegistryHive, const std::string&, const std::string&, uint32_t) override { return 5; }
  uint32_t SetMultiString(platform::RegistryHive, const std::string&, const std::string&,
                          const std::vector<std::string>&) override {
    return 5;
  }
  uint32_t SetString(platform::RegistryHive, const std::string&, const std::string&, const std::string&) override {
    return 5;
  }
  uint32_t SetBinary(platform::RegistryHive, const std::string&, const std::string&,
                     const std::vector<uint8_t>&) override {
    return 5;
  }
  uint32_t DeleteValue(platform::RegistryHive, const std::string&, const std::string&) override { return 5; }
  uint32_t DeleteKey(platform::RegistryHive, const std::string&) override { return 5; }
  bool KeyExists(platform::RegistryHive, const std::string&) override { return false; }
};

// The verbs with their messages, output and sleeps recorded instead of shown.
class RecordingVerbs final : public CAgentVerbs {
 public:
  RecordingVerbs(platform::ServiceControl& services, platform::Registry& registry) : CAgentVerbs(services, registry) {}
  std::vector<std::pair<Kind, std::string>> messages;
  std::string printed;
  int sleeps = 0;
  // The path that ExecutablePath returns. A test can clear it or replace it.
  std::string executable = "/opt/kestavo/zrkestavos";

 protected:
  void ShowMessage(Kind kind, const std::string& text) override { messages.emplace_back(kind, text); }
  void Print(const std::string& text) override { printed += text; }
  // Every sleep must be 100. Counting them gives the time waited: 300 sleeps in "never stops" make
  // 30000 ms.
  void Sleep(uint32_t ms) override {
    EXPECT_EQ(ms, 100u);
    ++sleeps;
  }
  // Returns `executable`.
  std::string ExecutablePath() override { return executable; }
};

using Messages = std::vector<std::pair<Kind, std::string>>;

TEST(RestartVerbTest, EveryOutcome) {
  // Three StopPending answers before the default final state, Stopped.
  const std::deque<ServiceState> pending3{ServiceState::StopPending, ServiceState::StopPending,
                                          ServiceState::StopPending};
  struct Case {
    const char* name;
    std::function<void(FakeServices&)> setup;
    Messages messages;
    int starts;
    int sleeps;
  };
  // Any Stop answer other than 0, not-active, cannot-accept and access-denied is treated as
  // accepted, and status is polled. "start fails" keeps the default Stop answer, is told Stopped
  // at the first query, and starts once.
  const Case cases[] = {
      {"manager unavailable", [](FakeServices& s) { s.access_result = 5; },
       {{Kind::Error, "Failed to open Service Control Manager"}}, 0, 0},
      {"not installed", [](FakeServices& s) { s.installed = false; },
       {{Kind::Error, "Failed to open Kestavo Service"}}, 0, 0},
      {"not active", [](FakeServices& s) { s.stop_result = winerr::kServiceNotActive; },
       {{Kind::Information, "Kestavo service is not running."}}, 0, 0},
      {"cannot accept controls", [](FakeServices& s) { s.stop_result = winerr::kServiceCannotAcceptCtrl; },
       {{Kind::Information, "Kestavo service is not running."}}, 0, 0},
      {"stop refused otherwise", [](FakeServices& s) { s.stop_result = winerr::kAccessDenied; },
       {{Kind::Error, "Kestavo service failed to restart!"}}, 0, 0},
      {"never stops", [](FakeServices& s) { s.final_state = ServiceState::StopPending; },
       {{Kind::Error, "Stop service timeout and fail to restart service!"}}, 0, 300},
      {"status query fails", [&](FakeServices& s) { s.states = pending3; s.fail_query_number = 3; },
       {{Kind::Error, "Kestavo service failed to restart!"}}, 0, 2},
      {"start fails", [](FakeServices& s) { s.start_result = winerr::kAccessDenied; },
       {{Kind::Error, "Kestavo service failed to restart!"}}, 1, 0},
      {"stopped at once", [](FakeServices& s) { s.stop_result = 0; },
       {{Kind::Information, "Kestavo service successfully restarted."}}, 1, 0},
      {"stops after three polls", [&](FakeServices& s) { s.states = pending3; },
       {{Kind::Information, "Kestavo service successfully restarted."}}, 1, 3},
  };
  for (const Case& c : cases) {
    FakeServices services;
    UnusedRegistry registry;
    c.setup(services);
    RecordingVerbs verbs(services, registry);
    verbs.RestartService();
    EXPECT_EQ(verbs.messages, c.messages) << c.name;
    EXPECT_EQ(services.starts, c.starts) << c.name;
    EXPECT_EQ(verbs.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(verbs.printed, "") << c.name;
    // Restart names the service "ZRKESTAVOS" in every call, unlike install and uninstall, which
    // use "kestavos".
    for (const std::string& n : services.names) EXPECT_EQ(n, "ZRKESTAVOS") << c.name;
  }
}

TEST(UninstallAgentVerbTest, DeletesOnlyAServiceThatTookTheStopControl) {
  struct Case {
    const char* name;
    std::function<void(FakeServices&, RecordingVerbs&)> setup;
    bool deleted;
    Messages messages;
    std::string printed;
  };
  // With no executable path, uninstall does nothing: no message, no output and no deletion. An
  // unavailable manager is printed rather than shown as a message.
  const Case cases[] = {
      {"no executable path", [](FakeServices&, RecordingVerbs& v) { v.executable.clear(); }, false, {}, ""},
      {"manager unavailable", [](FakeServices& s, RecordingVerbs&) { s.access_result = 5; }, false, {},
       "OpenSCManager failed (5)\n"},
      {"not installed", [](FakeServices& s, RecordingVerbs&) { s.installed = false; }, false,
       {{Kind::Error, ntservice::FailureText(ntservice::kUninstallOpenService, winerr::kServiceDoesNotExist)}}, ""},
      {"installed but stopped", [](FakeServices& s, RecordingVerbs&) { s.stop_result = winerr::kServiceNotActive; },
       false, {{Kind::Error, ntservice::FailureText(ntservice::kUninstallStopFailed, winerr::kServiceNotActive)}}, ""},
      {"delete refused", [](FakeServices& s, RecordingVerbs&) { s.uninstall_result = 5; }, false,
       {{Kind::Error, ntservice::FailureText(ntservice::kUninstallDeleteService, 5)}}, ""},
      {"stops", [](FakeServices& s, RecordingVerbs&) { s.states = {ServiceState::StopPending}; }, true, {}, ""},
      {"still stopping after ten polls", [](FakeServices& s, RecordingVerbs&) { s.final_state = ServiceState::StopPending; },
       true, {}, ""},
      {"status query fails", [](FakeServices& s, RecordingVerbs&) { s.fail_query_number = 1; }, false,
       {{Kind::Error, "Kestavo service failed to restart!"}}, ""},
  };
  for (const Case& c : cases) {
    FakeServices services;
    UnusedRegistry registry;
    RecordingVerbs verbs(services, registry);
    c.setup(services, verbs);
    verbs.UninstallAgent();
    EXPECT_EQ(services.deleted, c.deleted ? std::vector<std::string>{"kestavos"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(verbs.messages, c.messages) << c.name;
    EXPECT_EQ(verbs.printed, c.printed) << c.name;
    EXPECT_LE(verbs.sleeps, 10) << c.name;
    EXPECT_EQ(services.starts, 0) << c.name;
  }
}

TEST(InstallAgentVerbTest, InstallsThisExecutableWithAutomaticStartAndStartsIt) {
  FakeServices services;
  UnusedRegistry registry;
  RecordingVerbs verbs(services, registry);
  // A path with a space is passed unchanged.
  verbs.executable = "/opt/ambrelix kestavo/zrkestavos";
  verbs.InstallAgent();
  ASSERT_EQ(services.installs.size(), 1u);
  const platform::ServiceDefinition& d = services.installs[0];
  EXPECT_EQ(d.name, "kestavos");
  EXPECT_EQ(d.display_name, "Ambrelix Kestavo");
  // With no arguments, the path is stored whole, without quotes.
  EXPECT_EQ(d.binary_path, "/opt/ambrelix kestavo/zrkestavos");  // one argument: no quoting needed
  EXPECT_TRUE(d.arguments.empty());
  EXPECT_EQ(d.start_type, platform::ServiceStartType::Auto);
  EXPECT_TRUE(d.account.empty());
  EXPECT_EQ(services.starts, 1);
  // "kestavos" is the only name asked about, through Start, after the install succeeds.
  EXPECT_EQ(services.names, std::vector<std::string>{"kestavos"});

  // A failed creation is not reported and starts nothing; a closed manager is printed.
  FakeServices exists;
  // When creation fails because the service exists, nothing is started, shown or printed.
  exists.install_result = winerr::kServiceExists;
  RecordingVerbs again(exists, registry);
  again.InstallAgent();
  EXPECT_EQ(exists.starts, 0);
  EXPECT_TRUE(again.messages.empty());
  EXPECT_EQ(again.printed, "");

  FakeServices closed;
  closed.access_result = 5;
  RecordingVerbs refused(closed, registry);
  refused.InstallAgent();
  EXPECT_TRUE(closed.installs.empty());
  EXPECT_EQ(refused.printed, "OpenSCManager failed (5)\n");
}

TEST(ResetOptionsTest, ValuesFromDashOrSlashOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string qvmid, pm_url, lm_url;
    bool qvmid_given_empty;
  };
  // A trailing -qvmid sets qvmid_given_empty. A following option is not taken as its value, but
  // "-5" is, because a digit follows the dash. The "/" form is used only when the "-" form gave
  // nothing, and -reset need not be present.
  const Case cases[] = {
      {{"-reset"}, "", "", "", false},
      {{"-reset", "-qvmid"}, "", "", "", true},
      {{"-reset", "-qvmid", "-pm_url", "P"}, "", "P", "", true},  // an option is no value
      {{"-reset", "-qvmid", "-5"}, "-5", "", "", false},          // a digit after the dash is a value
      {{"-reset", "/qvmid", "Q", "/lm_url", "L"}, "Q", "", "L", false},
      {{"-qvmid", "", "/qvmid", "Q2", "-reset"}, "Q2", "", "", false},  // "/" when "-" gave nothing
      {{"-qvmid", "Q1", "/qvmid", "Q2"}, "Q1", "", "", false},
      {{"-QVMID", "Q", "-reset"}, "", "", "", false},  // names compare with case
      {{"-pm_url"}, "", "", "", false},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    ResetOptions o = ParseResetOptions(c.args);
    EXPECT_EQ(o.qvmid, c.qvmid) << label;
    EXPECT_EQ(o.pm_url, c.pm_url) << label;
    EXPECT_EQ(o.lm_url, c.lm_url) << label;
    EXPECT_EQ(o.qvmid_given_empty, c.qvmid_given_empty) << label;
  }
}

// The command line with a real registry file and real named events in temporary folders.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Dir = platform::MakeTempFolder(std::string("kestavo-verbs-") + info->name());
    setenv("KESTAVO_REGISTRY_DIR", m_Dir.c_str(), 1);
    setenv("KESTAVO_RUNTIME_DIR", m_Dir.c_str(), 1);
    m_Registry = platform::MakeSystemRegistry();
    m_Verbs = std::make_unique<RecordingVerbs>(m_Services, *m_Registry);
  }
  void TearDown() override {
    unsetenv("KESTAVO_REGISTRY_DIR");
    unsetenv("KESTAVO_RUNTIME_DIR");
    fs::remove_all(m_Dir);
  }

  // Parses `args` with the verbs running against the fake manager and the real registry.
  std::unique_ptr<CQVMCmdLineInfo> Parse(std::vector<const char*> args) {
    // The program path is put first as argv[0], so the test arguments start at index 1.
    args.insert(args.begin(), "/opt/kestavo/zrkestavos");
    auto info = std::make_unique<CQVMCmdLineInfo>(*m_Verbs);
    info->ParseCommandLine(static_cast<int>(args.size()), args.data());
    return info;
  }
  std::string Value(const char* name) {
    std::string value = "<none>";
    (void)m_Registry->GetString(platform::RegistryHive::LocalMachine, kAgentRegistryKey, name, &value);
    return value;
  }

  fs::path m_Dir;
  std::unique_ptr<platform::Registry> m_Registry;  // made once the folders are set
  FakeServices m_Services;
  std::unique_ptr<RecordingVerbs> m_Verbs;
};

TEST_F(CommandLineTest, QueryNowSetsItsEventInAnyCaseAndOnlyAsASwitch) {
  auto event = platform::NamedEvent::Create(kQueryNowEventName);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(Parse({"querynow"})->m_nShellCommand, CNTServiceCommandLineInfo::RunAsService);
  // A word without a dash or slash is no verb: the service runs as usual and the event stays
  // unset.
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), platform::kWaitTimedOut) << "a plain word is no verb";
  // The verb name ignores case. Setting the event leaves the shell command at Nothing, so the
  // process ends instead of running the service.
  EXPECT_EQ(Parse({"-QueryNow"})->m_nShellCommand, CNTServiceCommandLineInfo::Nothing);
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), 0);
  EXPECT_EQ(Parse({"/querynow"})->m_nShellCommand, CNTServiceCommandLineInfo::Nothing);
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), 0);
}

TEST_F(CommandLineTest, QueryNowWithoutTheEventEndsQuietly) {
  // No event was created here. The verb still ends with Nothing and shows no message.
  EXPECT_EQ(Parse({"-querynow"})->m_nShellCommand, CNTServiceCommandLineInfo::Nothing);
  EXPECT_TRUE(m_Verbs->messages.empty());
}

TEST_F(CommandLineTest, ResetWritesTheGivenValuesAndSetsItsEvent) {
  auto event = platform::NamedEvent::Create(kResetEventName);
  ASSERT_NE(event, nullptr);

  EXPECT_EQ(Parse({"-reset", "-qvmid"})->m_nShellCommand, CNTServiceCommandLineInfo::Nothing);
  // With -qvmid given no value, reset writes nothing (not even the key) and sets no event.
  EXPECT_FALSE(m_Registry->KeyExists(platform::RegistryHive::LocalMachine, kAgentRegistryKey));
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), platform::kWaitTimedOut) << "qvmid without a value: no event";

  // The verb ignores case, unlike option names. A value with a space is stored whole.
  EXPECT_EQ(Parse({"-RESET", "-pm_url", "https://pm.example/x y"})->m_nShellCommand, CNTServiceCommandLineInfo::Nothing);
  EXPECT_EQ(Value("PM_URL"), "https://pm.example/x y");
  EXPECT_EQ(Value("QVMID"), "<none>");
  EXPECT_EQ(Value("LM_URL"), "<none>");
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), 0);

  // Options may come before the verb, and "/" forms work as "-" forms do.
  Parse({"-lm_url", "L", "/reset", "/qvmid", "Q"});
  EXPECT_EQ(Value("QVMID"), "Q");
  EXPECT_EQ(Value("LM_URL"), "L");
  EXPECT_EQ(Value("PM_URL"), "https://pm.example/x y") << "values not given stay";
  EXPECT_EQ(platform::WaitAny({event.get()}, 0), 0);
  EXPECT_TRUE(m_Verbs->messages.empty());
}

TEST_F(CommandLineTest, ServiceVerbsLeaveTheFrameworkCommandAndOtherSwitchesGoToIt) {
  struct Case {
    std::vector<const char*> args;
    CNTServiceCommandLineInfo::ShellCommand command;
    size_t installs;   // "insagent" ran
    bool restarted;    // "restart" asked for ZRKESTAVOS
    bool uninstalled;  // "uninsagent" asked for kestavos
  };
  const Case cases[] = {
      {{"-INSAGENT"}, CNTServiceCommandLineInfo::RunAsService, 1, false, false},
      {{"insagent"}, CNTServiceCommandLineInfo::RunAsService, 0, false, false},
      {{"/uninsagent"}, CNTServiceCommandLineInfo::RunAsService, 0, false, true},
      {{"-Restart"}, CNTServiceCommandLineInfo::RunAsService, 0, true, false},
      {{"-restart", "-debug"}, CNTServiceCommandLineInfo::DebugService, 0, true, false},
      {{"-install", "-SN:zrkestavos"}, CNTServiceCommandLineInfo::InstallService, 0, false, false},
      {{"-help"}, CNTServiceCommandLineInfo::ShowServiceHelp, 0, false, false},
  };
  for (const Case& c : cases) {
    m_Services.names.clear();
    m_Services.installs.clear();
    // With the stop reported as not active, restart and uninstall return at once, without polling.
    m_Services.stop_result = winerr::kServiceNotActive;
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    auto info = Parse(c.args);
    EXPECT_EQ(info->m_nShellCommand, c.command) << label;
    EXPECT_EQ(m_Services.installs.size(), c.installs) << label;
    auto asked = [&](const char* name) {
      return std::find(m_Services.names.begin(), m_Services.names.end(), name) != m_Services.names.end();
    };
    EXPECT_EQ(asked("ZRKESTAVOS"), c.restarted) << label;
    // "kestavos" is asked about by uninstall, and also by a successful install when it starts the
    // service.
    EXPECT_EQ(asked("kestavos"), c.uninstalled || c.installs > 0) << label;
  }
  // The framework's -SN: switch sets the service name while the framework command is kept.
  EXPECT_EQ(Parse({"-install", "-SN:zrkestavos"})->m_sServiceName, "zrkestavos");
}

}  // namespace
