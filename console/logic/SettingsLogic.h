// The Settings page without its window: what the controls start with, the validation in
// its order with its messages, and what Apply changes (configuration, firewall).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/KestavoConfig.h"
#include "console/logic/FirewallHelper.h"

namespace platform {
class HostInfo;
}  // namespace platform

// What the page's controls hold.
struct SettingsForm {
  std::string ip;       // 1031 "Appliance IP"
  std::string port;     // 1002 "Appliance Port:"
  std::string secret;   // 1001 "Shared Secret:"
  std::string bindIp;   // 1503 "Bind IP"
  int timeoutIndex = -1;  // selection of 1003 "Timeout:"; -1 none
  int retriesIndex = -1;  // selection of 1004 "Retries:"; -1 none
  bool verbose = false;   // 1024 " Enable Verbose Log"
};

// The list entries, in order.
inline constexpr std::array<int, 6> kTimeoutChoices = {5, 6, 7, 8, 9, 10};
inline constexpr std::array<int, 8> kRetryChoices = {3, 4, 5, 6, 7, 8, 9, 10};
// The entries' texts ("%d").
[[nodiscard]] std::vector<std::string> ChoiceTexts(const int* values, size_t count);

// The selection for a stored value: its entry; "5" for -1 (not loaded); otherwise "10"
// for the time-out and "3" for the retries.
[[nodiscard]] int TimeoutIndexFor(int32_t value);
[[nodiscard]] int RetriesIndexFor(int32_t value);

// A secret this long or longer is not shown (the field stays empty).
constexpr size_t kLongestShownSecret = 17;
// The longest secret Apply takes: 16 hexadecimal digits (8 bytes).
constexpr size_t kLongestSecret = 16;

// The controls' first values from the page's own store. A bind address "0.0.0.0" is
// replaced, in `store` too, by the host's chosen local address (empty when none).
[[nodiscard]] SettingsForm InitialForm(CKestavoConfigBase& store, platform::HostInfo& host);

// Validation messages, in the order they are tested (caption "Kestavo", error icon).
inline constexpr const char* kMsgMissingFields = "\nPlease input Appliance Ip, port and bind Ip.";
inline constexpr const char* kMsgBadApplianceIp = "\nPlease input valid appliance ip.";
inline constexpr const char* kMsgBadBindIp = "\nPlease input valid bind ip.";
inline constexpr const char* kMsgBadPort = "\nPlease input valid port.";
inline constexpr const char* kMsgBadSecret =
    "Incorrect Encryption key entered.\nPlease enter an even number of digits and use(0-9,a-f, A-F) only!";
inline constexpr const char* kValidationCaption = "Kestavo";

// The number in a port text: its leading digits, 0 when there are none (saturating).
[[nodiscard]] int32_t PortNumber(const std::string& text);
// An IPv6 address when the text holds a colon, else an IPv4 address.
[[nodiscard]] bool IsValidAddress(const std::string& text);
// Empty when the form may be saved, else the first failing test's message. `*port`
// receives the converted port once the port test is reached.
[[nodiscard]] std::string ValidateForm(const SettingsForm& form, int32_t* port);

// What Apply's save has to tell the user.
struct SaveOutcome {
  uint32_t saveError = 0;       // the configuration file's save: 0 or a Windows code
  std::string firewallWarning;  // another table still drops the port (DroppingChainsWarning)
};

// Apply's save: the form into `current` (the process-wide configuration), the firewall
// entry of the port refreshed, then a new store on `configPath` saves it.
[[nodiscard]] SaveOutcome SaveForm(const SettingsForm& form, CKestavoConfigBase& current, CFirewallHelper& firewall, int32_t* pagePort,
              const std::string& configPath);
