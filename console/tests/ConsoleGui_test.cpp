// The console's windows on a real X server: Apply writes the configuration file, a second
// start brings the first sheet forward, the Stats page shows what a running agent wrote,
// the header band lays itself out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/snglinst.h>
#include <wx/textctrl.h>

#include "agent/service/tests/AgentHarness.h"
#include "console/ConsoleIcon.h"
#include "console/DialogHeader.h"
#include "console/SettingsPage.h"
#include "console/StatsPage.h"
#include "console/TSRSheet.h"
#include "console/logic/ConsoleStrings.h"
#include "console/logic/SheetWindow.h"
#include "console/logic/StartChecks.h"
#include "console/logic/AgentRestart.h"
#include "console/logic/StatsLogic.h"
#include "console/tests/GuiSession.h"
#include "console/tests/ScratchFolder.h"
#include "platform/child_process.h"
#include "platform/host.h"
#include "platform/invoking_user.h"
#include "platform/run_program.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

// No agent service is installed: Apply saves and restarts nothing.
class NoServices : public platform::ServiceControl {
 public:
  // Access checks and installs succeed, while every query, start and stop says the service does
  // not exist; this is what makes Apply report that the service is not installed.
  uint32_t CheckAccess() override { return 0; }
  uint32_t Install(const platform::ServiceDefinition&) override { return 0; }
  uint32_t Uninstall(const std::string&, uint32_t) override { return 0; }
  uint32_t Start(const std::string&) override { return winerr::kServiceDoesNotExist; }
  uint32_t Stop(const std::string&, uint32_t) override { return winerr::kServiceDoesNotExist; }
  uint32_t QueryStatus(const std::string&, platform::ServiceState*) override { return winerr::kServiceDoesNotExist; }
  uint32_t QueryDefinition(const std::string&, platform::ServiceDefinition*) override {
    return winerr::kServiceDoesNotExist;
  }
};

// Uses EXPECT, since ASSERT cannot return a value; a missing control is recorded as a failure and
// nullptr is returned.
template <typename T>
T* Control(wxWindow* parent, int id) {
  T* control = wxDynamicCast(parent->FindWindow(id), T);
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

// Unlike a cast to wxButton, this works for any window with the id, and it sends the event through
// the window's own handler chain.
void Click(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

// SetValue on a wxCheckBox sends no event, so the toggle is sent by hand, with SetInt carrying the
// new state as a real click would.
void Check(wxWindow* parent, int id, bool checked) {
  auto* box = Control<wxCheckBox>(parent, id);
  box->SetValue(checked);
  wxCommandEvent toggle(wxEVT_CHECKBOX, id);
  toggle.SetEventObject(box);
  toggle.SetInt(checked ? 1 : 0);
  box->ProcessWindowEvent(toggle);
}

// A temporary program folder with its own runtime, registry and home folders.
class ConsoleWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The four subfolders exist before any of their paths go into the environment.
    for (const char* dir : {"prog", "run", "reg", "home"}) (void)m_scratch.Folder(dir);
    // setenv also reaches the console processes that the tests start, since a child inherits this
    // environment unless the test passes its own.
    setenv("KESTAVO_RUNTIME_DIR", Dir("run").c_str(), 1);
    setenv("KESTAVO_REGISTRY_DIR", Dir("reg").c_str(), 1);
    setenv("HOME", Dir("home").c_str(), 1);  // where the single-instance lock lives
    // Made after KESTAVO_REGISTRY_DIR is set, so that it can use the scratch registry folder.
    m_registry = platform::MakeSystemRegistry();
    m_context.programDir = Dir("prog") + "/";
    m_context.registry = m_registry.get();
    m_context.services = &m_services;
    m_context.host = &m_host;
    m_context.namedEvents = &m_namedEvents;
    // Gives no firewall object, so these tests do not touch a firewall.
    m_context.makeFirewall = [] { return std::unique_ptr<platform::Firewall>(); };
  }
  std::string Dir(const char* name) const { return m_scratch.Path(name); }

  // A configuration file in the program folder (port 4000, secret E7D90F68), loaded as the
  // console's start loads it.
  void LoadSampleConfiguration() {
    // Writes the file first; the console only sees the values once LoadCurrentConfig has read
    // them.
    KestavoConfigXML initial(m_context.ConfigPath());
    initial.m_IP = "192.0.2.1";
    initial.m_Port = 4000;
    initial.m_BindIP = "127.0.0.1";
    initial.m_SecKey = "E7D90F68";
    initial.m_Timeout = 5;
    initial.m_Retries = 3;
    ASSERT_EQ(initial.Save(), 0u);
    // Static, so the host info the load keeps outlives this call and the test.
    static const std::unique_ptr<platform::HostInfo> systemHost = platform::MakeSystemHostInfo();  // kept by the load
    LoadCurrentConfig(*m_registry, *systemHost, m_context.ConfigPath());
  }
  // The sheet's Settings page once it shows the sample configuration; messages recorded, not shown.
  static CKestavoAppletDlg* ShownSettingsPage(CTSRSheet& sheet) {
    sheet.Show();
    CKestavoAppletDlg* page = sheet.SettingsPage();
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return nullptr;
    // Messages are recorded in LastMessage() and not shown in a box, so Apply never blocks the
    // test.
    page->SetShowMessages(false);
    // The Port field showing "4000" means the page has taken in the loaded configuration; until
    // then the checks below would see stale fields.
    EXPECT_TRUE(PumpUntil([&] { return Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_PORT)->GetValue() == "4000"; }));
    return page;
  }

  ScratchFolder m_scratch;
  std::unique_ptr<platform::Registry> m_registry;
  NoServices m_services;
  platform::FakeHostInfo m_host;
  platform::SystemNamedEvents m_namedEvents;
  ConsoleContext m_context;
};

TEST_F(ConsoleWindows, ApplyWritesThePortAndSecretIntoTheConfigurationFile) {
  LoadSampleConfiguration();
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CKestavoAppletDlg* page = ShownSettingsPage(sheet);
  ASSERT_NE(page, nullptr);
  auto* secret = Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_SECRET);
  auto* secretClear = Control<wxTextCtrl>(page, CKestavoAppletDlg::kSecretClearId);
  EXPECT_EQ(secret->GetValue(), "E7D90F68");
  EXPECT_TRUE(secret->IsShown()) << "the secret is masked when the page opens";
  EXPECT_FALSE(secretClear->IsShown());

  // "Show Secret" shows it in clear; what is typed there is what Apply saves.
  Check(page, CKestavoAppletDlg::IDC_SHOW_SECRET, true);
  EXPECT_TRUE(secretClear->IsShown());
  EXPECT_FALSE(secret->IsShown());
  EXPECT_EQ(secretClear->GetValue(), "E7D90F68");
  Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_PORT)->SetValue("5001");
  secretClear->SetValue("00112233AABBCCDD");
  // Unchecking copies the clear text back into the masked field, which is what Apply reads.
  Check(page, CKestavoAppletDlg::IDC_SHOW_SECRET, false);
  EXPECT_TRUE(secret->IsShown());
  EXPECT_EQ(secret->GetValue(), "00112233AABBCCDD");
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(page->LastMessage(),
            "The settings are saved. The Kestavo service (zrkestavos) is not installed, so nothing was restarted.");

  // Port and key are cleared before Load, so the values checked below can only come from the file.
  KestavoConfigXML saved(m_context.ConfigPath());
  saved.m_Port = 0;
  saved.m_SecKey.clear();
  ASSERT_EQ(saved.Load(), 0u);
  EXPECT_EQ(saved.m_Port, 5001);
  EXPECT_EQ(saved.m_SecKey, "00112233AABBCCDD");
  EXPECT_EQ(saved.m_IP, "192.0.2.1");
  EXPECT_EQ(saved.m_BindIP, "127.0.0.1");
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(m_context.ConfigPath(), &text), 0u);
  EXPECT_NE(text.find("<PORT>5001</PORT>"), std::string::npos) << text;
  // The clear text must not appear in the file at all, because the secret is stored encrypted.
  EXPECT_EQ(text.find("00112233AABBCCDD"), std::string::npos) << "the secret is stored encrypted";

  // A refused value stops Apply with its message and leaves the file as it was.
  Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_PORT)->SetValue("65536");
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(page->LastMessage(), kMsgBadPort);
  std::string after;
  ASSERT_EQ(platform::ReadWholeFile(m_context.ConfigPath(), &after), 0u);
  // The file is unchanged byte for byte, so the refused Apply wrote nothing.
  EXPECT_EQ(after, text);
}

// Apply with the agent's service installed but stopped, on the built-in service controller:
// the user is asked; "no" leaves it stopped and says so, "yes" starts it and says so. A
// running service is restarted through the agent's "-restart", whose own words are shown.
TEST_F(ConsoleWindows, ApplyWithTheServiceStoppedAsksAndTellsWhatHappened) {
  // The built-in service controller keeps its services in a scratch folder, so this test installs
  // a real service without touching the system.
  setenv("KESTAVO_SERVICE_BACKEND", "builtin", 1);
  setenv("KESTAVO_SERVICE_DIR", m_scratch.Folder("services").c_str(), 1);
  std::unique_ptr<platform::ServiceControl> services = platform::MakeBuiltinServiceControl();
  // A stand-in agent: runs as the service, and answers "-restart" as the agent's verb does.
  const std::string agent = Dir("prog") + "/zrkestavos";
  // Mode 0755 makes the script executable; given "-restart" it writes the agent's message to
  // standard error and exits 0, otherwise it stays running for 60 seconds as the service.
  ASSERT_EQ(platform::WriteFileAtomically(agent,
                                          "#!/bin/sh\n"
                                          "if [ \"$1\" = -restart ]; then\n"
                                          "  echo 'Information: Kestavo service successfully restarted.' >&2; exit 0\n"
                                          "fi\n"
                                          "exec sleep 60\n",
                                          0755),
            0u);
  platform::ServiceDefinition definition;
  definition.name = "zrkestavos";
  definition.display_name = "Kestavo";
  definition.binary_path = agent;
  ASSERT_EQ(services->Install(definition), 0u);
  // The controller is swapped into the context before the configuration is loaded and the sheet is
  // built, so the page sees it from the start.
  m_context.services = services.get();
  LoadSampleConfiguration();
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CKestavoAppletDlg* page = ShownSettingsPage(sheet);
  ASSERT_NE(page, nullptr);
  std::vector<std::string> asked;
  bool answer = false;
  // Records each question and gives the current value of `answer` in place of a dialog.
  page->m_askYesNo = [&](const std::string& question) {
    asked.push_back(question);
    return answer;
  };
  auto state = [&] {
    platform::ServiceState current{};
    EXPECT_EQ(services->QueryStatus("zrkestavos", &current), 0u);
    return current;
  };
  // Installing does not start the service.
  ASSERT_EQ(state(), platform::ServiceState::Stopped);

  // With `answer` false, the one question is asked and the service stays stopped.
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(asked, (std::vector<std::string>{kStartStoppedServiceQuestion}));
  EXPECT_NE(page->LastMessage().Find("not running and was left stopped"), wxNOT_FOUND) << page->LastMessage();
  EXPECT_EQ(state(), platform::ServiceState::Stopped) << "a stopped service stays stopped unless asked";

  answer = true;
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(page->LastMessage(), "Kestavo service started.");
  EXPECT_NE(state(), platform::ServiceState::Stopped);

  asked.clear();
  // Now that the service runs, Apply restarts it through the agent's -restart without asking.
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_TRUE(asked.empty()) << "a running service is restarted without asking";
  // The message is the agent's standard error, a blank line, then the command and its exit status.
  EXPECT_EQ(page->LastMessage(), "Information: Kestavo service successfully restarted.\n\n" + agent +
                                     " -restart ended with exit status 0.");
  // Stops the service within 5000 ms so the script's sleep does not outlive the test.
  EXPECT_EQ(services->Stop("zrkestavos", 5000), 0u);
  // Other tests use the default backend, so the variables are removed again.
  unsetenv("KESTAVO_SERVICE_BACKEND");
  unsetenv("KESTAVO_SERVICE_DIR");
}

// Run without root (as "nobody"), the console shows one message naming how to start it,
// opens no sheet, and a stop signal ends it.
TEST_F(ConsoleWindows, StartedWithoutRootSaysHowToStartItAndOpensNoSheet) {
  // Switching to another user needs root.
  if (!platform::RunsAsAdministrator()) GTEST_SKIP() << "needs root to run the console as another user";
  const char* xauthority = std::getenv("XAUTHORITY");
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  // A folder "nobody" may enter, with a copy of the X server's cookie it may read.
  const std::string shared = m_scratch.Folder("shared");
  // Execute-only access for group and others lets "nobody" pass through the scratch root into the
  // shared folder without listing it.
  std::filesystem::permissions(m_scratch.Path(""), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_exec |
                                                       std::filesystem::perms::others_exec);
  std::filesystem::permissions(shared, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  std::vector<std::string> env = {"HOME=" + shared, "KESTAVO_RUNTIME_DIR=" + shared,
                                  "KESTAVO_REGISTRY_DIR=" + shared};
  // The X cookie is copied and handed to uid 65534, so that the user without root can open the
  // display.
  if (xauthority != nullptr && *xauthority != '\0') {
    const std::string cookie = shared + "/Xauthority";
    std::filesystem::copy_file(xauthority, cookie);
    platform::ProgramResult chown;
    ASSERT_EQ(platform::RunProgram({platform::FindProgramOnPath("chown"), "65534", cookie}, {}, &chown), 0u);
    env.push_back("XAUTHORITY=" + cookie);
  }
  // A copy "nobody" may run wherever the build tree is.
  const std::string program = shared + "/ZRKestavoTSR";
  // The build tree may not be reachable by "nobody", so it runs a copy from the shared folder.
  std::filesystem::copy_file(ZRKESTAVOTSR_PATH, program);
  const std::string output = shared + "/console.out";
  // setpriv sets both the real and effective ids to 65534 and drops the supplementary groups
  // before the console starts.
  auto console = platform::StartChildProcess(
      {platform::FindProgramOnPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", program}, env,
      output);
  ASSERT_NE(console, nullptr);
  std::string said;
  // Waits up to 15 seconds for at least one complete line of output.
  ASSERT_TRUE(PumpUntil([&] { return platform::ReadWholeFile(output, &said) == 0 && said.find('\n') != std::string::npos; },
                        15000))
      << said;
  EXPECT_NE(said.find("needs administrator rights"), std::string::npos) << said;
  EXPECT_NE(said.find("pkexec " + program), std::string::npos) << said;
  EXPECT_NE(said.find("\"Kestavo Console\""), std::string::npos) << said;
  // Its one window is the message; no sheet.
  std::string windows;
  // Polls the X window tree until the message window appears; xwininfo prints window titles in
  // double quotes.
  ASSERT_TRUE(PumpUntil(
      [&] {
        platform::ProgramResult tree;
        if (platform::RunProgram({platform::FindProgramOnPath("xwininfo"), "-root", "-tree"}, {}, &tree) != 0) return false;
        windows = tree.output;
        return windows.find("\"Kestavo Console\"") != std::string::npos;
      },
      15000))
      << windows;
  // The sheet's title must not appear, so no sheet was opened.
  EXPECT_EQ(windows.find("\"Norrik Ambrelix Kestavo\""), std::string::npos) << windows;
  // Sent while the message is still showing; the exit status must be the one kept for termination.
  ASSERT_EQ(console->SendStop(platform::kStopTerminate), 0u);
  int code = 0;
  ASSERT_TRUE(console->Wait(15000, &code));
  EXPECT_EQ(code, kExitOnTerminate);
}

// A console ended by SIGTERM or SIGINT removes its "HWND" value and its named event; the
// next start removes what a console killed harder (SIGKILL) left.
TEST_F(ConsoleWindows, StopSignalLeavesNothingBehindAndAStartClearsWhatGoneConsolesLeft) {
  // A copy in the scratch program folder, so the console treats that folder as its program folder.
  const std::string program = Dir("prog") + "/ZRKestavoTSR";
  std::filesystem::copy_file(ZRKESTAVOTSR_PATH, program);
  // The child gets exactly these variables: the same scratch runtime, registry and home folders,
  // and the built-in service backend.
  const std::vector<std::string> env = {"KESTAVO_RUNTIME_DIR=" + Dir("run"), "KESTAVO_REGISTRY_DIR=" + Dir("reg"),
                                        "HOME=" + Dir("home"), "KESTAVO_SERVICE_BACKEND=builtin",
                                        "KESTAVO_SERVICE_DIR=" + m_scratch.Folder("services")};
  // Each console's named event is a file in the runtime folder, named after its process id.
  auto fifoOf = [&](int pid) { return Dir("run") + "/" + RaiseEventName(static_cast<uint64_t>(pid)); };
  // Counts files in the scratch home whose names contain the program's name; the single-instance
  // lock lives there.
  auto lockFiles = [&] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Dir("home"))) {
      count += entry.path().filename().string().find("Kestavo") != std::string::npos;
    }
    return count;
  };
  auto startConsole = [&] {
    // An unknown switch on a desktop is named and ignored: the sheet opens all the same.
    auto console = platform::StartChildProcess({program, "--bogus"}, env, Dir("prog") + "/console.out");
    EXPECT_NE(console, nullptr);
    if (console == nullptr) return console;
    // The console counts as started once its named event file exists and the registry's sheet
    // window value holds its pid.
    EXPECT_TRUE(PumpUntil([&] { return platform::FileExists(fifoOf(console->Pid())); }, 15000));
    uint64_t id = 0;
    EXPECT_TRUE(PumpUntil([&] { return ReadSheetWindow(*m_registry, &id) && id == static_cast<uint64_t>(console->Pid()); }));
    return console;
  };

  // A console killed without a chance to clean up (the handle's end is SIGKILL).
  auto killed = startConsole();
  ASSERT_NE(killed, nullptr);
  const int killedPid = killed->Pid();
  // Dropping the handle kills the console with SIGKILL, so it cannot remove its own event file.
  killed.reset();
  ASSERT_TRUE(platform::FileExists(fifoOf(killedPid))) << "SIGKILL leaves it";

  // Each stop signal is paired with the exit status the console must end with.
  const std::pair<platform::StopSignal, int> cases[] = {{platform::kStopTerminate, kExitOnTerminate},
                                                         {platform::kStopInterrupt, kExitOnInterrupt}};
  for (const auto& [signal, status] : cases) {
    auto console = startConsole();
    ASSERT_NE(console, nullptr);
    // Starting a new console removed the file the killed one left.
    EXPECT_FALSE(platform::FileExists(fifoOf(killedPid))) << "the start removed the gone console's event";
    ASSERT_EQ(console->SendStop(signal), 0u);
    int code = 0;
    ASSERT_TRUE(console->Wait(15000, &code));
    EXPECT_EQ(code, status);
    // A console stopped by this signal must leave neither its event file, nor the registry value,
    // nor the lock.
    EXPECT_FALSE(platform::FileExists(fifoOf(console->Pid())));
    uint64_t id = 0;
    EXPECT_FALSE(ReadSheetWindow(*m_registry, &id)) << "the HWND value is gone";
    EXPECT_EQ(lockFiles(), 0u) << "the single-instance lock is gone";
  }
  std::string said;
  ASSERT_EQ(platform::ReadWholeFile(Dir("prog") + "/console.out", &said), 0u);
  // The unknown switch is named on the console's output and then ignored.
  EXPECT_NE(said.find("ZRKestavoTSR: --bogus is not an option and is ignored"), std::string::npos) << said;
}

TEST_F(ConsoleWindows, SecondStartBringsTheFirstSheetForwardAndEnds) {
  std::filesystem::copy_file(ZRKESTAVOTSR_PATH, Dir("prog") + "/ZRKestavoTSR");
  // This process holds the single-instance lock, so the child console finds another instance
  // already running.
  wxSingleInstanceChecker guard;
  ASSERT_TRUE(guard.Create(wxString::FromUTF8(SingleInstanceName())));
  {
    // The sheet writes its window id into the registry, where the second start looks for it.
    CTSRSheet sheet(nullptr, m_context, SheetPages::All);
    sheet.Show();
    uint64_t id = 0;
    ASSERT_TRUE(ReadSheetWindow(*m_registry, &id));
    EXPECT_EQ(id, OwnSheetWindowId());

    auto second = platform::StartChildProcess({Dir("prog") + "/ZRKestavoTSR"}, {}, Dir("prog") + "/second.out");
    ASSERT_NE(second, nullptr);
    int code = -1;
    // The child must end within 15 seconds with status 0 instead of opening a sheet.
    ASSERT_TRUE(second->Wait(15000, &code)) << "the second start opened a sheet of its own";
    EXPECT_EQ(code, 0);
    // The request reaches the sheet through events, so the loop is pumped until it has been asked
    // forward once.
    EXPECT_TRUE(PumpUntil([&] { return sheet.BringToFrontCount() == 1; })) << "the first sheet was not asked forward";
  }
  // The sheet was destroyed at the end of the block, which must remove the registry value.
  uint64_t id = 0;
  EXPECT_FALSE(ReadSheetWindow(*m_registry, &id)) << "closing the sheet removes the HWND value";
}

TEST_F(ConsoleWindows, FirstArgumentChoosesThePages) {
  // Each page set lists its tabs in order; the settings and stats pages can each be left out.
  const std::pair<SheetPages, std::vector<wxString>> cases[] = {
      {SheetPages::All, {"Settings", "Stats", "Reports", "About"}},
      {SheetPages::WithoutSettings, {"Stats", "Reports", "About"}},
      {SheetPages::WithoutStats, {"Settings", "Reports", "About"}},
  };
  for (const auto& [pages, tabs] : cases) {
    CTSRSheet sheet(nullptr, m_context, pages);
    wxBookCtrlBase* book = sheet.GetBookCtrl();
    std::vector<wxString> shown;
    for (size_t i = 0; i < book->GetPageCount(); ++i) shown.push_back(book->GetPageText(i));
    EXPECT_EQ(shown, tabs);
    // The first tab is selected whatever the set.
    EXPECT_EQ(book->GetSelection(), 0);
    auto* close = wxDynamicCast(sheet.FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(close, nullptr);
    // The sheet has a single Close button: no OK and no Help.
    EXPECT_EQ(close->GetLabel(), "&Close");
    EXPECT_EQ(sheet.FindWindow(wxID_OK), nullptr);
    EXPECT_EQ(sheet.FindWindow(wxID_HELP), nullptr);
  }
}

TEST_F(ConsoleWindows, StatsPageShowsTheCountersOfARunningAgent) {
  e2e::AgentHarness agent;
  agent.WriteConfig({10, 5, true});
  // Two open connections fed to the agent, one over TCP and one over UDP.
  agent.StartSnoopsim(
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "open udp 10.0.0.5:2001 192.0.2.8:53 4242 3 S-1-22-1-0\n");
  agent.StartAgent();
  // Waits until the agent has counted both open requests.
  ASSERT_TRUE(e2e::WaitFor([&] { return agent.RequestState().open_requests >= 2; }));

  m_context.programDir = agent.Program("");
  const std::string statePath = agent.Program(kStateFileName);
  // With the state file removed, the page can only show values after asking the agent to write it
  // again.
  std::filesystem::remove(statePath);
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  sheet.Show();
  CDlgStats* page = sheet.StatsPage();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->ValueText(0), "-");
  // Selecting the tab refreshes: the agent is asked and writes the file again.
  sheet.GetBookCtrl()->SetSelection(1);
  ASSERT_TRUE(PumpUntil([&] { return page->ValueText(0) != "-"; }));
  ASSERT_TRUE(platform::FileExists(statePath)) << "the page asked the agent for the state file";

  // Formats the counters from the rewritten file the same way as the page does, one text per row.
  const std::array<std::string, 9> onDisk = StatsTexts(ReadStateCounters(statePath));
  for (size_t row = 0; row < onDisk.size(); ++row) EXPECT_EQ(page->ValueText(row), onDisk[row]) << kStatsRows[row].label;
  // Row 1 is not zero, so it holds counts from the running agent.
  EXPECT_NE(page->ValueText(1), "0") << "the agent counted the open requests";
  EXPECT_EQ(agent.StopAgent(), 0);
}

TEST(DialogHeaderBand, GrowsTheDialogAndMovesItsControlsDown) {
  wxDialog dialog(nullptr, wxID_ANY, "Crash", wxDefaultPosition, wxSize(420, 200));
  // Two controls: a dialog with a single child stretches it over the whole dialog.
  auto* button = new wxButton(&dialog, wxID_OK, "OK", wxPoint(20, 30));
  auto* other = new wxButton(&dialog, wxID_CANCEL, "Cancel", wxPoint(120, 30));
  auto* band = new CDialogHeader();
  band->SetHeaderData(ConsoleIcon(32), wxString::FromUTF8(LoadConsoleString(IDS_CRASH_HEADER_TITLE)),
                      wxString::FromUTF8(LoadConsoleString(IDS_CRASH_HEADER_TEXT)));
  const int before = dialog.GetSize().GetHeight();
  band->CreateInDialog(&dialog);
  band->MoveDialogControls(&dialog);
  const int height = band->BandHeight();
  EXPECT_GE(height, 60);
  // The dialog grows by exactly the band's height, and each control moves down by the same amount.
  EXPECT_EQ(dialog.GetSize().GetHeight(), before + height);
  EXPECT_EQ(button->GetPosition(), wxPoint(20, 30 + height));
  EXPECT_EQ(other->GetPosition(), wxPoint(120, 30 + height));
  // The band sits at (-1, -1).
  EXPECT_EQ(band->GetPosition(), wxPoint(-1, -1));
  EXPECT_EQ(band->GetSize().GetHeight(), height);
  // The long description wraps under the title, so the text needs one line more:
  // 13 + 1 + 2 * 5 + 15 + 2, plus 13 + 2.
  EXPECT_EQ(band->ComputeHeight(0, &dialog), 56);
  dialog.Show();
  EXPECT_TRUE(PumpUntil([] { return true; }));
}

}  // namespace
