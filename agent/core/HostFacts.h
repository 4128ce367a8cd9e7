// Facts about this host and agent that go into the appliance messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class HostInfo;
}

// Most addresses a message lists.
constexpr size_t kMaxHostAddresses = 10;

// The adapters' IPv4 addresses (host order) in adapter order, 127.0.0.1 left out (other
// loopback addresses are kept), at most ten; empty when the system cannot list them.
[[nodiscard]] std::vector<uint32_t> GetHostIPv4Addresses(platform::HostInfo& host);

// The agent's product version, four numbers joined by points ("1.0.0.0").
[[nodiscard]] std::string GetAgentVersionText();
