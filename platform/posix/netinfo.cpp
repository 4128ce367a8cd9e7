/*
 * Small network queries: parsing dotted IPv4 text, checking IPv6 text, looking up a service port
 * with a fallback, finding the netmask of the first non-loopback IPv4 interface, and checking
 * whether a neighbour has a complete entry in the kernel ARP table. Results are Win32-style codes
 * and addresses are host-order 32-bit values.
 */
#include "platform/netinfo.h"

#include "platform/host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/dotted_quad.h"
#include "platform/errors.h"

namespace platform {

namespace {
constexpr unsigned kArpFlagComplete = 0x2;  // ATF_COM: the entry has a hardware address
}

// Text after an embedded NUL is ignored, and parts with leading zeros such as 010 are refused.
bool ParseIPv4(const std::string& text, uint32_t* out) {
  // Read up to the first NUL, as the C call it replaced did.
  return ParseDottedQuad(std::string_view(text.c_str()), out, LeadingZeros::Rejected);
}

bool IsIPv6Address(const std::string& text) {
  in6_addr addr{};
  return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

uint16_t ServicePort(const char* service, const char* protocol, uint16_t fallback) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(service, protocol, &entry, buffer, sizeof(buffer), &found) != 0 || found == nullptr) {
    return fallback;
  }
  // s_port holds the port in network order inside an int; the cast keeps the low 16 bits before
  // ntohs.
  return ntohs(static_cast<uint16_t>(found->s_port));
}

uint32_t FirstAdapterNetmask(uint32_t* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    uint32_t code = SocketErrnoToWin32(errno);
    SetLastError(code);
    return code;
  }
  // Stays kNotFound when there are only loopback or non-IPv4 interfaces.
  uint32_t result = winerr::kNotFound;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if ((it->ifa_flags & IFF_LOOPBACK) != 0) continue;
    *out = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
    result = winerr::kSuccess;
    break;
  }
  freeifaddrs(list);
  if (result != winerr::kSuccess) SetLastError(result);
  return result;
}

// A table that cannot be opened behaves like an empty one and gives kNotFound. The first three
// fields of each line are address, hardware type and flags, with the flags written as hex text
// that strtoul reads with base 16.
uint32_t NeighbourReachable(uint32_t address) {
  std::ifstream table("/proc/net/arp");
  std::string line;
  std::getline(table, line);  // column titles
  const std::string wanted = IPv4ToText(address);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string ip, hw_type, flags;
    // The match is on text, so the address must appear exactly as IPv4ToText writes it, with no
    // leading zeros.
    if (!(fields >> ip >> hw_type >> flags) || ip != wanted) continue;
    unsigned long value = std::strtoul(flags.c_str(), nullptr, 16);
    if ((value & kArpFlagComplete) != 0) return winerr::kSuccess;
  }
  return winerr::kNotFound;
}

}  // namespace platform
