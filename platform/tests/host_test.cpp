/*
 * Checks the system host-information object against the machine it runs on: the host and computer
 * names, resolving a local name, a numeric name and an unresolvable one, the adapter address list,
 * and the dotted text of an address held as a 32-bit number with its first part in the high byte.
 */
#include "platform/host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(HostTest, NamesAndAddressesOfThisHost) {
  auto host = platform::MakeSystemHostInfo();
  std::string name, computer;
  ASSERT_EQ(host->GetHostName(&name), 0u);
  EXPECT_FALSE(name.empty());
  ASSERT_EQ(host->GetComputerName(&computer), 0u);
  // The computer name is expected to be the host name cut to its first 255 characters.
  EXPECT_EQ(computer, name.substr(0, 255));

  std::vector<uint32_t> resolved;
  ASSERT_EQ(host->ResolveIPv4("localhost", &resolved), 0u);
  EXPECT_NE(std::find(resolved.begin(), resolved.end(), kLoopback), resolved.end());
  ASSERT_EQ(host->ResolveIPv4("10.1.2.3", &resolved), 0u);  // numeric names resolve to themselves
  EXPECT_EQ(resolved, std::vector<uint32_t>{0x0A010203});

  uint32_t first = 0;
  ASSERT_EQ(platform::ResolveFirstIPv4(*host, "localhost", &first), 0u);
  EXPECT_EQ(first, kLoopback);
  // Dividing by 1000 only checks that the failure code lies between 11000 and 11999.
  EXPECT_EQ(platform::ResolveFirstIPv4(*host, "no-such-host.invalid", &first) / 1000, 11u) << "a resolver code";
  EXPECT_EQ(first, kLoopback) << "unchanged on failure";

  std::vector<uint32_t> adapters;
  ASSERT_EQ(host->GetAdapterIPv4Addresses(&adapters), 0u);
  EXPECT_NE(std::find(adapters.begin(), adapters.end(), kLoopback), adapters.end());
}

TEST(HostTest, AddressText) {
  EXPECT_EQ(platform::IPv4ToText(0), "0.0.0.0");
  EXPECT_EQ(platform::IPv4ToText(0xC0A8000A), "192.168.0.10");
  EXPECT_EQ(platform::IPv4ToText(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
