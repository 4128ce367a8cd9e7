// The nftables firewall, for real, inside a network namespace of the test's own, so the
// host's rules are never touched. Needs root (CAP_NET_ADMIN); skipped otherwise.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/run_program.h"
#include "platform/testing/NetworkNamespace.h"

namespace {

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own; the namespace ends with it.
    std::string why;
    if (!platform::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
    m_firewall = platform::MakeSystemFirewall();
    ASSERT_NE(m_firewall, nullptr) << "libnftables: error " << platform::GetLastError();
  }

  // The ruleset as the nft program prints it, to see what the kernel holds.
  static std::string Ruleset() {
    platform::ProgramResult result;
    for (const char* nft : {"/usr/sbin/nft", "/sbin/nft"}) {
      if (platform::RunProgram({nft, "list", "ruleset"}, {}, &result) == 0) return result.output;
    }
    ADD_FAILURE() << "nft not found";
    return {};
  }

  std::unique_ptr<platform::Firewall> m_firewall;
};

TEST_F(FirewallTest, PortEntryIsOneCommentedRuleInOurTable) {
  bool open = true;
  ASSERT_EQ(m_firewall->IsPortOpen(4444, &open), 0u);
  EXPECT_FALSE(open);

  ASSERT_EQ(m_firewall->OpenPort(4444, "Ambrelix Kestavo UDP 4444"), 0u);
  ASSERT_EQ(m_firewall->OpenPort(5555, "Ambrelix Kestavo UDP 5555"), 0u);
  ASSERT_EQ(m_firewall->IsPortOpen(4444, &open), 0u);
  EXPECT_TRUE(open);
  const std::string rules = Ruleset();
  EXPECT_NE(rules.find("table inet kestavo"), std::string::npos) << rules;
  EXPECT_NE(rules.find("udp dport 4444 accept comment \"Ambrelix Kestavo UDP 4444\""), std::string::npos) << rules;

  ASSERT_EQ(m_firewall->ClosePort(4444), 0u);
  ASSERT_EQ(m_firewall->IsPortOpen(4444, &open), 0u);
  EXPECT_FALSE(open);
  ASSERT_EQ(m_firewall->IsPortOpen(5555, &open), 0u);
  EXPECT_TRUE(open) << "another port's entry stays";
  EXPECT_EQ(m_firewall->ClosePort(4444), winerr::kNotFound);
}

TEST_F(FirewallTest, NameIsDataNotSyntax) {
  // A name with quotes and nftables syntax stays one comment of one rule.
  const std::string name = "x\" ; flush ruleset ; \"";
  ASSERT_EQ(m_firewall->OpenPort(6000, name), 0u);
  bool open = false;
  ASSERT_EQ(m_firewall->IsPortOpen(6000, &open), 0u);
  EXPECT_TRUE(open);
  EXPECT_NE(Ruleset().find("udp dport 6000 accept"), std::string::npos);
}

}  // namespace
