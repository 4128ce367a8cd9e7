/*
 * Provides the Reports page and the helpers the crash dialog shares with it: the save-file prompt,
 * the support address and the report's sources. Save As writes a report straight to a chosen path.
 * View builds the report in the temporary folder and opens it in a detached viewer. Send builds
 * the same file and hands it to the mail program. Errors go through ShowMessage, which records the
 * last text and shows a box only while messages are on.
 */
#include "console/ReportsPage.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "console/ConsoleIcon.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "console/report/CrashReport.h"
#include "console/report/MailDelivery.h"
#include "console/report/ReportTexts.h"
#include "console/report/SavedFile.h"
#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/registry.h"
#include "platform/run_program.h"

std::string ChooseSaveFile(wxWindow* parent, const wxString& title, const std::string& proposed_name,
                           const std::string& filter, const std::string& extension) {
  // Trailing '|' separators are dropped, so "Text|*.txt|All|*.*|" becomes "Text|*.txt|All|*.*",
  // the form wxFileDialog takes.
  std::string wildcard = filter;
  while (!wildcard.empty() && wildcard.back() == '|') wildcard.pop_back();
  wxFileDialog dialog(parent, title, wxEmptyString, wxString::FromUTF8(proposed_name), wxString::FromUTF8(wildcard),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return {};
  std::string path(dialog.GetPath().utf8_str());
  // The default extension, as the system's dialog adds it to a bare name.
  if (dialog.GetFilterIndex() == 0 && path.find('.', path.find_last_of('/') + 1) == std::string::npos) {
    path += extension;
  }
  return path;
}

std::string SupportMailAddress(const ConsoleContext& context) {
  // Without a registry the built-in support address is used.
  if (context.registry == nullptr) return report_texts::kDefaultSupportAddress;
  return SupportAddress(*context.registry);
}

CTSRPage::CTSRPage(wxWindow* parent, const ConsoleContext& context)
    : wxPanel(parent, wxID_ANY), m_context(context), m_strReportPath(GetTempFilePath(report_texts::kReportFileName)) {
  SetName("Reports");
  m_chooseSavePath = [this](const std::string& proposed) {
    return ChooseSaveFile(this, wxFileSelectorPromptStr, proposed, report_texts::kReportFilter, ".txt");
  };

  auto* description = new wxStaticText(this, IDC_DESCRIPTION, "This Page allow you to generate a troubleshooting report");
  // If loading the string throws, the label passed to the constructor stays.
  try {
    description->SetLabel(wxString::FromUTF8(LoadConsoleString(IDS_REPORTS_DESCRIPTION)));
  } catch (...) {
    // The page's own text stays.
  }
  // Wrap is applied after SetLabel because it breaks the text the control holds at that moment.
  description->Wrap(FromDIP(420));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, IDC_SEND, "&Send..."), 0, wxRIGHT, FromDIP(8));
  buttons->Add(new wxButton(this, IDC_VIEW, "&View..."), 0, wxRIGHT, FromDIP(8));
  buttons->Add(new wxButton(this, IDC_SAVE_AS, "Save &As..."), 0);

  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(description, 1, wxEXPAND);
  body->AddSpacer(FromDIP(12));
  body->Add(buttons, 0, wxALIGN_RIGHT);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(this, IDC_PAGE_ICON, wxBitmap(ConsoleIcon(32))), 0, wxALL, FromDIP(12));
  top->Add(body, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(12));
  SetSizer(top);

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveAs(); }, IDC_SAVE_AS);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnView(); }, IDC_VIEW);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); }, IDC_SEND);
}

ReportSources ConsoleReportSources(const ConsoleContext& context) {
  return {context.programDir, context.services, LoadConsoleString(IDS_SERVICE_KEY_NAME), context.host};
}

int CTSRPage::CreateTSRReport(const std::string& path) {
  wxBusyCursor busy;  // the two commands and the log copies block the page
  // The global qualifier calls the free report builder, not this member again.
  return ::CreateTSRReport(path, ConsoleReportSources(m_context));
}

void CTSRPage::ShowMessage(const std::string& text) {
  // The text is recorded even when boxes are switched off, so tests can read it.
  m_lastMessage = text;
  if (m_showMessages) {
    wxMessageBox(wxString::FromUTF8(text), "Ambrelix Kestavo", wxOK | wxICON_ERROR | wxSTAY_ON_TOP, this);
  }
}

void CTSRPage::OnSaveAs() {
  m_lastMessage.clear();
  // An exception while choosing or saving becomes an error report with the system's last error
  // text, and no message box is shown.
  try {
    std::string path = m_chooseSavePath(ReportSaveName(platform::LocalTimeNow()));
    if (path.empty()) return;
    uint32_t rc = 0;
    {
      wxBusyCursor busy;  // the two commands and the log copies block the page
      rc = SaveReportAs(path, ConsoleReportSources(m_context));
    }
    // A nonzero code becomes a message naming the path.
    if (rc != 0) ShowMessage(SaveFailureMessage(path, rc));
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), "TSRPage", "CTSRPage::OnBnClickedBtnSave", 92);
  }
}

void CTSRPage::OnView() {
  m_lastMessage.clear();
  (void)CreateTSRReport(m_strReportPath);
  std::string opener = platform::FindProgramOnPath("xdg-open");
  // With no viewer program on the path, the message tells the user where the report is.
  if (opener.empty()) {
    ShowMessage("The report cannot be shown: no viewer was found (xdg-open is not installed).\nThe report is in " +
                m_strReportPath);
    return;
  }
  int pid = 0;
  // The viewer is the desktop's program for text files; the console does not wait for it.
  const uint32_t rc = platform::SpawnDetached({opener, m_strReportPath}, {}, {}, &pid);
  // rc is a system error code, turned into text for the message.
  if (rc != 0) {
    ShowMessage("The report cannot be shown: " + opener + " could not be started (" + GetSystemErrorText(rc) +
                ").\nThe report is in " + m_strReportPath);
  }
}

void CTSRPage::OnSend() {
  (void)CreateTSRReport(m_strReportPath);
  (void)SendMailTSRReport(m_strReportPath, SupportMailAddress(m_context), report_texts::kMailRecipientName,
                          report_texts::kMailSubject);
}

int CTSRPage::SendMailTSRReport(const std::string& attachment, const std::string& address,
                                const std::string& display_name, const std::string& subject) {
  MailResult result;
  {
    // The console's windows stay disabled while the mail program has the message.
    wxWindowDisabler disabled;
    // The scope closes before the message box, so the windows are enabled again when it shows.
    wxBusyCursor busy;
    result = ::SendMailTSRReport(attachment, address, display_name, subject);
  }
  if (!result.message.empty()) {
    // An empty caption falls back to wx's default message box caption.
    wxMessageBox(wxString::FromUTF8(result.message),
                 result.caption.empty() ? wxString(wxMessageBoxCaptionStr) : wxString::FromUTF8(result.caption),
                 wxOK | wxICON_ERROR | wxSTAY_ON_TOP, this);
  }
  return result.sent;
}
