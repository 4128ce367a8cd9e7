/*
 * Tests the system account lookup and the caching lookup. The system lookup is checked against
 * well-known and Unix-user identifiers, and against identifiers that must map to none without
 * touching the output. The caching lookup is wrapped around a FakeAccountLookup and driven by a
 * FakeClock, so its expiry and its call counts are exact.
 */
#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeClock.h"

namespace {
// The buffer is zeroed and gethostname gets one byte less, so the name stays terminated even when
// it is cut short. It is the domain expected for Unix users.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}
}  // namespace

TEST(Accounts, LocalSystemAndUnixUsers) {
  platform::SystemClock clock;
  auto host = platform::MakeSystemHostInfo();
  auto accounts = platform::MakeSystemAccountLookup(clock, *host);
  platform::AccountInfo info;
  ASSERT_EQ(accounts->LookupSid("S-1-5-18", &info), 0u);
  EXPECT_EQ(info.name, "SYSTEM");
  EXPECT_EQ(info.domain, "NT AUTHORITY");
  EXPECT_EQ(info.type, platform::AccountType::WellKnownGroup);

  // The uid after "S-1-22-1-" names the Unix user; uid 0 is expected as root under the host name.
  ASSERT_EQ(accounts->LookupSid("S-1-22-1-0", &info), 0u);
  EXPECT_EQ(info.name, "root");
  EXPECT_EQ(info.domain, HostName());
  EXPECT_EQ(info.type, platform::AccountType::ServiceAccount);

  // Checked only where the system has an account with uid 65534.
  if (getpwuid(65534) != nullptr) {
    ASSERT_EQ(accounts->LookupSid("S-1-22-1-65534", &info), 0u);
    EXPECT_EQ(info.type, platform::AccountType::ServiceAccount) << "nobody is no user";
  }
}

TEST(Accounts, IdentifiersThatDoNotMapLeaveTheOutputAlone) {
  platform::SystemClock clock;
  auto host = platform::MakeSystemHostInfo();
  auto accounts = platform::MakeSystemAccountLookup(clock, *host);
  // Each must give kNoneMapped: missing or non-digit uids, a negative or over-long number, a
  // non-Unix identifier, another "S-1-22" kind and the empty string.
  for (const char* sid : {"S-1-22-1-", "S-1-22-1-abc", "S-1-22-1-12x", "S-1-22-1--5", "S-1-22-1-99999999999",
                          "S-1-5-21-1-2-3-500", "S-1-22-2-0", "", "S-1-22-1-3999999999"}) {
    // Filled in beforehand, so a lookup that wrote to it would show.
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
    // "host1" is the domain a bare name falls back to.
    platform::SplitAccountName(c.name, "host1", &info);
    EXPECT_EQ(info.name, c.user) << c.name;
    EXPECT_EQ(info.domain, c.domain) << c.name;
  }
}

TEST(Accounts, CacheAnswersUntilItsTimeIsUpAndKeepsNoPassingFailure) {
  auto fake = std::make_unique<platform::FakeAccountLookup>();
  platform::FakeAccountLookup* inner = fake.get();
  inner->Add("S-1-22-1-1000", "alice", "host1", platform::AccountType::User);
  platform::FakeClock clock(1000);
  // Entries live 60 seconds, counted from the fake time 1000.
  auto cached = platform::MakeCachingAccountLookup(std::move(fake), clock, 60);

  platform::AccountInfo info;
  ASSERT_EQ(cached->LookupSid("S-1-22-1-1000", &info), 0u);
  ASSERT_EQ(cached->LookupSid("S-1-22-1-1000", &info), 0u);
  EXPECT_EQ(info.name, "alice");
  EXPECT_EQ(inner->Calls(), 1) << "the second answer came from the cache";

  platform::AccountInfo untouched{"keep", "me", platform::AccountType::User};
  // Two misses for the same identifier reach the inner lookup once, bringing its count from 1 to
  // 2.
  EXPECT_EQ(cached->LookupSid("S-1-22-1-7", &untouched), winerr::kNoneMapped);
  EXPECT_EQ(cached->LookupSid("S-1-22-1-7", &untouched), winerr::kNoneMapped);
  EXPECT_EQ(untouched.name, "keep");
  EXPECT_EQ(inner->Calls(), 2) << "an identifier that maps to none is remembered too";

  inner->Add("S-1-22-1-1000", "alice2", "host1", platform::AccountType::User);  // renamed
  // At 1060, 60 seconds after the entry was stored, the cached name is still returned; at 1061 it
  // is looked up afresh.
  clock.Advance(60);
  ASSERT_EQ(cached->LookupSid("S-1-22-1-1000", &info), 0u);
  EXPECT_EQ(info.name, "alice") << "still within its time";
  clock.Advance(1);
  ASSERT_EQ(cached->LookupSid("S-1-22-1-1000", &info), 0u);
  EXPECT_EQ(info.name, "alice2") << "looked up afresh after its time";

  // The failure is not remembered: once cleared, the next lookup of the same identifier reaches
  // the inner table and finds "bob".
  inner->FailWith(winerr::kNotEnoughMemory);  // a passing failure of the user database
  EXPECT_EQ(cached->LookupSid("S-1-22-1-1001", &info), winerr::kNotEnoughMemory);
  inner->FailWith(0);
  inner->Add("S-1-22-1-1001", "bob", "host1", platform::AccountType::User);
  ASSERT_EQ(cached->LookupSid("S-1-22-1-1001", &info), 0u);
  EXPECT_EQ(info.name, "bob");
}
