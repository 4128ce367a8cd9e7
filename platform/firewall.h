// The host firewall's list of open UDP ports, each entry keyed by its port and carrying a
// name. On Linux the tool that manages the host keeps the port: firewalld when it runs
// (`firewall-cmd --permanent --add-port=P/udp`, then a reload), else ufw when it is active
// (`ufw allow P/udp`), else nftables: a table "inet kestavo" with one accepting rule per
// port whose comment is the entry's name, driven through libnftables' JSON input and
// written after each change to the rules file that is loaded again at boot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A base chain of another table on the input hook whose policy drops: a datagram it does
// not accept itself is dropped there, whatever the port's own entry says.
struct DroppingChain {
  std::string family;  // "ip", "ip6", "inet"
  std::string table;
  std::string chain;
};

class Firewall {
 public:
  virtual ~Firewall() = default;
  Firewall() = default;
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Each returns 0 or a Windows code (5 when the caller may not change the firewall).
  // `*open` is true when the port has an entry; unchanged on failure.
  [[nodiscard]] virtual uint32_t IsPortOpen(int32_t port, bool* open) = 0;
  // Adds an entry for the port with the given name (nftables: a second entry when one
  // exists; the managers keep one).
  [[nodiscard]] virtual uint32_t OpenPort(int32_t port, const std::string& name) = 0;
  // Removes the port's entry, the one OpenPort makes and nothing else; 1168 when it has none.
  [[nodiscard]] virtual uint32_t ClosePort(int32_t port) = 0;
  // Who keeps the entries: "firewalld", "ufw" or "nftables".
  [[nodiscard]] virtual std::string Manager() const = 0;
  // Input chains of other tables (not the manager's own) whose policy drops and which have
  // no rule of their own accepting UDP to `port`. 0 or a Windows code.
  [[nodiscard]] virtual uint32_t FindDroppingChains(int32_t port, std::vector<DroppingChain>* chains) = 0;
};

// The firewall of this host (of the caller's network namespace), in the tool that manages
// it. Null with the last error set when it cannot be reached (5 without the right to read it).
[[nodiscard]] std::unique_ptr<Firewall> MakeSystemFirewall();

// The nftables rules file: $KESTAVO_FIREWALL_RULES, else /etc/kestavo/firewall.json. It
// holds the whole "inet kestavo" table in nft's JSON form; `nft -j -f FILE` loads it again.
[[nodiscard]] std::string FirewallRulesPath();

// The command that would let UDP to `port` through that chain (for the administrator to
// run; never run here).
[[nodiscard]] std::string OpenPortCommand(const DroppingChain& chain, int32_t port);

}  // namespace platform
