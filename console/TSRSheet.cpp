/*
 * Builds the console's tabbed dialog, records its window identifier for a second start, and polls
 * a named event on a timer to bring itself forward. The constructor adds all four pages, then
 * deletes one when SheetPages asks and nulls its pointer, so PageShown and the accessors skip it.
 * Dialog start and each tab change go to PageShown, which reloads the Settings values or refreshes
 * Stats. ReleaseNamedObjects undoes the identifier and the event, and it runs from the destructor.
 */
#include "console/TSRSheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/iconbndl.h>

#include "console/AboutPage.h"
#include "console/ConsoleIcon.h"
#include "console/ReportsPage.h"
#include "console/SettingsPage.h"
#include "console/StatsPage.h"
#include "console/logic/ConsoleStrings.h"
#include "console/logic/SheetWindow.h"
#include "platform/event.h"

namespace {
constexpr int kRaisePollMs = 200;  // how soon a second start's request is noticed
}  // namespace

CTSRSheet::CTSRSheet(wxWindow* parent, const ConsoleContext& context, SheetPages pages)
    : wxPropertySheetDialog(parent, wxID_ANY, wxString::FromUTF8(LoadConsoleString(IDS_SHEET_CAPTION)),
                            wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      m_context(context) {
  // The sheet has no Apply Now, OK or Help button: only Close.
  CreateButtons(wxCANCEL);
  if (auto* close = wxDynamicCast(FindWindow(wxID_CANCEL), wxButton)) {
    close->SetLabel(wxString::FromUTF8(LoadConsoleString(IDS_CLOSE)));
  }

  wxBookCtrlBase* book = GetBookCtrl();
  m_settings = new CKestavoAppletDlg(book, context);
  m_stats = new CDlgStats(book, context);
  m_reports = new CTSRPage(book, context);
  m_about = new CAboutPage(book, context);
  book->AddPage(m_settings, "Settings");
  book->AddPage(m_stats, "Stats");
  book->AddPage(m_reports, "Reports");
  book->AddPage(m_about, "About");
  // Indices 0 and 1 hold Settings and Stats because all four pages were just added in that order;
  // DeletePage destroys the page, hence the null pointer.
  if (pages == SheetPages::WithoutSettings) {
    book->DeletePage(0);
    m_settings = nullptr;
  } else if (pages == SheetPages::WithoutStats) {
    book->DeletePage(1);
    m_stats = nullptr;
  }
  book->SetSelection(0);
  LayoutDialog();

  wxIconBundle icons;
  icons.AddIcon(ConsoleIcon(16));
  icons.AddIcon(ConsoleIcon(32));
  SetIcons(icons);

  // The sheet's identifier lets a second start find it.
  const uint64_t windowId = OwnSheetWindowId();
  if (m_context.registry != nullptr) (void)StoreSheetWindow(*m_context.registry, windowId);
  if (m_context.namedEvents != nullptr) m_raiseEvent = CreateRaiseEvent(*m_context.namedEvents, windowId);
  m_raiseTimer.SetOwner(this);
  Bind(wxEVT_TIMER, &CTSRSheet::OnRaiseTimer, this);
  // Without the event nothing can signal a raise, so the timer is not started.
  if (m_raiseEvent != nullptr) m_raiseTimer.Start(kRaisePollMs);

  Bind(wxEVT_INIT_DIALOG, &CTSRSheet::OnInitDialog, this);
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, &CTSRSheet::OnPageChanged, this);
}

CTSRSheet::~CTSRSheet() { ReleaseNamedObjects(); }

void CTSRSheet::ReleaseNamedObjects() {
  m_raiseTimer.Stop();
  if (m_context.registry != nullptr) (void)ForgetSheetWindow(*m_context.registry);
  m_raiseEvent.reset();  // removes its FIFO
}

void CTSRSheet::OnInitDialog(wxInitDialogEvent& event) {
  // Skip keeps the dialog's default initialisation running after this handler.
  event.Skip();
  if (m_settings != nullptr) m_settings->InitValues();
  PageShown(GetBookCtrl()->GetCurrentPage());
}

void CTSRSheet::OnPageChanged(wxBookCtrlEvent& event) {
  event.Skip();
  // Only the sheet's own book counts; changed events from nested book controls can reach this
  // handler too.
  if (event.GetEventObject() != GetBookCtrl()) return;
  PageShown(GetBookCtrl()->GetCurrentPage());
}

void CTSRSheet::PageShown(wxWindow* page) {
  if (page != nullptr && page == m_settings) m_settings->InitValues();
  if (page != nullptr && page == m_stats) m_stats->OnPageShown();
}

void CTSRSheet::OnRaiseTimer(wxTimerEvent&) {
  platform::Waitable* objects[] = {m_raiseEvent.get()};
  // A zero timeout makes this a poll that never blocks the timer handler; a result of 0 brings the
  // sheet forward.
  if (platform::WaitAny(objects, 1, 0) == 0) BringToFront();
}

void CTSRSheet::BringToFront() {
  ++m_broughtToFront;
  if (IsIconized()) Iconize(false);
  Show();
  Raise();
  RequestUserAttention();
}
