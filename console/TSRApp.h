// The console's application object: one instance per user, the sheet shown modally, and
// the program ends when the sheet closes.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/snglinst.h>

#include "console/ConsoleContext.h"

class CTSRSheet;

class CTSRApp : public wxApp {
 public:
  CTSRApp();
  ~CTSRApp() override;
  // The system facilities made by main(); the program folder is filled in at start-up.
  void SetContext(const ConsoleContext& context) { m_context = context; }
  bool OnInit() override;
  int OnRun() override;
  // Start-up: the single-instance guard, the sheet with the pages the first argument
  // chooses, shown modally. Always false: the program ends when it returns.
  bool InitInstance();

  std::string m_strReportPath;  // the troubleshooting report file
  CTSRSheet* m_pSheet = nullptr;

 private:
  // True when this process may go on; false when another console runs (or the guard
  // could not be made).
  bool CheckSingleInstance();
  // Asks the running console to come forward.
  void BringRunningConsoleForward();

  std::unique_ptr<wxSingleInstanceChecker> m_guard;
  std::string m_guardName;
  ConsoleContext m_context;
};

wxDECLARE_APP(CTSRApp);
