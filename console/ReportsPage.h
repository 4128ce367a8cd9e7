// The Reports page: the troubleshooting report is saved, viewed or mailed from here; the
// crash dialog mails its archive through the same Send.
#pragma once

#include <functional>
#include <string>

#include <wx/panel.h>

#include "console/ConsoleContext.h"
#include "console/report/TSRReport.h"

class CTSRPage : public wxPanel {
 public:
  enum { IDC_SAVE_AS = 1000, IDC_SEND = 1001, IDC_DESCRIPTION = 1003, IDC_VIEW = 1004, IDC_PAGE_ICON = 1013 };

  CTSRPage(wxWindow* parent, const ConsoleContext& context);

  // Builds the report into `path`; 0 when the build failed (error report made).
  int CreateTSRReport(const std::string& path);
  // Hands one mail with the attachment to the mail program, showing the mail system's
  // messages; 1 when the mail program took it.
  int SendMailTSRReport(const std::string& attachment, const std::string& address, const std::string& display_name,
                        const std::string& subject);

  // Asks where to save: given the proposed name, returns the chosen path or "" for
  // cancel. The file dialog by default; tests put their answer here.
  std::function<std::string(const std::string& proposed_name)> m_chooseSavePath;

  // The last message the page showed (empty when none), for tests and logs.
  [[nodiscard]] const std::string& LastMessage() const { return m_lastMessage; }
  // Message boxes block; tests switch them off and read LastMessage instead.
  void SetShowMessages(bool show) { m_showMessages = show; }

 private:
  void ShowMessage(const std::string& text);
  void OnSaveAs();
  void OnView();
  void OnSend();

  const ConsoleContext& m_context;
  std::string m_strReportPath;  // the report in the temporary folder (View, Send)
  std::string m_lastMessage;
  bool m_showMessages = true;
};

// The file-save dialog of the report and the crash archive: proposes `proposed_name`, offers
// `filter` (MFC style: "Text|*.txt|All|*.*|"), asks before overwriting, and adds
// `extension` to a bare name chosen under the first filter. "" when cancelled.
[[nodiscard]] std::string ChooseSaveFile(wxWindow* parent, const wxString& title, const std::string& proposed_name,
                                         const std::string& filter, const std::string& extension);

// Where the report's facts come from, as the Reports page and the crash dialog use them.
[[nodiscard]] ReportSources ConsoleReportSources(const ConsoleContext& context);

// The report page's mail address for the support team (registry setting or built in).
[[nodiscard]] std::string SupportMailAddress(const ConsoleContext& context);
