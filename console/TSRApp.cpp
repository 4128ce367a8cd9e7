#include "console/TSRApp.h"

#include <cstdio>
#include <cstdlib>

#include <wx/msgdlg.h>

#include "console/ErrorDlg.h"
#include "console/TSRSheet.h"
#include "console/logic/CommandLine.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/SheetWindow.h"
#include "console/logic/StartChecks.h"
#include "platform/paths.h"

wxIMPLEMENT_APP_NO_MAIN(CTSRApp);

CTSRApp::CTSRApp() = default;

CTSRApp::~CTSRApp() { delete m_pSheet; }

bool CTSRApp::CheckSingleInstance() {
  m_guardName = SingleInstanceName();
  m_guard = std::make_unique<wxSingleInstanceChecker>();
  if (!m_guard->Create(wxString::FromUTF8(m_guardName))) {
    wxMessageBox("Failed to register window class!", wxEmptyString, wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
    return false;
  }
  return !m_guard->IsAnotherRunning();
}

void CTSRApp::BringRunningConsoleForward() { (void)RequestRaiseOfRunningSheet(*m_context.registry); }

// The toolkit's own option parsing is skipped: the first argument is the console's.
bool CTSRApp::OnInit() {
  // The listener's thread only queues the request; the user-interface thread acts on it,
  // also while a dialog or message box has its own loop.
  m_stopSignals = platform::ListenForStopSignals(platform::kStopInterrupt | platform::kStopTerminate,
                                                 [this](platform::StopSignal which) {
                                                   CallAfter([this, which] { EndOnStopSignal(which); });
                                                 });
  return true;
}

int CTSRApp::OnExit() {
  m_stopSignals.reset();  // joined before the application object goes
  return wxApp::OnExit();
}

// Instead of a message loop: the sheet's own modal loop, then the program ends with 0
// (also when another console runs), or 1 without the rights it needs.
int CTSRApp::OnRun() {
  if (!m_context.administrator) {
    TellNotAdministrator();
    return 1;
  }
  InitInstance();
  return 0;
}

void CTSRApp::TellNotAdministrator() {
  const std::string text = NotAdministratorMessage(platform::ModulePath());
  std::fprintf(stderr, "ZRKestavoTSR: %s\n", text.c_str());
  wxMessageBox(wxString::FromUTF8(text), kNotAdministratorCaption, wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
}

void CTSRApp::EndOnStopSignal(platform::StopSignal which) {
  if (m_pSheet != nullptr) m_pSheet->ReleaseNamedObjects();
  m_guard.reset();  // removes the single-instance lock file
  std::fflush(stderr);
  std::_Exit(which == platform::kStopInterrupt ? kExitOnInterrupt : kExitOnTerminate);
}

bool CTSRApp::InitInstance() {
  if (!CheckSingleInstance()) {
    BringRunningConsoleForward();
    return false;
  }
  // The only console of this user now: what consoles that were killed left behind goes.
  if (m_context.registry != nullptr) RemoveLeftoversOfGoneConsoles(*m_context.registry);
  m_strReportPath = GetTempFilePath("ZR_KESTAVO_TSR.txt");

  m_context.programDir = GetModuleDirectory();

  m_pSheet = new CTSRSheet(nullptr, m_context, PagesForFirstArgument(m_firstArgument));
  SetTopWindow(m_pSheet);
  RunCrashCheck(m_pSheet, m_context, *m_pSheet->ReportsPage());
  m_pSheet->ShowModal();
  delete m_pSheet;  // closing the sheet removes its "HWND" value
  m_pSheet = nullptr;
  return false;
}
