/*
 * Moves the Settings page's values between the stored configuration and the form. InitialForm
 * fills a SettingsForm from the store. ValidateForm runs its tests in a fixed order and returns
 * the first failing message, along with the converted port. SaveForm writes the form into the
 * shared configuration, refreshes the port's firewall entry and saves through a new store.
 * SaveForm checks only the two list indices and takes the texts as they are.
 */
#include "console/logic/SettingsLogic.h"

#include <climits>
#include <cstdio>

#include "platform/host.h"
#include "platform/netinfo.h"

namespace {

// Returns the position of value in choices; a value not in the list is replaced by fallback and
// searched again, e.g. a time-out of 12 looks for 10 and gives index 5.
template <size_t N>
int IndexOf(const std::array<int, N>& choices, int32_t value, int fallback) {
  for (size_t i = 0; i < N; ++i) {
    if (choices[i] == value) return static_cast<int>(i);
  }
  return IndexOf(choices, fallback, 0);
}

// Hexadecimal digits only, an even count of 2 to 16.
bool IsValidSecret(const std::string& secret) {
  // "0a1B" passes with four hexadecimal digits, "abc" fails on its odd length, and 18 digits fail
  // on kLongestSecret.
  if (secret.empty() || secret.size() > kLongestSecret || secret.size() % 2 != 0) return false;
  for (char c : secret) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ChoiceTexts(const int* values, size_t count) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; ++i) texts.push_back(std::to_string(values[i]));
  return texts;
}

// -1 becomes 5, the time-outs' entry 0 and the retries' entry 2; an unlisted value falls back to
// 10 (index 5) or to 3 (index 0).
int TimeoutIndexFor(int32_t value) { return IndexOf(kTimeoutChoices, value == -1 ? 5 : value, 10); }
int RetriesIndexFor(int32_t value) { return IndexOf(kRetryChoices, value == -1 ? 5 : value, 3); }

SettingsForm InitialForm(CKestavoConfigBase& store, platform::HostInfo& host) {
  SettingsForm form;
  form.ip = store.m_IP;
  // A port of -1 leaves the text empty, which ValidateForm then reports as missing fields.
  if (store.m_Port != -1) form.port = std::to_string(store.m_Port);
  // Secrets of up to 17 characters are shown; 18 or more leave the field empty.
  if (store.m_SecKey.size() <= kLongestShownSecret) form.secret = store.m_SecKey;
  form.timeoutIndex = TimeoutIndexFor(store.m_Timeout);
  form.retriesIndex = RetriesIndexFor(store.m_Retries);
  form.verbose = store.m_bVerbose;
  if (store.m_BindIP == "0.0.0.0") {
    std::string chosen;
    (void)GetLocalIPAddress(host, chosen);  // stays empty when nothing is usable
    store.m_BindIP = chosen;
  }
  form.bindIp = store.m_BindIP;
  return form;
}

int32_t PortNumber(const std::string& text) {
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stops at the first non-digit, so "80x" gives 80 and "x80" gives 0; past INT32_MAX it returns
    // INT32_MAX, which the 1 to 65535 test rejects.
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

bool IsValidAddress(const std::string& text) {
  if (text.find(':') != std::string::npos) return platform::IsIPv6Address(text);
  uint32_t address = 0;
  return platform::ParseIPv4(text, &address);
}

std::string ValidateForm(const SettingsForm& form, int32_t* port) {
  if (form.ip.empty() || form.port.empty() || form.bindIp.empty()) return kMsgMissingFields;
  if (!IsValidAddress(form.ip)) return kMsgBadApplianceIp;
  if (!IsValidAddress(form.bindIp)) return kMsgBadBindIp;
  *port = PortNumber(form.port);
  if (*port < 1 || *port > 65535) return kMsgBadPort;
  if (!IsValidSecret(form.secret)) return kMsgBadSecret;
  return {};
}

SaveOutcome SaveForm(const SettingsForm& form, CKestavoConfigBase& current, CFirewallHelper& firewall, int32_t* pagePort,
              const std::string& configPath) {
  current.m_IP = form.ip;
  platform::Firewall* profile = firewall.Profile();
  // The port's entry is removed and made again under the agent's name; an entry of a
  // previous port stays.
  if (profile != nullptr) {
    (void)firewall.RemovePort(profile, *pagePort);
  } else {
    firewall.SetLastResult(kFirewallGenericFailure);
  }
  SaveOutcome outcome;
  *pagePort = PortNumber(form.port);
  current.m_Port = *pagePort;
  // A port text without leading digits gives 0, and no firewall entry is added.
  if (*pagePort != 0) {
    if (profile != nullptr) {
      const uint32_t added = firewall.AddPort(profile, *pagePort, FirewallEntryName(*pagePort));
      // A nonzero AddPort result gives the not-opened warning; on success the profile is asked
      // whether other chains still drop the port.
      outcome.firewallWarning = added != 0 ? PortNotOpenedWarning(*profile, *pagePort, added)
                                           : DroppingChainsWarning(*profile, *pagePort);
    } else {
      firewall.SetLastResult(kFirewallGenericFailure);
    }
  }
  current.m_SecKey = form.secret;
  current.m_BindIP = form.bindIp;
  // An index of -1 (no selection) or beyond the list keeps the value already in current.
  if (form.retriesIndex >= 0 && form.retriesIndex < static_cast<int>(kRetryChoices.size())) {
    current.m_Retries = kRetryChoices[form.retriesIndex];
  }
  if (form.timeoutIndex >= 0 && form.timeoutIndex < static_cast<int>(kTimeoutChoices.size())) {
    current.m_Timeout = kTimeoutChoices[form.timeoutIndex];
  }
  current.m_bVerbose = form.verbose;
  KestavoConfigXML store(configPath);
  (void)store.Save();
  // The outcome reads the store's LastSaveError rather than Save's return value; 0 means the file
  // was saved.
  outcome.saveError = store.LastSaveError();
  return outcome;
}
