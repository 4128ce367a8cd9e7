// The crash report dialog: shown at start, before the sheet, when the agent has left a
// crash dump. It packs the dump, the previous dump and a fresh report into the crash
// archive and lets the user mail it, save a copy, or exit (report/CrashReport.h says what
// each choice does to the files).
#pragma once

#include <functional>
#include <string>

#include <wx/dialog.h>

#include "console/ConsoleContext.h"
#include "console/report/CrashReport.h"

class CDialogHeader;
class CTSRPage;

class CErrorDlg : public wxDialog {
 public:
  enum { IDC_SAVE_AS = 1256 };

  // `temp_folder` ends in '/'.
  CErrorDlg(wxWindow* parent, const ConsoleContext& context, const std::string& temp_folder);

  // True when the crash dump exists.
  bool FindCrashDump() { return m_crash.FindCrashDump(); }
  // Runs the dialog modally (Send enabled only when mail is available); after Send, mails
  // the archive through `reports`; when the mail program took it the dumps are kept as on
  // Exit (the mail may still be cancelled).
  void ShowCrashReport(CTSRPage& reports);

  // Asks where to save a copy: given the proposed name, the chosen path or "" for cancel.
  // The file dialog by default; tests put their answer here.
  std::function<std::string(const std::string& proposed_name)> m_chooseSavePath;
  // Called once the dialog is shown and initialised (tests look at it from here).
  std::function<void(CErrorDlg&)> m_onShown;

  [[nodiscard]] bool MailAvailable() const { return m_bMailAvailable; }
  [[nodiscard]] const std::string& ArchivePath() const { return m_crash.ArchivePath(); }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnSaveAs();
  void OnExit();

  const ConsoleContext& m_context;
  CDialogHeader* m_header = nullptr;
  bool m_bMailAvailable = false;
  CCrashReport m_crash;  // the dump's and the archive's paths
};

// The sheet's crash check: when the crash dump exists, the crash dialog runs over
// `parent` before the sheet is shown.
void RunCrashCheck(wxWindow* parent, const ConsoleContext& context, CTSRPage& reports);
