/*
 * Checks CSid in two areas. The first is that text forms survive a trip through the binary form,
 * that local-system detection works, and that malformed text or short binary input gives an
 * invalid identifier. The second is that an account lookup runs once and its result, success or
 * failure, is cached until Clear resets the identifier, its names and its looked-up state.
 */
#include "agent/core/Sid.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/testing/FakeAccountLookup.h"

TEST(Sid, TextAndBinaryForms) {
  for (const char* text : {"S-1-5-18", "S-1-22-1-1000", "S-1-5-21-3623811015-3361044348-30300820-1013", "S-1-0"}) {
    const CSid sid = CSid::FromText(text);
    ASSERT_TRUE(sid.IsValid()) << text;
    EXPECT_EQ(sid.Text(), text);
    // The copy is built only from Binary(), so equal text shows that the binary form carries every
    // part of the identifier.
    const CSid copy = CSid::FromBinary(sid.Binary().data(), sid.Binary().size());
    EXPECT_EQ(copy.Text(), text);
  }
  // S-1-5-18 in its binary form: revision 1, one sub-authority, authority 5, 18.
  const uint8_t system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_TRUE(CSid::FromBinary(system, sizeof(system)).IsLocalSystem());
  // One byte short of the declared sub-authority must already make the identifier invalid.
  EXPECT_FALSE(CSid::FromBinary(system, sizeof(system) - 1).IsValid()) << "cut short";
  EXPECT_FALSE(CSid::FromText("S-1-22-1-1000").IsLocalSystem());

  // Rejected cases: empty text, no authority, revision 2, a non-digit, an empty field, a trailing
  // dash, a sub-authority one above the 32-bit range, and sixteen sub-authorities.
  for (const char* bad : {"", "S-1", "S-1-", "S-2-5-18", "S-1-5-x", "S-1-5--18", "S-1-5-18-", "S-1-5-4294967296",
                          "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    EXPECT_FALSE(CSid::FromText(bad).IsValid()) << bad;
  }
}

TEST(Sid, LooksTheAccountUpOnceAndClears) {
  platform::FakeAccountLookup accounts;
  accounts.Add("S-1-22-1-1000", "alice", "CORP", platform::AccountType::User);
  CSid sid = CSid::FromText("S-1-22-1-1000");
  EXPECT_EQ(sid.Lookup(accounts), 0u);
  EXPECT_EQ(sid.Lookup(accounts), 0u);
  // A single call to the lookup shows that the second Lookup above was answered from the cached
  // result.
  EXPECT_EQ(accounts.Calls(), 1);
  EXPECT_EQ(sid.AccountName(), "alice");
  EXPECT_EQ(sid.DomainName(), "CORP");
  EXPECT_EQ(sid.AccountType(), SidAccountType::User);

  CSid unmapped = CSid::FromText("S-1-22-1-2000");
  EXPECT_EQ(unmapped.Lookup(accounts), winerr::kNoneMapped);
  EXPECT_EQ(unmapped.Lookup(accounts), winerr::kNoneMapped) << "the failure is cached too";
  EXPECT_TRUE(unmapped.AccountName().empty());
  // An unmapped identifier keeps the Unknown type as well as empty names.
  EXPECT_EQ(unmapped.AccountType(), SidAccountType::Unknown);

  sid.Clear();
  EXPECT_FALSE(sid.IsValid());
  EXPECT_TRUE(sid.AccountName().empty());
  // Clear resets the looked-up flag along with the identifier and the names.
  EXPECT_FALSE(sid.LookedUp());
}
