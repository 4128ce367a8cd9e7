#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/errors.h"

namespace {
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}
}  // namespace

TEST(Accounts, LocalSystemAndUnixUsers) {
  auto accounts = platform::MakeSystemAccountLookup();
  platform::AccountInfo info;
  ASSERT_EQ(accounts->LookupSid("S-1-5-18", &info), 0u);
  EXPECT_EQ(info.name, "SYSTEM");
  EXPECT_EQ(info.domain, "NT AUTHORITY");
  EXPECT_EQ(info.type, platform::AccountType::WellKnownGroup);

  ASSERT_EQ(accounts->LookupSid("S-1-22-1-0", &info), 0u);
  EXPECT_EQ(info.name, "root");
  EXPECT_EQ(info.domain, HostName());
  EXPECT_EQ(info.type, platform::AccountType::ServiceAccount);

  if (getpwuid(65534) != nullptr) {
    ASSERT_EQ(accounts->LookupSid("S-1-22-1-65534", &info), 0u);
    EXPECT_EQ(info.type, platform::AccountType::ServiceAccount) << "nobody is no user";
  }
}

TEST(Accounts, IdentifiersThatDoNotMapLeaveTheOutputAlone) {
  auto accounts = platform::MakeSystemAccountLookup();
  for (const char* sid : {"S-1-22-1-", "S-1-22-1-abc", "S-1-22-1-12x", "S-1-22-1--5", "S-1-22-1-99999999999",
                          "S-1-5-21-1-2-3-500", "S-1-22-2-0", "", "S-1-22-1-3999999999"}) {
    platform::AccountInfo info{"keep", "me", platform::AccountType::User};
    EXPECT_EQ(accounts->LookupSid(sid, &info), winerr::kNoneMapped) << sid;
    EXPECT_EQ(info.name, "keep") << sid;
  }
}

TEST(Accounts, SplitsDomainNames) {
  struct Case {
    const char* name;
    const char* user;
    const char* domain;
  } cases[] = {
      {"CORP\\alice", "alice", "CORP"},
      {"alice@corp.example", "alice", "corp.example"},
      {"alice", "alice", "host1"},
  };
  for (const Case& c : cases) {
    platform::AccountInfo info;
    platform::SplitAccountName(c.name, "host1", &info);
    EXPECT_EQ(info.name, c.user) << c.name;
    EXPECT_EQ(info.domain, c.domain) << c.name;
  }
}
