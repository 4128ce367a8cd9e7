// The Reports page, the About page and the crash dialog on a real X server (run under
// xvfb-run; console/tests/gui_main.cpp starts the toolkit).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <wx/button.h>
#include <wx/frame.h>

#include "console/AboutPage.h"
#include "console/ErrorDlg.h"
#include "console/ReportsPage.h"
#include "console/TSRSheet.h"
#include "console/report/tests/ReportTestFolder.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;

namespace {

// Sends the click straight to the button's own event handler, so the page's handler runs without a
// mouse or a running event loop. ASSERT_NE returns only from this helper: the caller goes on after
// a missing button, with the failure and the id recorded.
void Click(wxWindow* parent, int id) {
  auto* button = wxDynamicCast(parent->FindWindow(id), wxButton);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Each test gets its own scratch ReportTestFolder, and the console context points at that folder's
// program folder, service controller and host info.
class ReportsUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_context.programDir = m_Host.ProgramFolder();
    m_context.services = &m_Host.Services();
    m_context.host = &m_Host.Host();
    // SetMail later makes this folder the whole PATH, so only the scripts written here can be
    // found as programs.
    m_Bin = (m_Host.Root() / "bin").string();
    fs::create_directories(m_Bin);
    // The View test looks for the report under TempFolder(), which follows from pointing TMPDIR
    // there.
    m_Host.SetEnv("TMPDIR", m_Host.TempFolder());
    // The current log that the report copies; the Save As test looks for its "agent started" line.
    WriteFile(m_Host.ProgramFolder() + "ZRKestavo.log", "agent started\n");
  }
  // Mail through stand-ins of xdg-email and xdg-mime, or none at all.
  void SetMail(bool available) {
    // xdg-email succeeds without doing anything, and xdg-mime prints a desktop entry name, so a
    // mail handler seems to be configured.
    if (available) {
      WriteScript(m_Bin + "/xdg-email", "exit 0\n");
      WriteScript(m_Bin + "/xdg-mime", "printf 'mail.desktop\\n'\n");
    }
    // PATH is replaced, not extended: without mail the folder is empty, so no xdg-email, xdg-open
    // or system tool can be found.
    m_Host.SetEnv("PATH", m_Bin);
    // Confirms the PATH really has the intended effect before any test depends on it.
    ASSERT_EQ(platform::FindProgramOnPath("xdg-email").empty(), !available) << "a system xdg-email leaks in";
  }
  // A crash dump ("dump") and the previous one ("older") wait; mail is set up.
  void CrashWithMail() {
    SetMail(true);
    // The dump that FindCrashDump is meant to pick up, plus the older dump left by an earlier
    // crash.
    WriteFile(m_Host.ProgramFolder() + "KestavoCrash.dmp", "dump");
    WriteFile(m_Host.ProgramFolder() + "KestavoCrash_old.dmp", "older");
  }
  ReportTestFolder m_Host;
  ConsoleContext m_context;
  std::string m_Bin;
};

TEST_F(ReportsUiTest, SaveAsWritesTheReportUnderTheProposedName) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Reports");
  auto* page = new CTSRPage(frame, m_context);
  frame->Show();
  std::string proposed;
  std::string target = (m_Host.Root() / "saved.txt").string();
  // Returning an empty path cancels the save; the name passed in is the one the page proposes.
  page->m_chooseSavePath = [&](const std::string& name) {
    proposed = name;
    return std::string();  // cancel first
  };
  Click(page, CTSRPage::IDC_SAVE_AS);
  // The proposed name is "ZR Kestavo TSR_" followed by twelve digits, then ".txt".
  EXPECT_TRUE(std::regex_match(proposed, std::regex("ZR Kestavo TSR_[0-9]{12}\\.txt"))) << proposed;
  EXPECT_FALSE(fs::exists(target)) << "cancel writes nothing";
  page->m_chooseSavePath = [&](const std::string&) { return target; };
  Click(page, CTSRPage::IDC_SAVE_AS);
  std::string report = ReadFile(target);
  // rfind at position 0 only matches at the start, so the saved report must begin with the
  // application section.
  EXPECT_EQ(report.rfind("Application Name:", 0), 0u);
  EXPECT_NE(report.find("agent started"), std::string::npos);
  frame->Destroy();
}

TEST_F(ReportsUiTest, SaveAsThatCannotWriteAndViewWithoutAViewerSayWhy) {
  SetMail(false);  // a PATH with no xdg-open either
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Reports");
  auto* page = new CTSRPage(frame, m_context);
  // Messages go to LastMessage() and no message box opens, so the test is not blocked by a modal
  // window.
  page->SetShowMessages(false);
  // The "missing" folder is never created, so the write fails and the page must name the path it
  // could not write.
  const std::string target = (m_Host.Root() / "missing" / "saved.txt").string();
  page->m_chooseSavePath = [&](const std::string&) { return target; };
  Click(page, CTSRPage::IDC_SAVE_AS);
  EXPECT_EQ(page->LastMessage(), "Could not save " + target + ": The system cannot find the file specified.");

  Click(page, CTSRPage::IDC_VIEW);
  EXPECT_NE(page->LastMessage().find("no viewer was found (xdg-open is not installed)"), std::string::npos)
      << page->LastMessage();
  EXPECT_NE(page->LastMessage().find(m_Host.TempFolder() + "ZR_KESTAVO_TSR.txt"), std::string::npos)
      << "where the report is";

  // With a viewer: it is started with the report and nothing is said.
  WriteScript(m_Bin + "/xdg-open", "echo \"$1\" > \"$0.opened\"\n");
  Click(page, CTSRPage::IDC_VIEW);
  EXPECT_EQ(page->LastMessage(), "");
  frame->Destroy();
}

TEST_F(ReportsUiTest, CrashDialogBeforeTheSheetWithSendDisabledWithoutMail) {
  SetMail(false);
  WriteFile(m_Host.ProgramFolder() + "KestavoCrash.dmp", "dump");
  // The sheet is built but not shown, so that the dialog can be checked to appear before it.
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CErrorDlg dialog(&sheet, m_context, m_Host.TempFolder());
  // ShowCrashReport depends on FindCrashDump having found the dump first.
  ASSERT_TRUE(dialog.FindCrashDump());
  bool looked = false;
  // Runs while the dialog is modal; the cancel click at the end closes it, which lets
  // ShowCrashReport return.
  dialog.m_onShown = [&](CErrorDlg& shown) {
    looked = true;
    EXPECT_TRUE(shown.IsShown());
    EXPECT_FALSE(sheet.IsShown()) << "the dialog comes before the sheet";
    // Send is the wxID_OK button, disabled here because SetMail(false) left no xdg-email on PATH.
    EXPECT_FALSE(shown.FindWindow(wxID_OK)->IsEnabled()) << "Send";
    EXPECT_EQ(shown.GetDefaultItem(), shown.FindWindow(CErrorDlg::IDC_SAVE_AS));
    EXPECT_TRUE(fs::exists(shown.ArchivePath()));
    Click(&shown, wxID_CANCEL);  // Exit
  };
  dialog.ShowCrashReport(*sheet.ReportsPage());
  EXPECT_TRUE(looked);
  // After Exit the dump is gone and its content "dump" now sits in the _old file, replacing
  // whatever was there before.
  EXPECT_FALSE(fs::exists(m_Host.ProgramFolder() + "KestavoCrash.dmp"));
  EXPECT_EQ(ReadFile(m_Host.ProgramFolder() + "KestavoCrash_old.dmp"), "dump") << "kept for the next crash";
}

TEST_F(ReportsUiTest, CrashDialogSendMailsTheArchiveAndEndsTheCrash) {
  CrashWithMail();
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CErrorDlg dialog(&sheet, m_context, m_Host.TempFolder());
  ASSERT_TRUE(dialog.FindCrashDump());
  std::string saved = (m_Host.Root() / "copy.zip").string();
  std::string proposed;
  // The chooser records the proposed name and saves to `saved` without asking anything.
  dialog.m_chooseSavePath = [&](const std::string& name) {
    proposed = name;
    return saved;
  };
  dialog.m_onShown = [&](CErrorDlg& shown) {
    EXPECT_TRUE(shown.FindWindow(wxID_OK)->IsEnabled()) << "Send";
    Click(&shown, CErrorDlg::IDC_SAVE_AS);
    shown.EndModal(wxID_OK);  // Send
  };
  dialog.ShowCrashReport(*sheet.ReportsPage());
  // Six digits, then two digits limited to 01 through 12, then four more digits, then ".zip".
  EXPECT_TRUE(std::regex_match(proposed, std::regex("KestavoReport_[0-9]{6}(0[1-9]|1[0-2])[0-9]{4}\\.zip"))) << proposed;
  std::vector<std::string> names;
  // ReadArchive unpacks under Root()/unzipped and returns the entries in archive order.
  for (const Entry& e : ReadArchive(saved, m_Host.Root())) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZR_KESTAVO_TSR.txt"}));
  // Unlike the next test, where Send alone keeps the older dump, here Save As ran before Send, and
  // afterwards both dumps are gone.
  EXPECT_FALSE(fs::exists(m_Host.ProgramFolder() + "KestavoCrash.dmp"));
  EXPECT_FALSE(fs::exists(m_Host.ProgramFolder() + "KestavoCrash_old.dmp"));
}

// A mail program that returns as soon as its compose window is open (as xdg-email does): the
// console cannot know the mail left, so Send deletes nothing.
TEST_F(ReportsUiTest, CrashDialogSendKeepsTheDumpsAsExitDoes) {
  CrashWithMail();
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CErrorDlg dialog(&sheet, m_context, m_Host.TempFolder());
  ASSERT_TRUE(dialog.FindCrashDump());
  // Send is simulated by ending the modal loop with wxID_OK, without Save As.
  dialog.m_onShown = [&](CErrorDlg& shown) { shown.EndModal(wxID_OK); };  // Send
  dialog.ShowCrashReport(*sheet.ReportsPage());
  EXPECT_FALSE(fs::exists(m_Host.ProgramFolder() + "KestavoCrash.dmp"));
  EXPECT_EQ(ReadFile(m_Host.ProgramFolder() + "KestavoCrash_old.dmp"), "dump") << "kept as on Exit";
  ASSERT_TRUE(fs::exists(dialog.ArchivePath())) << "the mail program may read its attachment later";

  // The report inside names this computer, as --report does.
  std::string hostName;
  // GetComputerName returns 0 on success.
  ASSERT_EQ(m_Host.Host().GetComputerName(&hostName), 0u);
  ASSERT_FALSE(hostName.empty());
  std::string report;
  for (const Entry& e : ReadArchive(dialog.ArchivePath(), m_Host.Root())) {
    if (e.name == "ZR_KESTAVO_TSR.txt") report = e.content;
  }
  // Summary lines start with a tab and end in CRLF inside the archived report.
  EXPECT_NE(report.find("\tSystem Name . . . . . . . . . . . : " + hostName + "\r\n"), std::string::npos) << report;
}

TEST_F(ReportsUiTest, AboutPageShowsVersionAndServiceState) {
  CTSRSheet sheet(nullptr, m_context, SheetPages::All);
  CAboutPage* about = sheet.AboutPage();
  EXPECT_EQ(about->ControlText(CAboutPage::IDC_PRODUCT_NAME), "Norrik Ambrelix Kestavo");
  // KESTAVO_VERSION_TEXT is a string literal joined at compile time with "Version ".
  EXPECT_EQ(about->ControlText(CAboutPage::IDC_VERSION), "Version " KESTAVO_VERSION_TEXT) << "filled though hidden";
  EXPECT_TRUE(about->ControlText(CAboutPage::IDC_COPYRIGHT).StartsWith("Copyright"));
  // The scratch folder's own service controller has nothing installed, so the status reads "Not
  // installed" and the version stays empty.
  EXPECT_EQ(about->ControlText(CAboutPage::IDC_SERVICE_STATUS), "Not installed");
  EXPECT_EQ(about->ControlText(CAboutPage::IDC_SERVICE_VERSION), "");
}

}  // namespace
