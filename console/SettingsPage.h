// The Settings page: the agent's configuration, validated and saved on Apply, the
// firewall opened for its port and the agent restarted. The rules are in
// logic/SettingsLogic.h; this class binds them to the controls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "config/KestavoConfig.h"
#include "console/ConsoleContext.h"
#include "console/logic/FirewallHelper.h"
#include "console/logic/SettingsLogic.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxTextCtrl;

namespace platform {
class ServiceControl;
}  // namespace platform

class CKestavoAppletDlg : public wxPanel {
 public:
  // Control identifiers.
  enum {
    IDC_APPLIANCE_IP = 1031,
    IDC_PORT = 1002,
    IDC_SECRET = 1001,
    IDC_SHOW_SECRET = 1023,
    IDC_BIND_IP = 1503,
    IDC_TIMEOUT = 1003,
    IDC_RETRIES = 1004,
    IDC_VERBOSE = 1024,
    IDC_APPLY = 1,
    IDC_PAGE_ICON = 1025,
  };
  // The clear-text twin of the secret edit, shown while "Show Secret" is checked.
  static constexpr int kSecretClearId = 11001;

  CKestavoAppletDlg(wxWindow* parent, const ConsoleContext& context);

  // The controls from the page's store (once, when the sheet first shows the page).
  void InitValues();
  // The controls' values as the logic takes them.
  [[nodiscard]] SettingsForm SaveValues() const;
  // Apply: validate, save, restart the agent. False when validation stopped it.
  bool Apply();

  [[nodiscard]] const CFirewallHelper& Firewall() const { return m_firewall; }
  // The last message Apply showed (empty when none), and all of the last Apply's, for
  // tests and logs.
  [[nodiscard]] const wxString& LastMessage() const { return m_lastMessage; }
  [[nodiscard]] const std::vector<wxString>& Messages() const { return m_messages; }
  // Message boxes block; tests switch them off and read LastMessage instead.
  void SetShowMessages(bool show) { m_showMessages = show; }

  // Asks a yes-or-no question (whether to start a stopped service); true for yes. A message
  // box by default; tests put their answer here.
  std::function<bool(const std::string& question)> m_askYesNo;

 private:
  void BuildControls();
  void OnApply(wxCommandEvent& event);
  void OnShowSecret(wxCommandEvent& event);
  void OnVerbose(wxCommandEvent& event);
  void ShowMessage(const wxString& text, const wxString& caption, long icon);
  // After a save: the agent's "-restart" run and its messages, or for a stopped service
  // the user's choice to start it.
  void RestartAgent(platform::ServiceControl& services);

  const ConsoleContext& m_context;
  wxTextCtrl* m_secret = nullptr;       // 1001, masked
  wxTextCtrl* m_secretClear = nullptr;  // the same text in clear
  wxTextCtrl* m_port = nullptr;         // 1002
  wxChoice* m_timeout = nullptr;        // 1003
  wxChoice* m_retries = nullptr;        // 1004
  int32_t m_timeoutValue = -1;
  int32_t m_retriesValue = -1;
  int m_verboseValue = 0;
  wxCheckBox* m_showSecret = nullptr;   // 1023
  wxCheckBox* m_verbose = nullptr;      // 1024
  CFirewallHelper m_firewall;
  int32_t m_portValue = 0;
  wxTextCtrl* m_applianceIp = nullptr;  // 1031
  wxTextCtrl* m_bindIp = nullptr;       // 1503
  KestavoConfigXML m_store;             // the page's own copy of the configuration
  bool m_initialised = false;
  bool m_showMessages = true;
  wxString m_lastMessage;
  std::vector<wxString> m_messages;
};
