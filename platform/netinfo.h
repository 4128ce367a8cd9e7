// Network facts: dotted addresses, the services database, adapter masks and the kernel's
// neighbour (ARP) table (names and the resolver are in platform/host.h). IPv4 addresses are host-order integers.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A dotted IPv4 address; false (out unchanged) for anything else.
[[nodiscard]] bool ParseIPv4(const std::string& text, uint32_t* out);
// Whether the system's parser takes the text as an IPv6 address.
[[nodiscard]] bool IsIPv6Address(const std::string& text);
// The port of a service in the services database ("syslog", "udp"); `fallback` when none.
[[nodiscard]] uint16_t ServicePort(const char* service, const char* protocol, uint16_t fallback);
// The netmask of the first IPv4 address of the first adapter that is not a loopback;
// 0 or a Windows code (1168 when there is none), last error set.
[[nodiscard]] uint32_t FirstAdapterNetmask(uint32_t* out);
// Whether the kernel's neighbour table holds a complete entry for the address (the
// ARP probe): 0 when it does, 1168 when the address has no usable entry.
[[nodiscard]] uint32_t NeighbourReachable(uint32_t address);

}  // namespace platform
