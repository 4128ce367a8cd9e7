// The console's property sheet: the pages Settings, Stats, Reports and About (fewer when
// the first argument says so) and one "&Close" button.
#pragma once

#include <memory>

#include <wx/bookctrl.h>
#include <wx/propdlg.h>
#include <wx/timer.h>

#include "console/ConsoleContext.h"
#include "console/logic/CommandLine.h"
#include "platform/named_event.h"

class CKestavoAppletDlg;
class CDlgStats;
class CTSRPage;
class CAboutPage;

class CTSRSheet : public wxPropertySheetDialog {
 public:
  CTSRSheet(wxWindow* parent, const ConsoleContext& context, SheetPages pages);
  // Removes the sheet's "HWND" value.
  ~CTSRSheet() override;

  // The pages; null when the first argument removed one.
  [[nodiscard]] CKestavoAppletDlg* SettingsPage() const { return m_settings; }
  [[nodiscard]] CDlgStats* StatsPage() const { return m_stats; }
  [[nodiscard]] CTSRPage* ReportsPage() const { return m_reports; }
  [[nodiscard]] CAboutPage* AboutPage() const { return m_about; }

  // Removes the "HWND" value and the named event a second start would use (also done when
  // the sheet goes; the console does it itself when a stop signal ends it).
  void ReleaseNamedObjects();

  // Restores the sheet and brings it to the top (a second start asked for it).
  void BringToFront();
  [[nodiscard]] int BringToFrontCount() const { return m_broughtToFront; }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  void OnRaiseTimer(wxTimerEvent& event);
  // Tells the page now selected that it is shown.
  void PageShown(wxWindow* page);

  const ConsoleContext& m_context;
  CKestavoAppletDlg* m_settings = nullptr;
  CDlgStats* m_stats = nullptr;
  CTSRPage* m_reports = nullptr;
  CAboutPage* m_about = nullptr;
  std::unique_ptr<platform::NamedEvent> m_raiseEvent;  // set by a second start
  wxTimer m_raiseTimer;
  int m_broughtToFront = 0;
};
