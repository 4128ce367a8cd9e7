// The firewall helper against real nftables, in a network namespace the test makes (root
// only; skipped otherwise).
#include <gtest/gtest.h>

#include "console/logic/FirewallHelper.h"
#include "platform/testing/NetworkNamespace.h"

namespace {

TEST(FirewallHelperOnNftables, AddAddAgainQueryRemoveRemoveMissing) {
  std::string why;
  if (!platform::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
  CFirewallHelper helper;
  ASSERT_EQ(helper.InitFirewall([] { return platform::MakeSystemFirewall(); }), 0u);
  platform::Firewall* profile = helper.Profile();
  ASSERT_NE(profile, nullptr);

  bool enabled = true;
  ASSERT_EQ(helper.IsPortEnabled(profile, 5001, &enabled), 0u);
  EXPECT_FALSE(enabled) << "no table yet: not open";
  EXPECT_EQ(helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  EXPECT_EQ(helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  ASSERT_EQ(helper.IsPortEnabled(profile, 5001, &enabled), 0u);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(helper.LastTrace(), "Port 5001 is open in the FireWall.\n");

  // The second add made no second rule: one remove leaves the port closed.
  EXPECT_EQ(helper.RemovePort(profile, 5001), 0u);
  ASSERT_EQ(helper.IsPortEnabled(profile, 5001, &enabled), 0u);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(helper.RemovePort(profile, 5001), 0u) << "removing a missing port changes nothing";
  EXPECT_EQ(helper.LastResult(), 0u);
}

}  // namespace
