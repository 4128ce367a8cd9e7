// The firewall helper against real nftables, in a network namespace the test makes (root
// only; skipped otherwise), with neither firewalld nor ufw on the PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/logic/FirewallHelper.h"
#include "console/tests/ScratchFolder.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "platform/testing/NetworkNamespace.h"

namespace {

class FirewallOnNftables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!platform::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
    m_rules = m_scratch.Path("firewall.json");
    setenv("KESTAVO_FIREWALL_RULES", m_rules.c_str(), 1);
    ASSERT_TRUE(platform::FindProgramOnPath("firewall-cmd").empty() && platform::FindProgramOnPath("ufw").empty())
        << "these cases are for a host without firewalld and ufw";
    ASSERT_EQ(m_helper.InitFirewall([] { return platform::MakeSystemFirewall(); }), 0u);
    ASSERT_NE(m_helper.Profile(), nullptr);
    ASSERT_EQ(m_helper.Profile()->Manager(), "nftables");
  }
  void TearDown() override { unsetenv("KESTAVO_FIREWALL_RULES"); }

  static std::string Nft() { return platform::FileExists("/usr/sbin/nft") ? "/usr/sbin/nft" : "/sbin/nft"; }
  // Runs nft with the arguments (no shell); its output.
  static std::string RunNft(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {Nft()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProgramResult result;
    EXPECT_EQ(platform::RunProgram(argv, {}, &result), 0u);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    return result.output;
  }
  bool PortOpen(int32_t port) {
    bool enabled = false;
    EXPECT_EQ(m_helper.IsPortEnabled(m_helper.Profile(), port, &enabled), 0u);
    return enabled;
  }

  ScratchFolder m_scratch;
  std::string m_rules;
  CFirewallHelper m_helper;
};

TEST_F(FirewallOnNftables, AddAddAgainQueryRemoveRemoveMissing) {
  platform::Firewall* profile = m_helper.Profile();
  EXPECT_FALSE(PortOpen(5001)) << "no table yet: not open";
  EXPECT_EQ(m_helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  EXPECT_EQ(m_helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  EXPECT_TRUE(PortOpen(5001));
  EXPECT_EQ(m_helper.LastTrace(), "Port 5001 is open in the FireWall.\n");

  // The second add made no second rule: one remove leaves the port closed.
  EXPECT_EQ(m_helper.RemovePort(profile, 5001), 0u);
  EXPECT_FALSE(PortOpen(5001));
  EXPECT_EQ(m_helper.RemovePort(profile, 5001), 0u) << "removing a missing port changes nothing";
  EXPECT_EQ(m_helper.LastResult(), 0u);
}

// The rule is written to the rules file; the boot unit's command loads it again after the
// ruleset was flushed (a reboot, an nftables restart), as often as it runs.
TEST_F(FirewallOnNftables, RuleSurvivesAFlushedRulesetThroughTheBootUnit) {
  std::ifstream unitFile(KESTAVO_FIREWALL_UNIT);
  ASSERT_TRUE(unitFile) << KESTAVO_FIREWALL_UNIT;
  std::vector<std::string> load;
  for (std::string line; std::getline(unitFile, line);) {
    if (line.rfind("ExecStart=", 0) != 0) continue;
    std::istringstream words(line.substr(10));
    for (std::string word; words >> word;) load.push_back(word == "/etc/kestavo/firewall.json" ? m_rules : word);
  }
  ASSERT_GE(load.size(), 2u) << "the unit's ExecStart";
  load.front() = Nft();  // the same program, where this host has it
  auto runLoad = [&] {
    platform::ProgramResult result;
    ASSERT_EQ(platform::RunProgram(load, {}, &result), 0u);
    ASSERT_EQ(result.exit_code, 0) << result.errors;
  };

  platform::Firewall* profile = m_helper.Profile();
  ASSERT_EQ(m_helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  ASSERT_EQ(m_helper.AddPort(profile, 6001, FirewallEntryName(6001)), 0u);
  ASSERT_TRUE(platform::FileExists(m_rules));
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(m_rules, &text), 0u);
  EXPECT_NE(text.find("Ambrelix Kestavo UDP 5001"), std::string::npos) << text;

  RunNft({"flush", "ruleset"});
  EXPECT_FALSE(PortOpen(5001)) << "the flush took it";
  runLoad();
  runLoad();
  EXPECT_TRUE(PortOpen(5001));
  EXPECT_TRUE(PortOpen(6001));
  const std::string ruleset = RunNft({"list", "ruleset"});
  size_t rules = 0;
  for (size_t at = ruleset.find("udp dport 5001 accept"); at != std::string::npos;
       at = ruleset.find("udp dport 5001 accept", at + 1)) {
    ++rules;
  }
  EXPECT_EQ(rules, 1u) << "loaded twice, held once:\n" << ruleset;

  // Removal takes the port out of the file as well; the other port stays.
  ASSERT_EQ(m_helper.RemovePort(profile, 5001), 0u);
  RunNft({"flush", "ruleset"});
  runLoad();
  EXPECT_FALSE(PortOpen(5001));
  EXPECT_TRUE(PortOpen(6001));
}

// Another table whose input chain drops by policy still drops the agent's datagrams: the
// console says which and how to open the port there; that command then silences it.
TEST_F(FirewallOnNftables, AnotherTableWithPolicyDropIsNamedWithTheCommandThatOpensThePort) {
  platform::Firewall* profile = m_helper.Profile();
  ASSERT_EQ(m_helper.AddPort(profile, 5001, FirewallEntryName(5001)), 0u);
  EXPECT_EQ(DroppingChainsWarning(*profile, 5001), "") << "only our own table";

  RunNft({"add", "table", "ip", "other"});
  RunNft({"add", "chain", "ip", "other", "input", "{ type filter hook input priority 0 ; policy drop ; }"});
  RunNft({"add", "table", "inet", "lenient"});
  RunNft({"add", "chain", "inet", "lenient", "in", "{ type filter hook input priority 10 ; policy accept ; }"});
  const std::string warning = DroppingChainsWarning(*profile, 5001);
  EXPECT_NE(warning.find("table ip other, chain input (policy drop)"), std::string::npos) << warning;
  EXPECT_NE(warning.find("nft insert rule ip other input udp dport 5001 accept"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("lenient"), std::string::npos) << "a chain that accepts by policy drops nothing";
  EXPECT_EQ(warning.find("kestavo"), std::string::npos) << warning;

  RunNft({"insert", "rule", "ip", "other", "input", "udp", "dport", "5001", "accept"});
  EXPECT_EQ(DroppingChainsWarning(*profile, 5001), "");
  EXPECT_NE(DroppingChainsWarning(*profile, 5002), "") << "another port is still dropped there";
}

}  // namespace
