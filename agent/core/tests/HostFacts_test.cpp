/*
 * Checks the address filter against a fake host and against the real system, and checks the shape
 * of the version text.
 */
#include "agent/core/HostFacts.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/host.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

TEST(HostInfoTest, AddressesSkipOnlyLoopbackOneAndStopAtTen) {
  platform::FakeHostInfo host;
  // Twelve adapter addresses, the third one 127.0.0.1.
  host.adapterAddresses = {0x0A000001, 0x0A000002, 0x7F000001, 0x7F000002, 0x0A000003, 0x0A000004,
                           0x0A000005, 0x0A000006, 0x0A000007, 0x0A000008, 0x0A000009, 0x0A00000A};
  const std::vector<uint32_t> expected = {0x0A000001, 0x0A000002, 0x7F000002, 0x0A000003, 0x0A000004,
                                          0x0A000005, 0x0A000006, 0x0A000007, 0x0A000008, 0x0A000009};
  EXPECT_EQ(GetHostIPv4Addresses(host), expected);

  host.adapterAddresses = {0x7F000001};
  EXPECT_TRUE(GetHostIPv4Addresses(host).empty());
  // A nonzero error from the adapter listing gives an empty list, whatever addresses the fake
  // holds.
  host.adapterError = 10050;
  EXPECT_TRUE(GetHostIPv4Addresses(host).empty());
}

TEST(HostInfoTest, SystemAddressesNeverListLoopbackOne) {
  auto host = platform::MakeSystemHostInfo();
  const std::vector<uint32_t> addresses = GetHostIPv4Addresses(*host);
  EXPECT_LE(addresses.size(), kMaxHostAddresses);
  for (uint32_t address : addresses) EXPECT_NE(address, 0x7F000001u);
}

TEST(HostInfoTest, VersionIsFourNumbers) {
  const std::string text = GetAgentVersionText();
  unsigned a, b, c, d;
  char rest;
  // The trailing %c makes sscanf return 5 when anything follows the fourth number, so a result of
  // 4 means exactly four dotted numbers with nothing after them.
  EXPECT_EQ(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << text;
}

}  // namespace
