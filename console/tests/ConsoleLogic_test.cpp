// The console's shell rules without a window: the first argument, the string table, the
// helpers, the firewall helper's results, the sheet's registry value, the agent restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "console/logic/AgentRestart.h"
#include "console/logic/CommandLine.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "console/logic/FirewallHelper.h"
#include "console/logic/SheetWindow.h"
#include "platform/testing/FakeFirewall.h"
#include "console/tests/ScratchFolder.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/thread.h"

namespace {

// The cases pin the order of the checks: "tsr" anywhere in the argument, in any case, wins over
// "about", so "abouttsr" gives WithoutSettings. "ts r" matches neither because the letters must be
// unbroken, and an empty or unrelated argument keeps all pages.
TEST(ConsoleArgument, TsrIsTestedFirstThenAboutInAnyCaseAnywhere) {
  const std::pair<const char*, SheetPages> cases[] = {
      {"", SheetPages::All},
      {"settings", SheetPages::All},
      {"tsr", SheetPages::WithoutSettings},
      {"/TSR", SheetPages::WithoutSettings},
      {"xTsRx", SheetPages::WithoutSettings},
      {"about", SheetPages::WithoutStats},
      {"-About", SheetPages::WithoutStats},
      {"abouttsr", SheetPages::WithoutSettings},
      {"ts r", SheetPages::All},
  };
  // The argument is streamed into each expectation so a failure names the case that broke.
  for (const auto& [argument, pages] : cases) EXPECT_EQ(PagesForFirstArgument(argument), pages) << argument;
}

TEST(ConsoleStrings, TableHoldsTheTextsByNumber) {
  EXPECT_EQ(LoadConsoleString(IDS_CLOSE), "&Close");
  EXPECT_EQ(LoadConsoleString(IDS_SHEET_CAPTION), "Norrik Ambrelix Kestavo");
  EXPECT_EQ(LoadConsoleString(IDS_SERVICE_KEY_NAME), "ZRkestavos");
  // Only the tail of the long description is checked, so its leading text can change without
  // breaking this test.
  EXPECT_TRUE(LoadConsoleString(IDS_REPORTS_DESCRIPTION).ends_with(" \n\nPlease select one of the following options for the TSR:"));
  // A number with no entry in the table yields an empty string, not an error.
  EXPECT_EQ(LoadConsoleString(4242), "");
  EXPECT_EQ(SingleInstanceName(), "Norrik Ambrelix Kestavo TSR Class");
  EXPECT_EQ(SheetRegistryKey(), "SOFTWARE\\Ambrelix\\Norrik Ambrelix Kestavo\\TSR");
}

TEST(ConsoleHelpers, FoldersAndErrorReports) {
  const std::string module = GetModuleDirectory();
  ASSERT_FALSE(module.empty());
  // The trailing slash lets a file name be appended directly, as the next check does with the test
  // binary's own name.
  EXPECT_EQ(module.back(), '/');
  EXPECT_TRUE(platform::FileExists(module + "console_logic_tests"));

  // TMPDIR is set only around this call and removed afterwards, so the temp path is predictable
  // and later tests see the environment unchanged.
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(GetTempFilePath("ZR_KESTAVO_TSR.txt"), "/var/tmp/ZR_KESTAVO_TSR.txt");
  unsetenv("TMPDIR");

  // The report puts no separator between a field's value and the next label, so "AboutPage" runs
  // straight into "FunctionName".
  EXPECT_EQ(ComposeErrorReport("Access is denied.", "AboutPage", "CAboutPage::OnInitDialog", 111),
            "FileName : AboutPageFunctionName : CAboutPage::OnInitDialogLine No : 111Description : Access is denied.");
  // With no hook installed ReportError returns 0. After a hook is set it returns 1 and passes the
  // same composed text to the hook.
  EXPECT_EQ(ReportError("x", "TSRPage", "f", 1), 0) << "no hook: composed and dropped";
  std::string delivered;
  SetErrorHook([&](const std::string& text) { delivered = text; });
  EXPECT_EQ(ReportError("x", "TSRPage", "f", 1), 1);
  EXPECT_EQ(delivered, "FileName : TSRPageFunctionName : fLine No : 1Description : x");
  // Clearing the hook keeps the lambda, which captures a local by reference, from being called
  // after this test returns.
  SetErrorHook(nullptr);
}

TEST(FirewallHelper, ResultsFollowTheEntriesAndAreRecorded) {
  auto owned = std::make_unique<FakeFirewall>();
  // The raw pointer is taken before ownership moves into the helper, so the test can still read
  // the fake's entries and call log.
  FakeFirewall* fake = owned.get();
  CFirewallHelper helper;
  // InitFirewall takes a factory, not an object; 0 means the factory's firewall became the profile
  // returned below.
  ASSERT_EQ(helper.InitFirewall([&] { return std::move(owned); }), 0u);
  platform::Firewall* profile = helper.Profile();
  ASSERT_NE(profile, nullptr);

  bool enabled = true;
  EXPECT_EQ(helper.IsPortEnabled(profile, 5001, &enabled), 0u);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  EXPECT_EQ(fake->entries[5001], "Ambrelix Kestavo UDP 5001");
  // Adding a port that is already enabled returns success without touching the entry, so the call
  // log still holds the single "open 5001".
  EXPECT_EQ(helper.AddPort(profile, 5001, "other"), 0u);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"open 5001"})) << "an enabled entry is left as it is";
  EXPECT_EQ(helper.RemovePort(profile, 6000), 0u);
  EXPECT_EQ(fake->calls.size(), 1u) << "removing a missing port changes nothing";
  // AddPort with an empty name returns kFirewallOutOfMemory, and LastResult keeps that code after
  // the call.
  EXPECT_EQ(helper.AddPort(profile, 6000, ""), kFirewallOutOfMemory);
  EXPECT_EQ(helper.LastResult(), kFirewallOutOfMemory);
  EXPECT_EQ(helper.RemovePort(profile, 5001), 0u);
  EXPECT_TRUE(fake->entries.empty());

  fake->entries[7000] = "x";
  fake->failWith = winerr::kAccessDenied;
  // Once the fake fails with kAccessDenied, both removal and query return 0x80070005, the same
  // code the init test below expects from kAccessDenied.
  EXPECT_EQ(helper.RemovePort(profile, 7000), 0x80070005u);
  EXPECT_EQ(helper.IsPortEnabled(profile, 7000, &enabled), 0x80070005u);
}

TEST(FirewallHelper, FailedInitLeavesNoProfile) {
  CFirewallHelper helper;
  platform::SetLastError(winerr::kAccessDenied);
  // The last error is set just before the call, and the expected result matches it when the
  // factory yields no firewall.
  EXPECT_EQ(helper.InitFirewall([] { return std::unique_ptr<platform::Firewall>(); }), 0x80070005u);
  EXPECT_EQ(helper.Profile(), nullptr);
  EXPECT_EQ(helper.LastResult(), 0x80070005u);
}

// Fixture that gives each test its own ScratchFolder; Path builds names inside it.
class TempFolder : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return m_scratch.Path(name); }
  ScratchFolder m_scratch;
};

TEST_F(TempFolder, SheetWindowValueIsEightBytesAndNamesTheRaiseEvent) {
  std::filesystem::create_directories(Path("reg"));
  std::filesystem::create_directories(Path("run"));
  // The registry and runtime directories point into the scratch folder, so stored values and named
  // events stay inside this test's files.
  setenv("KESTAVO_REGISTRY_DIR", Path("reg").c_str(), 1);
  setenv("KESTAVO_RUNTIME_DIR", Path("run").c_str(), 1);
  auto registry = platform::MakeSystemRegistry();

  uint64_t id = 0;
  EXPECT_FALSE(ReadSheetWindow(*registry, &id));
  EXPECT_FALSE(RequestRaiseOfRunningSheet(*registry)) << "no running sheet: nothing to bring forward";
  ASSERT_EQ(StoreSheetWindow(*registry, 0x0102030405060708ull), 0u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(registry->GetBinary(platform::RegistryHive::CurrentUser, SheetRegistryKey(), "HWND", &bytes), 0u);
  // Storing 0x0102030405060708 and reading back 8 down to 1 shows the value is kept as eight
  // bytes, least significant first.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));

  ASSERT_EQ(StoreSheetWindow(*registry, OwnSheetWindowId()), 0u);
  platform::SystemNamedEvents events;
  auto event = CreateRaiseEvent(events, OwnSheetWindowId());
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(RequestRaiseOfRunningSheet(*registry));
  platform::Waitable* objects[] = {event.get()};
  // With the test's own window id stored and its raise event created, the request signals that
  // event. WaitAny returning index 0 within 1000 ms shows the signal arrived.
  EXPECT_EQ(platform::WaitAny(objects, 1, 1000), 0);

  ASSERT_EQ(ForgetSheetWindow(*registry), 0u);
  EXPECT_FALSE(ReadSheetWindow(*registry, &id));
  // A value of another size is not a window.
  ASSERT_EQ(registry->SetBinary(platform::RegistryHive::CurrentUser, SheetRegistryKey(), "HWND", {1, 2, 3}), 0u);
  EXPECT_FALSE(ReadSheetWindow(*registry, &id));
  unsetenv("KESTAVO_REGISTRY_DIR");
  unsetenv("KESTAVO_RUNTIME_DIR");
}

// A service manager that knows one service, as the restart reads it.
class OneServiceControl : public platform::ServiceControl {
 public:
  // QueryStatus and QueryDefinition answer only when the canonical form of the requested name
  // equals this name; otherwise they return kServiceDoesNotExist.
  platform::ServiceDefinition definition;
  platform::ServiceState state = platform::ServiceState::Running;
  // Start returns startResult and records each name it was given, so a test can check both that a
  // start was requested and how it ended.
  uint32_t startResult = 0;
  std::vector<std::string> started;
  uint32_t CheckAccess() override { return 0; }
  uint32_t Install(const platform::ServiceDefinition&) override { return 0; }
  uint32_t Uninstall(const std::string&, uint32_t) override { return 0; }
  uint32_t Start(const std::string& name) override {
    started.push_back(name);
    return startResult;
  }
  uint32_t Stop(const std::string&, uint32_t) override { return 0; }
  uint32_t QueryStatus(const std::string& name, platform::ServiceState* out) override {
    if (platform::CanonicalServiceName(name) != definition.name) return winerr::kServiceDoesNotExist;
    *out = state;
    return 0;
  }
  uint32_t QueryDefinition(const std::string& name, platform::ServiceDefinition* out) override {
    if (platform::CanonicalServiceName(name) != definition.name) return winerr::kServiceDoesNotExist;
    *out = definition;
    return 0;
  }
};

TEST_F(TempFolder, RestartRunsTheServicesExecutableAndReportsWhatItSaid) {
  OneServiceControl services;
  // Before a definition is set, the agent counts as not installed: there is no executable, it is
  // not stopped, and an empty path runs nothing and shows nothing.
  EXPECT_EQ(AgentExecutable(services), "") << "not installed";
  EXPECT_FALSE(AgentServiceStopped(services));
  EXPECT_FALSE(RunAgentRestart("").shown) << "nothing to run, nothing shown";

  // A stand-in agent that records its arguments and answers as the agent's verb does; the
  // path holds a space, which stays.
  const std::string folder = Path("Program Files");
  std::filesystem::create_directories(folder);
  const std::string agent = folder + "/zrkestavos";
  ASSERT_EQ(platform::WriteFileAtomically(agent,
                                          "#!/bin/sh\necho \"$@\" > \"$0.args\"\n"
                                          "echo 'Information: Kestavo service successfully restarted.' >&2\n",
                                          0755),
            0u);
  services.definition.name = "zrkestavos";
  services.definition.binary_path = agent;
  ASSERT_EQ(AgentExecutable(services), agent);
  RestartOutcome outcome = RunAgentRestart(agent);
  std::string args;
  // The args file can only be read here if the script ran before RunAgentRestart returned.
  ASSERT_EQ(platform::ReadWholeFile(agent + ".args", &args), 0u) << "the run was waited for";
  EXPECT_EQ(args, "-restart\n");
  EXPECT_TRUE(outcome.shown);
  EXPECT_FALSE(outcome.failed);
  // The message is the program's output, a blank line, then the command line and its exit status.
  EXPECT_EQ(outcome.message, "Information: Kestavo service successfully restarted.\n\n" + agent +
                                 " -restart ended with exit status 0.");

  // This script prints on stdout and exits with 3, so failure is judged by the exit status and
  // stdout is collected as well.
  ASSERT_EQ(platform::WriteFileAtomically(agent, "#!/bin/sh\necho 'Error: Kestavo service failed to restart!'\nexit 3\n",
                                          0755),
            0u);
  outcome = RunAgentRestart(agent);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.message,
            "Error: Kestavo service failed to restart!\n\n" + agent + " -restart ended with exit status 3.");

  outcome = RunAgentRestart(Path("missing/zrkestavos"));
  EXPECT_TRUE(outcome.failed);
  // A path that cannot be launched gives a message carrying the launch error instead of an exit
  // status.
  EXPECT_EQ(outcome.message, "Failed to start Service:" + Path("missing/zrkestavos") + " Error:2");
}

TEST(StoppedAgent, StartedOnlyWhenAskedAndTheOutcomeIsTold) {
  OneServiceControl services;
  services.definition.name = "zrkestavos";
  services.state = platform::ServiceState::Stopped;
  EXPECT_TRUE(AgentServiceStopped(services));
  services.state = platform::ServiceState::StartPending;
  // Only the Stopped state counts as stopped; StartPending does not.
  EXPECT_FALSE(AgentServiceStopped(services)) << "only a stopped service is asked about";

  RestartOutcome outcome = LeftStopped();
  EXPECT_TRUE(outcome.shown);
  EXPECT_FALSE(outcome.failed);
  EXPECT_NE(outcome.message.find("not running and was left stopped"), std::string::npos) << outcome.message;
  // LeftStopped only builds a message; no start reached the service control.
  EXPECT_TRUE(services.started.empty());

  outcome = StartStoppedAgent(services);
  EXPECT_EQ(services.started, (std::vector<std::string>{"zrkestavos"}));
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.message, "Kestavo service started.");
  services.startResult = winerr::kServiceRequestTimeout;
  outcome = StartStoppedAgent(services);
  EXPECT_TRUE(outcome.failed);
  // A start that returns kServiceRequestTimeout is a failure. The message begins with code 1053
  // and continues with more text, so only the prefix is checked.
  EXPECT_EQ(outcome.message.rfind("Kestavo service failed to start. Error:1053 ", 0), 0u) << outcome.message;
}

}  // namespace
