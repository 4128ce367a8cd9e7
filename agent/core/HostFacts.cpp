/*
 * Builds the address list for appliance messages by filtering the platform's adapter addresses,
 * and returns the version text fixed at build time.
 */
#include "agent/core/HostFacts.h"

#include "platform/host.h"

namespace {
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
}  // namespace

std::vector<uint32_t> GetHostIPv4Addresses(platform::HostInfo& host) {
  std::vector<uint32_t> adapters;
  if (host.GetAdapterIPv4Addresses(&adapters) != 0) return {};
  std::vector<uint32_t> addresses;
  for (uint32_t address : adapters) {
    if (addresses.size() == kMaxHostAddresses) break;
    if (address != kLoopback) addresses.push_back(address);
  }
  return addresses;
}

std::string GetAgentVersionText() { return KESTAVO_VERSION_TEXT; }
