// The host firewall's list of open UDP ports, each entry keyed by its port and carrying a
// name. On Linux: nftables, a table "inet kestavo" with one accepting rule per port whose
// comment is the entry's name, driven through libnftables' JSON input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Firewall {
 public:
  virtual ~Firewall() = default;
  Firewall() = default;
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Each returns 0 or a Windows code (5 when the caller may not change the firewall).
  // `*open` is true when the port has an entry; unchanged on failure.
  [[nodiscard]] virtual uint32_t IsPortOpen(int32_t port, bool* open) = 0;
  // Adds an entry for the port with the given name (a second entry when one exists).
  [[nodiscard]] virtual uint32_t OpenPort(int32_t port, const std::string& name) = 0;
  // Removes every entry of the port; 1168 when it has none.
  [[nodiscard]] virtual uint32_t ClosePort(int32_t port) = 0;
};

// The firewall of this host (of the caller's network namespace). Null with the last
// error set when it cannot be reached (5 without the right to read it).
[[nodiscard]] std::unique_ptr<Firewall> MakeSystemFirewall();

}  // namespace platform
