/*
 * Builds the Settings page's controls and moves values between them, the page's configuration
 * store and the settings logic. InitValues fills the controls once from the store. Apply reads
 * them back through SaveValues, validates them, saves through the logic along with the firewall
 * helper, and restarts the agent unless the save failed. The secret lives in two edits, one masked
 * and one clear, kept in step so Show Secret only swaps which one is visible. Every message goes
 * through ShowMessage, which records it and shows a box only while messages are on.
 */
#include "console/SettingsPage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include <algorithm>

#include "console/ConsoleIcon.h"
#include "console/logic/AgentRestart.h"
#include "console/report/SavedFile.h"
#include "platform/host.h"

namespace {

// Converts each text from ChoiceTexts to a wx string, keeping the order it returns them in.
wxArrayString ChoiceStrings(const int* values, size_t count) {
  wxArrayString strings;
  for (const std::string& text : ChoiceTexts(values, count)) strings.push_back(wxString::FromUTF8(text));
  return strings;
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

}  // namespace

CKestavoAppletDlg::CKestavoAppletDlg(wxWindow* parent, const ConsoleContext& context)
    : wxPanel(parent, wxID_ANY), m_context(context), m_store(context.ConfigPath()) {
  SetName("Settings");
  // By default the question is asked in a Yes/No message box; tests replace this function.
  m_askYesNo = [this](const std::string& question) {
    return wxMessageBox(wxString::FromUTF8(question), kRestartFailureCaption, wxYES_NO | wxICON_QUESTION, this) ==
           wxYES;
  };
  (void)m_firewall.InitFirewall(context.makeFirewall);
  BuildControls();
}

void CKestavoAppletDlg::BuildControls() {
  // Wide enough for the longest secret masked: 16 of the entry's dots, with its padding.
  const int maskedSecret = GetTextExtent(wxString(wxUniChar(0x25CF), kLongestSecret)).GetWidth() + FromDIP(32);
  const int editWidth = std::max(FromDIP(180), maskedSecret);
  // Three columns hold the label, the control and a note; only the note column grows.
  auto* grid = new wxFlexGridSizer(3, FromDIP(8), FromDIP(10));
  grid->AddGrowableCol(2);
  // Each call fills the next cell, so each row must add exactly three items; AddSpacer(0) fills an
  // empty note cell.
  auto label = [&](const char* text) {
    grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
  };

  label("Appliance IP");
  m_applianceIp = new wxTextCtrl(this, IDC_APPLIANCE_IP, "", wxDefaultPosition, wxSize(editWidth, -1));
  grid->Add(m_applianceIp, 0, wxEXPAND);
  grid->AddSpacer(0);

  label("Appliance Port:");
  // The validator only stops non-digits; the 1-65535 range is left to ValidateForm.
  m_port = new wxTextCtrl(this, IDC_PORT, "", wxDefaultPosition, wxSize(editWidth, -1), 0,
                          wxTextValidator(wxFILTER_DIGITS));
  grid->Add(m_port, 0, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "(1 - 65535)"), 0, wxALIGN_CENTER_VERTICAL);

  label("Shared Secret:");
  // The masked edit and its clear twin share one cell; "Show Secret" shows one of them.
  auto* secretCell = new wxBoxSizer(wxHORIZONTAL);
  m_secret = new wxTextCtrl(this, IDC_SECRET, "", wxDefaultPosition, wxSize(editWidth, -1), wxTE_PASSWORD);
  m_secretClear = new wxTextCtrl(this, kSecretClearId, "", wxDefaultPosition, wxSize(editWidth, -1));
  // The clear edit starts hidden, matching the unchecked Show Secret box.
  m_secretClear->Hide();
  secretCell->Add(m_secret, 1, wxEXPAND);
  secretCell->Add(m_secretClear, 1, wxEXPAND);
  grid->Add(secretCell, 0, wxEXPAND);
  m_showSecret = new wxCheckBox(this, IDC_SHOW_SECRET, "Show Secret");
  grid->Add(m_showSecret, 0, wxALIGN_CENTER_VERTICAL);

  label("Bind IP");
  m_bindIp = new wxTextCtrl(this, IDC_BIND_IP, "", wxDefaultPosition, wxSize(editWidth, -1));
  grid->Add(m_bindIp, 0, wxEXPAND);
  grid->AddSpacer(0);

  label("Timeout:");
  m_timeout = new wxChoice(this, IDC_TIMEOUT, wxDefaultPosition, wxDefaultSize,
                           ChoiceStrings(kTimeoutChoices.data(), kTimeoutChoices.size()));
  auto* timeoutCell = new wxBoxSizer(wxHORIZONTAL);
  timeoutCell->Add(m_timeout, 0, wxALIGN_CENTER_VERTICAL);
  timeoutCell->Add(new wxStaticText(this, wxID_ANY, "Seconds"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(8));
  grid->Add(timeoutCell, 0);
  grid->AddSpacer(0);

  label("Retries:");
  m_retries = new wxChoice(this, IDC_RETRIES, wxDefaultPosition, wxDefaultSize,
                           ChoiceStrings(kRetryChoices.data(), kRetryChoices.size()));
  grid->Add(m_retries, 0);
  grid->AddSpacer(0);

  m_verbose = new wxCheckBox(this, IDC_VERBOSE, " Enable Verbose Log");
  auto* apply = new wxButton(this, IDC_APPLY, "Apply");
  apply->SetDefault();

  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(grid, 0, wxEXPAND);
  body->AddSpacer(FromDIP(12));
  body->Add(m_verbose, 0);
  body->AddStretchSpacer();
  body->Add(apply, 0, wxALIGN_RIGHT);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(this, IDC_PAGE_ICON, wxBitmap(ConsoleIcon(32))), 0, wxALL, FromDIP(12));
  top->Add(body, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(12));
  SetSizer(top);

  Bind(wxEVT_BUTTON, &CKestavoAppletDlg::OnApply, this, IDC_APPLY);
  Bind(wxEVT_CHECKBOX, &CKestavoAppletDlg::OnShowSecret, this, IDC_SHOW_SECRET);
  Bind(wxEVT_CHECKBOX, &CKestavoAppletDlg::OnVerbose, this, IDC_VERBOSE);
  // Whichever secret edit is hidden follows the one being typed into.
  m_secret->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    // ChangeValue sends no wxEVT_TEXT, so the two handlers don't set each other off, and only the
    // visible edit drives the copy.
    if (m_secret->IsShown()) m_secretClear->ChangeValue(m_secret->GetValue());
  });
  m_secretClear->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
    if (m_secretClear->IsShown()) m_secret->ChangeValue(m_secretClear->GetValue());
  });
}

void CKestavoAppletDlg::InitValues() {
  // Later calls return at once, so switching back to the page does not overwrite the user's edits.
  if (m_initialised) return;
  m_initialised = true;
  const SettingsForm form = InitialForm(m_store, *m_context.host);
  m_applianceIp->ChangeValue(wxString::FromUTF8(form.ip));
  // m_portValue is taken from the store and later passed by pointer to ValidateForm and SaveForm.
  m_portValue = m_store.m_Port;
  m_port->ChangeValue(wxString::FromUTF8(form.port));
  m_secret->ChangeValue(wxString::FromUTF8(form.secret));
  // Both secret edits are filled, so they agree before any typing.
  m_secretClear->ChangeValue(wxString::FromUTF8(form.secret));
  m_timeoutValue = m_store.m_Timeout;
  m_retriesValue = m_store.m_Retries;
  m_verboseValue = form.verbose ? 1 : 0;
  m_bindIp->ChangeValue(wxString::FromUTF8(form.bindIp));
  m_retries->SetSelection(form.retriesIndex);
  m_timeout->SetSelection(form.timeoutIndex);
  m_verbose->SetValue(m_verboseValue != 0);
}

SettingsForm CKestavoAppletDlg::SaveValues() const {
  SettingsForm form;
  form.ip = Utf8(m_applianceIp->GetValue());
  form.port = Utf8(m_port->GetValue());
  // Reading the masked edit is enough, since the text handlers keep it equal to the clear one.
  form.secret = Utf8(m_secret->GetValue());
  form.bindIp = Utf8(m_bindIp->GetValue());
  form.timeoutIndex = m_timeout->GetSelection();
  form.retriesIndex = m_retries->GetSelection();
  // Verbose comes from m_verboseValue, which OnVerbose updates, not from the checkbox itself.
  form.verbose = m_verboseValue != 0;
  return form;
}

void CKestavoAppletDlg::ShowMessage(const wxString& text, const wxString& caption, long icon) {
  m_lastMessage = text;
  m_messages.push_back(text);
  if (m_showMessages) wxMessageBox(text, caption, wxOK | icon, this);
}

bool CKestavoAppletDlg::Apply() {
  // Clearing first leaves LastMessage and Messages holding only this Apply's output.
  m_lastMessage.clear();
  m_messages.clear();
  const SettingsForm form = SaveValues();
  // An empty problem text means the form passed.
  const std::string problem = ValidateForm(form, &m_portValue);
  if (!problem.empty()) {
    ShowMessage(wxString::FromUTF8(problem), kValidationCaption, wxICON_ERROR);
    return false;
  }
  const SaveOutcome saved = SaveForm(form, CurrentConfig(), m_firewall, &m_portValue, m_context.ConfigPath());
  // A firewall warning is shown, but the save still goes on.
  if (!saved.firewallWarning.empty()) {
    ShowMessage(wxString::FromUTF8(saved.firewallWarning), kValidationCaption, wxICON_WARNING);
  }
  if (saved.saveError != 0) {
    // The agent would start with the old file: nothing to restart for.
    ShowMessage(wxString::FromUTF8(SaveFailureMessage(m_context.ConfigPath(), saved.saveError)), kValidationCaption,
                wxICON_ERROR);
    // Validation passed, so true is returned even though the save failed.
    return true;
  }
  // With no service control there is no restart.
  if (m_context.services != nullptr) RestartAgent(*m_context.services);
  return true;
}

void CKestavoAppletDlg::RestartAgent(platform::ServiceControl& services) {
  const std::string executable = AgentExecutable(services);
  RestartOutcome outcome;
  // An empty executable path counts as the agent not being installed.
  if (executable.empty()) {
    outcome = NotInstalled();
  } else if (AgentServiceStopped(services)) {
    // A stopped service is started only when the user answers yes; a no leaves it stopped.
    outcome = m_askYesNo(kStartStoppedServiceQuestion) ? StartStoppedAgent(services) : LeftStopped();
  } else {
    // The busy cursor lasts only while the restart runs.
    wxBusyCursor busy;  // the agent waits for its service to stop and start again
    outcome = RunAgentRestart(executable);
  }
  // Only outcomes marked as shown give a message; the icon depends on whether it failed.
  if (outcome.shown) {
    ShowMessage(wxString::FromUTF8(outcome.message), kRestartFailureCaption,
                outcome.failed ? wxICON_ERROR : wxICON_INFORMATION);
  }
}

void CKestavoAppletDlg::OnApply(wxCommandEvent&) { Apply(); }

void CKestavoAppletDlg::OnShowSecret(wxCommandEvent&) {
  const wxCheckBoxState state = m_showSecret->Get3StateValue();
  // The undetermined state changes nothing.
  if (state == wxCHK_UNDETERMINED) return;
  const bool clear = state == wxCHK_CHECKED;
  // Checking moves the text from the masked edit to the clear one; unchecking moves it back.
  wxTextCtrl* from = clear ? m_secret : m_secretClear;
  wxTextCtrl* to = clear ? m_secretClear : m_secret;
  to->ChangeValue(from->GetValue());
  // The caret position moves with the text, so typing goes on where it was.
  to->SetInsertionPoint(from->GetInsertionPoint());
  from->Hide();
  to->Show();
  // Focus moves only when the hidden edit had it.
  if (from->HasFocus()) to->SetFocus();
  // Layout is needed because the two edits share one cell and the visible one changed.
  Layout();
}

void CKestavoAppletDlg::OnVerbose(wxCommandEvent&) { m_verboseValue = m_verbose->GetValue() ? 1 : 0; }
