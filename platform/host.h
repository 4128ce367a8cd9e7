// Host information: the host name, the resolver, the computer name and the adapters'
// IPv4 addresses. Addresses are host-order integers (192.168.0.1 is 0xC0A80001).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  HostInfo() = default;
  HostInfo(const HostInfo&) = delete;
  HostInfo& operator=(const HostInfo&) = delete;

  // Each returns 0 or a Windows code and sets the last error on failure; on failure the
  // output is unchanged.
  // The host name (gethostname, at most 255 bytes).
  [[nodiscard]] virtual uint32_t GetHostName(std::string* out) = 0;
  // The IPv4 addresses `name` resolves to, in the resolver's order (duplicates kept).
  // Failures are Windows Sockets resolver codes (11001 host not found, ...).
  [[nodiscard]] virtual uint32_t ResolveIPv4(const std::string& name, std::vector<uint32_t>* out) = 0;
  // The computer name: the host name, cut to 255 characters.
  [[nodiscard]] virtual uint32_t GetComputerName(std::string* out) = 0;
  // The IPv4 addresses of every adapter, in adapter order, loopback included.
  [[nodiscard]] virtual uint32_t GetAdapterIPv4Addresses(std::vector<uint32_t>* out) = 0;
};

// The host this program runs on.
[[nodiscard]] std::unique_ptr<HostInfo> MakeSystemHostInfo();

// Dotted text of a host-order IPv4 address ("10.0.0.5").
[[nodiscard]] std::string IPv4ToText(uint32_t address);

// The first IPv4 address `name` resolves to; 0 or a resolver code (11001 when the name
// has no IPv4 address), `out` unchanged on failure.
[[nodiscard]] uint32_t ResolveFirstIPv4(HostInfo& host, const std::string& name, uint32_t* out);

}  // namespace platform
