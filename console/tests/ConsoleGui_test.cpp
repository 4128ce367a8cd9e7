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
#include "console/logic/StatsLogic.h"
#include "console/tests/GuiSession.h"
#include "console/tests/ScratchFolder.h"
#include "platform/host.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

// No agent service is installed: Apply saves and restarts nothing.
class NoServices : public platform::ServiceControl {
 public:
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

template <typename T>
T* Control(wxWindow* parent, int id) {
  T* control = wxDynamicCast(parent->FindWindow(id), T);
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

void Click(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->ProcessWindowEvent(click);
}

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
    for (const char* dir : {"prog", "run", "reg", "home"}) (void)m_scratch.Folder(dir);
    setenv("KESTAVO_RUNTIME_DIR", Dir("run").c_str(), 1);
    setenv("KESTAVO_REGISTRY_DIR", Dir("reg").c_str(), 1);
    setenv("HOME", Dir("home").c_str(), 1);  // where the single-instance lock lives
    m_registry = platform::MakeSystemRegistry();
    m_context.programDir = Dir("prog") + "/";
    m_context.registry = m_registry.get();
    m_context.services = &m_services;
    m_context.host = &m_host;
    m_context.namedEvents = &m_namedEvents;
    m_context.makeFirewall = [] { return std::unique_ptr<platform::Firewall>(); };
  }
  std::string Dir(const char* name) const { return m_scratch.Path(name); }

  ScratchFolder m_scratch;
  std::unique_ptr<platform::Registry> m_registry;
  NoServices m_services;
  platform::FakeHostInfo m_host;
  platform::SystemNamedEvents m_namedEvents;
  ConsoleContext m_context;
};

TEST_F(ConsoleWindows, ApplyWritesThePortAndSecretIntoTheConfigurationFile) {
  {
    KestavoConfigXML initial(m_context.ConfigPath());
    initial.m_IP = "192.0.2.1";
    initial.m_Port = 4000;
    initial.m_BindIP = "127.0.0.1";
    initial.m_SecKey = "E7D90F68";
    initial.m_Timeout = 5;
    initial.m_Retries = 3;
    ASSERT_EQ(initial.Save(), 0u);
  }
  static const std::unique_ptr<platform::HostInfo> systemHost = platform::MakeSystemHostInfo();  // kept by the load
  LoadCurrentConfig(*m_registry, *systemHost, m_context.ConfigPath());

  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  sheet.Show();
  CKestavoAppletDlg* page = sheet.SettingsPage();
  ASSERT_NE(page, nullptr);
  page->SetShowMessages(false);
  ASSERT_TRUE(PumpUntil([&] { return Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_PORT)->GetValue() == "4000"; }));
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
  Check(page, CKestavoAppletDlg::IDC_SHOW_SECRET, false);
  EXPECT_TRUE(secret->IsShown());
  EXPECT_EQ(secret->GetValue(), "00112233AABBCCDD");
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(page->LastMessage(), "");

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
  EXPECT_EQ(text.find("00112233AABBCCDD"), std::string::npos) << "the secret is stored encrypted";

  // A refused value stops Apply with its message and leaves the file as it was.
  Control<wxTextCtrl>(page, CKestavoAppletDlg::IDC_PORT)->SetValue("65536");
  Click(page, CKestavoAppletDlg::IDC_APPLY);
  EXPECT_EQ(page->LastMessage(), kMsgBadPort);
  std::string after;
  ASSERT_EQ(platform::ReadWholeFile(m_context.ConfigPath(), &after), 0u);
  EXPECT_EQ(after, text);
}

TEST_F(ConsoleWindows, SecondStartBringsTheFirstSheetForwardAndEnds) {
  std::filesystem::copy_file(ZRKESTAVOTSR_PATH, Dir("prog") + "/ZRKestavoTSR");
  wxSingleInstanceChecker guard;
  ASSERT_TRUE(guard.Create(wxString::FromUTF8(SingleInstanceName())));
  {
    CTSRSheet sheet(nullptr, m_context, SheetPages::All);
    sheet.Show();
    uint64_t id = 0;
    ASSERT_TRUE(ReadSheetWindow(*m_registry, &id));
    EXPECT_EQ(id, OwnSheetWindowId());

    auto second = platform::StartChildProcess({Dir("prog") + "/ZRKestavoTSR"}, {}, Dir("prog") + "/second.out");
    ASSERT_NE(second, nullptr);
    int code = -1;
    ASSERT_TRUE(second->Wait(15000, &code)) << "the second start opened a sheet of its own";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(PumpUntil([&] { return sheet.BringToFrontCount() == 1; })) << "the first sheet was not asked forward";
  }
  uint64_t id = 0;
  EXPECT_FALSE(ReadSheetWindow(*m_registry, &id)) << "closing the sheet removes the HWND value";
}

TEST_F(ConsoleWindows, FirstArgumentChoosesThePages) {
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
    EXPECT_EQ(book->GetSelection(), 0);
    auto* close = wxDynamicCast(sheet.FindWindow(wxID_CANCEL), wxButton);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->GetLabel(), "&Close");
    EXPECT_EQ(sheet.FindWindow(wxID_OK), nullptr);
    EXPECT_EQ(sheet.FindWindow(wxID_HELP), nullptr);
  }
}

TEST_F(ConsoleWindows, StatsPageShowsTheCountersOfARunningAgent) {
  e2e::AgentHarness agent;
  agent.WriteConfig({10, 5, true});
  agent.StartSnoopsim(
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "open udp 10.0.0.5:2001 192.0.2.8:53 4242 3 S-1-22-1-0\n");
  agent.StartAgent();
  ASSERT_TRUE(e2e::WaitFor([&] { return agent.RequestState().open_requests >= 2; }));

  m_context.programDir = agent.Program("");
  const std::string statePath = agent.Program(kStateFileName);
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

  const std::array<std::string, 9> onDisk = StatsTexts(ReadStateCounters(statePath));
  for (size_t row = 0; row < onDisk.size(); ++row) EXPECT_EQ(page->ValueText(row), onDisk[row]) << kStatsRows[row].label;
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
  EXPECT_EQ(dialog.GetSize().GetHeight(), before + height);
  EXPECT_EQ(button->GetPosition(), wxPoint(20, 30 + height));
  EXPECT_EQ(other->GetPosition(), wxPoint(120, 30 + height));
  EXPECT_EQ(band->GetPosition(), wxPoint(-1, -1));
  EXPECT_EQ(band->GetSize().GetHeight(), height);
  // The long description wraps under the title, so the text needs one line more:
  // 13 + 1 + 2 * 5 + 15 + 2, plus 13 + 2.
  EXPECT_EQ(band->ComputeHeight(0, &dialog), 56);
  dialog.Show();
  EXPECT_TRUE(PumpUntil([] { return true; }));
}

}  // namespace
