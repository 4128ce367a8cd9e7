/*
 * Tests replacement, lookup, removal that succeeds only once, and outputs left unchanged on a
 * miss. It then runs writers and readers together to check that no reader sees names from two
 * different writes.
 */
#include "agent/core/SessionTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/errors.h"

namespace {

TEST(SessionTableTest, SetReplacesLookupAndRemoveReturnTheNamesOnce) {
  CSessionTable table;
  EXPECT_EQ(table.SetSessionUser(3, "alice", "CORP"), 0u);
  // The second write to session 3 replaces both names, so the lookup below must return bob and
  // HOST together.
  EXPECT_EQ(table.SetSessionUser(3, "bob", "HOST"), 0u);
  EXPECT_EQ(table.SetSessionUser(4, "carol", "CORP"), 0u);

  std::string user, domain;
  ASSERT_EQ(table.LookupSessionUser(3, user, domain), 0u);
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(domain, "HOST");

  ASSERT_EQ(table.RemoveSessionUser(3, user, domain), 0u);
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(domain, "HOST");

  // These marker values show that each miss below leaves both outputs alone.
  user = "unchanged";
  domain = "unchanged";
  EXPECT_EQ(table.RemoveSessionUser(3, user, domain), winerr::kNotFound);
  EXPECT_EQ(table.LookupSessionUser(3, user, domain), winerr::kNotFound);
  EXPECT_EQ(table.LookupSessionUser(0xFFFFFFFF, user, domain), winerr::kNotFound);
  EXPECT_EQ(user, "unchanged");
  EXPECT_EQ(domain, "unchanged");

  ASSERT_EQ(table.LookupSessionUser(4, user, domain), 0u) << "other sessions are untouched";
  EXPECT_EQ(user, "carol");
}

// Session events write while the dispatcher reads and fills session 0.
TEST(SessionTableTest, ConcurrentWritersAndReadersSeeWholeEntries) {
  CSessionTable table;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        // All threads share 64 ids, so their sets, lookups and removals keep hitting the same
        // entries.
        const uint32_t id = i % 64;
        std::string user, domain;
        if (t % 2 == 0) {
          table.SetSessionUser(id, "user" + std::to_string(id), "dom" + std::to_string(id));
        } else if (table.LookupSessionUser(id, user, domain) == 0) {
          // Writers always store matching suffixes, such as "user5" with "dom5", so equal text
          // after "user" and after "dom" shows that both names came from one write.
          EXPECT_EQ(user.substr(4), domain.substr(3));
        }
        // Every thread, writer or reader, removes an entry on every seventh step, so lookups also
        // meet missing entries.
        if (i % 7 == 0) (void)table.RemoveSessionUser(id, user, domain);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
