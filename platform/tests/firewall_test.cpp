// The nftables firewall, for real, inside a network namespace of the test's own, so the
// host's rules are never touched. Needs root (CAP_NET_ADMIN); skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/firewall.h"
#include "platform/run_program.h"
#include "platform/paths.h"
#include "platform/testing/NetworkNamespace.h"
#include "platform/testing/TempFolder.h"

namespace {

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test runs in a process of its own; the namespace ends with it.
    std::string why;
    if (!platform::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
    setenv("KESTAVO_FIREWALL_RULES", (m_folder.Path() / "firewall.json").c_str(), 1);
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

  platform::TempFolder m_folder{"kestavo-firewall"};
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

// Stand-ins for firewalld's and ufw's programs: each records its arguments and keeps the
// ports it was told to open, answering as the real program does.
constexpr const char* kFirewallCmd = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
touch "$dir/ports"
case "$1 $2" in
"--state "*) echo running ;;
"--reload "*) ;;
"--permanent --query-port="*) grep -qx "${2#--query-port=}" "$dir/ports" || { echo no; exit 1; } ;;
"--permanent --add-port="*) echo "${2#--add-port=}" >> "$dir/ports" ;;
"--permanent --remove-port="*) grep -vx "${2#--remove-port=}" "$dir/ports" > "$dir/ports.new"; mv "$dir/ports.new" "$dir/ports" ;;
*) exit 2 ;;
esac
)";
constexpr const char* kUfw = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
touch "$dir/ports"
case "$*" in
"status") echo "Status: active" ;;
"show added") echo "Added user rules (see 'ufw status' for running firewall):"; sed 's/^/ufw allow /' "$dir/ports" ;;
"allow "*) echo "$2" >> "$dir/ports" ;;
"--force delete allow "*) grep -vx "$4" "$dir/ports" > "$dir/ports.new"; mv "$dir/ports.new" "$dir/ports" ;;
*) exit 2 ;;
esac
)";

// Where firewalld or ufw runs, their own commands open and close the port (so it stays open
// across their reloads and reboots); removal takes only the entry that was added.
TEST(ManagedFirewallTest, FirewalldAndUfwAreDrivenThroughTheirOwnCommands) {
  std::string why;
  if (!platform::EnterOwnNetworkNamespace(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* program;
    const char* script;
    const char* manager;
    std::string expectedCalls;
  };
  const Case cases[] = {
      {"firewall-cmd", kFirewallCmd, "firewalld",
       "--state\n--permanent --query-port=5001/udp\n--permanent --add-port=5001/udp\n--reload\n"
       "--permanent --query-port=5001/udp\n--permanent --query-port=5001/udp\n"
       "--permanent --remove-port=5001/udp\n--reload\n--permanent --query-port=5001/udp\n"},
      {"ufw", kUfw, "ufw",
       "status\nshow added\nallow 5001/udp\nshow added\nshow added\n--force delete allow 5001/udp\nshow added\n"},
  };
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  for (const Case& c : cases) {
    platform::TempFolder bin("kestavo-" + std::string(c.manager));
    const std::string program = (bin.Path() / c.program).string();
    ASSERT_EQ(platform::WriteFileAtomically(program, c.script, 0755), 0u);
    ASSERT_EQ(platform::WriteFileAtomically((bin.Path() / "ports").string(), "6000/udp\n", 0644), 0u);
    setenv("PATH", bin.Path().c_str(), 1);
    std::unique_ptr<platform::Firewall> firewall = platform::MakeSystemFirewall();
    ASSERT_NE(firewall, nullptr) << c.manager;
    EXPECT_EQ(firewall->Manager(), c.manager);
    bool open = true;
    ASSERT_EQ(firewall->IsPortOpen(5001, &open), 0u) << c.manager;
    EXPECT_FALSE(open);
    ASSERT_EQ(firewall->OpenPort(5001, "Ambrelix Kestavo UDP 5001"), 0u) << c.manager;
    ASSERT_EQ(firewall->IsPortOpen(5001, &open), 0u);
    EXPECT_TRUE(open) << c.manager;
    ASSERT_EQ(firewall->ClosePort(5001), 0u) << c.manager;
    EXPECT_EQ(firewall->ClosePort(5001), winerr::kNotFound) << c.manager;
    std::string calls;
    ASSERT_EQ(platform::ReadWholeFile((bin.Path() / "calls").string(), &calls), 0u);
    EXPECT_EQ(calls, c.expectedCalls) << c.manager;
    std::string ports;
    ASSERT_EQ(platform::ReadWholeFile((bin.Path() / "ports").string(), &ports), 0u);
    EXPECT_EQ(ports, "6000/udp\n") << c.manager << ": the entry that was there before stays";
    EXPECT_EQ(firewall->OpenPort(0, "x"), winerr::kInvalidParameter);
  }
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
