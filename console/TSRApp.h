// The console's application object: one instance per user, the sheet shown modally, and
// the program ends when the sheet closes.
#pragma once

#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/snglinst.h>

#include "console/ConsoleContext.h"
#include "platform/stop_signals.h"

class CTSRSheet;

class CTSRApp : public wxApp {
 public:
  CTSRApp();
  ~CTSRApp() override;
  // The system facilities made by main(); the program folder is filled in at start-up.
  void SetContext(const ConsoleContext& context) { m_context = context; }
  // The console's first argument (the toolkit is not given it).
  void SetFirstArgument(const std::string& argument) { m_firstArgument = argument; }
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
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
  // Without the rights it needs: one message naming how to start it.
  void TellNotAdministrator();
  // SIGTERM or SIGINT: the sheet's "HWND" value, its named event and the single-instance
  // lock are removed, then the process ends at once.
  [[noreturn]] void EndOnStopSignal(platform::StopSignal which);

  std::unique_ptr<wxSingleInstanceChecker> m_guard;
  std::string m_guardName;
  ConsoleContext m_context;
  std::string m_firstArgument;
  std::unique_ptr<platform::StopSignals> m_stopSignals;
};

wxDECLARE_APP(CTSRApp);
