#include "console/TSRApp.h"

#include <wx/msgdlg.h>

#include "console/ErrorDlg.h"
#include "console/TSRSheet.h"
#include "console/logic/CommandLine.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/SheetWindow.h"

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
bool CTSRApp::OnInit() { return true; }

// Instead of a message loop: the sheet's own modal loop, then the program ends with 0
// (also when another console runs).
int CTSRApp::OnRun() {
  InitInstance();
  return 0;
}

bool CTSRApp::InitInstance() {
  if (!CheckSingleInstance()) {
    BringRunningConsoleForward();
    return false;
  }
  const std::string argument = argc > 1 ? std::string(argv[1].utf8_str()) : std::string();
  m_strReportPath = GetTempFilePath("ZR_KESTAVO_TSR.txt");

  m_context.programDir = GetModuleDirectory();

  m_pSheet = new CTSRSheet(nullptr, m_context, PagesForFirstArgument(argument));
  SetTopWindow(m_pSheet);
  RunCrashCheck(m_pSheet, m_context, *m_pSheet->ReportsPage());
  m_pSheet->ShowModal();
  delete m_pSheet;  // closing the sheet removes its "HWND" value
  m_pSheet = nullptr;
  return false;
}
