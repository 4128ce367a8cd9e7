/*
 * Provides the host's name and its IPv4 addresses, found either by name lookup or from the network
 * interfaces, through a HostInfo implementation that MakeSystemHostInfo builds. It also has
 * helpers that format an address as dotted text and that take the first resolved address. Each
 * call returns a Win32-style code, and failures from system calls are also recorded as the last
 * error. Addresses travel as host-order 32-bit values, so the first dotted part is the most
 * significant byte. GetComputerName is built on GetHostName, and ResolveFirstIPv4 works through
 * whatever HostInfo it is handed.
 */
#include "platform/host.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/errors.h"

namespace platform {
namespace {

constexpr size_t kHostNameBuffer = 256;  // bytes, as the resolver's callers size it
constexpr size_t kMaxComputerName = 255;  // characters

class SystemHostInfo final : public HostInfo {
 public:
  uint32_t GetHostName(std::string* out) override {
    char name[kHostNameBuffer] = {};
    // The buffer is zeroed and gethostname is given one byte less than its size, so the last byte
    // stays NUL even if a long name is cut off without a terminator.
    if (gethostname(name, sizeof(name) - 1) != 0) {
      uint32_t code = SocketErrnoToWin32(errno);
      SetLastError(code);
      return code;
    }
    *out = name;
    return winerr::kSuccess;
  }

  uint32_t ResolveIPv4(const std::string& name, std::vector<uint32_t>* out) override {
    // One socket type, so each address comes once (without it glibc lists every address
    // once per socket type).
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      uint32_t code = ResolverErrorToWin32(rc);
      SetLastError(code);
      return code;
    }
    std::vector<uint32_t> addresses;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
      // AF_UNSPEC in the hints lets IPv6 results come back too; only IPv4 entries with a full
      // sockaddr_in are kept, so a name that has only IPv6 addresses gives success with an empty
      // list.
      if (ai->ai_family != AF_INET || ai->ai_addr == nullptr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
      addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr));
    }
    freeaddrinfo(list);
    *out = std::move(addresses);
    return winerr::kSuccess;
  }

  uint32_t GetComputerName(std::string* out) override {
    std::string name;
    uint32_t rc = GetHostName(&name);
    if (rc != winerr::kSuccess) return rc;
    // A name longer than 255 characters is cut to exactly 255; shorter names pass through
    // unchanged.
    if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
    *out = std::move(name);
    return winerr::kSuccess;
  }

  uint32_t GetAdapterIPv4Addresses(std::vector<uint32_t>* out) override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return SetLastErrorFromErrno();
    std::vector<uint32_t> addresses;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
      // Entries with no address and non-IPv4 entries are skipped; loopback interfaces are kept
      // here, unlike in FirstAdapterNetmask.
      if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
      addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    *out = std::move(addresses);
    return winerr::kSuccess;
  }
};

}  // namespace

std::unique_ptr<HostInfo> MakeSystemHostInfo() { return std::make_unique<SystemHostInfo>(); }

std::string IPv4ToText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

uint32_t ResolveFirstIPv4(HostInfo& host, const std::string& name, uint32_t* out) {
  std::vector<uint32_t> addresses;
  uint32_t code = host.ResolveIPv4(name, &addresses);
  if (code != winerr::kSuccess) return code;
  // A successful lookup that found no IPv4 address is reported as host-not-found, so callers get
  // either an address or an error.
  if (addresses.empty()) {
    SetLastError(winerr::kWsaHostNotFound);
    return winerr::kWsaHostNotFound;
  }
  *out = addresses.front();
  return winerr::kSuccess;
}

}  // namespace platform
