/*
 * Builds and runs the crash report dialog. The constructor lays out three paragraphs and the Save
 * As, Send and Exit buttons, then inserts the header band at the top and refits. On initialisation
 * the dialog packs the crash archive under a busy cursor and, when mail is unavailable, disables
 * Send and makes Save As the default. ShowCrashReport must set the mail flag before ShowModal,
 * because initialisation reads it. After Send, it mails the archive through the Reports page.
 * RunCrashCheck shows the dialog only when a crash dump exists.
 */
#include "console/ErrorDlg.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "console/ConsoleIcon.h"
#include "console/DialogHeader.h"
#include "console/ReportsPage.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "console/report/MailDelivery.h"
#include "console/report/ReportTexts.h"
#include "platform/local_time.h"

namespace {

// Loads a console string resource and converts it from UTF-8 for the wx controls.
wxString Text(uint32_t id) { return wxString::FromUTF8(LoadConsoleString(id)); }

constexpr const char* kParagraphs[] = {
    "An error report has been generated. This error report should be sent to Ambrelix technical support in order "
    "to diagnose the problem.",
    "The information in this report includes version information for the application and drivers, system "
    "information such as your IP address(es) and route table and all current log messages.",
    "The data collected will only be used to help fix problems experienced with the program. This error report can "
    "be sent automatically via e-mail (if available), or you can save the report and send it manually.",
};

}  // namespace

// m_crash gets the program folder and the temporary folder here; the dump is only looked for when
// FindCrashDump is called.
CErrorDlg::CErrorDlg(wxWindow* parent, const ConsoleContext& context, const std::string& temp_folder)
    : wxDialog(parent, wxID_ANY, "Ambrelix Kestavo Error"),
      m_context(context),
      m_crash(context.programDir, temp_folder) {
  SetName("CrashReport");
  // The default save prompt passes on the caller's proposed name and the crash filter, with a dot
  // put before the extension; tests replace this function before the dialog runs.
  m_chooseSavePath = [this](const std::string& proposed) {
    return ChooseSaveFile(this, Text(IDS_CRASH_SAVE_TITLE), proposed, LoadConsoleString(IDS_CRASH_SAVE_FILTER),
                          "." + LoadConsoleString(IDS_CRASH_SAVE_EXTENSION));
  };

  auto* body = new wxBoxSizer(wxVERTICAL);
  for (const char* paragraph : kParagraphs) {
    auto* text = new wxStaticText(this, wxID_ANY, paragraph);
    // Wrapping at a fixed width keeps SetSizerAndFit from making the dialog as wide as the longest
    // paragraph.
    text->Wrap(FromDIP(440));
    body->Add(text, 0, wxBOTTOM, FromDIP(8));
  }
  body->Add(new wxStaticLine(this), 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(4));
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, IDC_SAVE_AS, "Save &As..."), 0, wxRIGHT, FromDIP(8));
  auto* send = new wxButton(this, wxID_OK, "&Send");
  // Send starts as the default button; OnInitDialog hands the default to Save As when mail is
  // unavailable.
  send->SetDefault();
  buttons->Add(send, 0, wxRIGHT, FromDIP(8));
  buttons->Add(new wxButton(this, wxID_CANCEL, "E&xit"), 0);
  body->Add(buttons, 0, wxEXPAND | wxTOP, FromDIP(4));

  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(body, 1, wxEXPAND | wxALL, FromDIP(12));
  // This first fit gives the dialog its body width, and CreateInDialog makes the band that wide.
  SetSizerAndFit(outer);

  // The header band across the top: the dialog grows by its height.
  m_header = new CDialogHeader();
  m_header->SetHeaderData(ConsoleIcon(32), Text(IDS_CRASH_HEADER_TITLE), Text(IDS_CRASH_HEADER_TEXT));
  m_header->CreateInDialog(this);
  // Index 0 keeps the band above the body in the sizer, and the Fit after it sizes the dialog with
  // the height the band asks for.
  outer->Insert(0, m_header, 0, wxEXPAND);
  Fit();
  CentreOnScreen();

  Bind(wxEVT_INIT_DIALOG, &CErrorDlg::OnInitDialog, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveAs(); }, IDC_SAVE_AS);
  // Exit, Esc and the close box all come here.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExit(); }, wxID_CANCEL);
}

void CErrorDlg::OnInitDialog(wxInitDialogEvent& event) {
  // Skip lets wx's own handling of the init event run as well.
  event.Skip();
  {
    wxBusyCursor busy;
    // The archive is built before the user can choose anything; the callback writes a fresh
    // troubleshooting report to the path the crash report gives it.
    m_crash.BuildCrashArchive([this](const std::string& path) {
      return CreateTSRReport(path, ConsoleReportSources(m_context));
    });
  }
  // m_bMailAvailable starts false, so a dialog shown other than through ShowCrashReport also has
  // Send disabled.
  if (!m_bMailAvailable) {
    auto* send = wxDynamicCast(FindWindow(wxID_OK), wxButton);
    auto* save = wxDynamicCast(FindWindow(IDC_SAVE_AS), wxButton);
    if (send != nullptr) send->Disable();
    if (save != nullptr) {
      save->SetDefault();
      save->SetFocus();
    }
  }
  // CallAfter runs the hook after the pending events, so it sees the dialog shown and initialised.
  if (m_onShown) CallAfter([this] { m_onShown(*this); });
}

void CErrorDlg::OnSaveAs() {
  // The proposed file name is derived from the current local time.
  std::string path = m_chooseSavePath(ArchiveSaveName(platform::LocalTimeNow()));
  if (path.empty()) return;
  uint32_t rc = m_crash.SaveArchiveAs(path);
  // A nonzero code is a save failure.
  if (rc != 0) {
    // The system's text, then the file it was about.
    wxMessageBox(wxString::FromUTF8(SaveFailureText(rc) + "\n" + path), Text(IDS_CRASH_SAVE_FAILED_CAPTION),
                 wxOK | wxICON_ERROR | wxSTAY_ON_TOP, this);
  }
}

void CErrorDlg::OnExit() {
  // The crash report is told about the exit first; ending with wxID_CANCEL then makes
  // ShowCrashReport skip the mail.
  m_crash.Exit();
  EndModal(wxID_CANCEL);
}

void CErrorDlg::ShowCrashReport(CTSRPage& reports) {
  // This must come before ShowModal, because OnInitDialog reads the flag.
  m_bMailAvailable = IsMailAvailable();
  if (ShowModal() != wxID_OK) return;
  // MailHandedOver is called only when the mail program accepted the message, which is a return of
  // 1.
  if (reports.SendMailTSRReport(m_crash.ArchivePath(), SupportMailAddress(m_context),
                                report_texts::kMailRecipientName, report_texts::kMailSubject) == 1) {
    m_crash.MailHandedOver();
  }
}

void RunCrashCheck(wxWindow* parent, const ConsoleContext& context, CTSRPage& reports) {
  // The dialog is built even when no dump exists; FindCrashDump alone decides whether it is shown.
  CErrorDlg dialog(parent, context, GetTempFilePath(""));
  if (dialog.FindCrashDump()) dialog.ShowCrashReport(reports);
}
