// Keeps the host firewall open for the agent's UDP port: the open-port entries of the
// firewall (platform/firewall.h), with results in the firewall's own result codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/firewall.h"

// Result codes of the firewall helper.
constexpr uint32_t kFirewallGenericFailure = 0x80004005;  // no firewall to work on
constexpr uint32_t kFirewallOutOfMemory = 0x8007000E;     // a name that cannot be made
// A Windows code from the firewall as a result code (0 stays 0).
[[nodiscard]] uint32_t FirewallResultFromCode(uint32_t code);

class CFirewallHelper {
 public:
  using Factory = std::function<std::unique_ptr<platform::Firewall>()>;

  // Obtains the firewall (the "profile") the other operations work on. Returns the result
  // and records it; failure leaves the helper without one.
  uint32_t InitFirewall(const Factory& makeFirewall);
  // Flag true when the port has an enabled entry.
  uint32_t IsPortEnabled(platform::Firewall* profile, int32_t port, bool* enabled);
  // Adds an entry named `name` unless the port already has one.
  uint32_t AddPort(platform::Firewall* profile, int32_t port, const std::string& name);
  // Removes the port's entry when it has one.
  uint32_t RemovePort(platform::Firewall* profile, int32_t port);

  [[nodiscard]] platform::Firewall* Profile() const { return m_profile.get(); }
  [[nodiscard]] uint32_t LastResult() const { return m_lastResult; }
  void SetLastResult(uint32_t result) { m_lastResult = result; }
  // The last diagnostic line; kept for debugging only, never shown or logged.
  [[nodiscard]] const std::string& LastTrace() const { return m_lastTrace; }

 private:
  void FirewallTrace(const char* format, long value);

  uint32_t m_lastResult = 0;
  std::unique_ptr<platform::Firewall> m_profile;
  std::string m_lastTrace;
};

// Empty when nothing else drops UDP to `port` (or it cannot be told); otherwise a message
// naming each chain that still drops it and the command that would open the port there.
[[nodiscard]] std::string DroppingChainsWarning(platform::Firewall& firewall, int32_t port);

// The port could not be opened: the manager, the port and the reason (`result` is the
// helper's result code).
[[nodiscard]] std::string PortNotOpenedWarning(const platform::Firewall& firewall, int32_t port, uint32_t result);

// The entry name of the agent's port: "Ambrelix Kestavo UDP <port>".
[[nodiscard]] std::string FirewallEntryName(int32_t port);
