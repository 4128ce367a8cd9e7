/*
 * Tests the cache that maps a session id to a user name, a domain and an acknowledged flag. A fake
 * clock drives its rate-limited logging. Adding the same names again in another letter case keeps
 * the first spelling, while another user replaces the names but keeps the flag. Marking an unknown
 * session returns kNotFound and names each session once; later misses are summed into a line at
 * most once per 60 clock seconds.
 */
#include "agent/messaging/UserToID.h"

#include <gtest/gtest.h>

#include "agent/messaging/tests/TestPool.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/testing/FakeClock.h"

namespace {

using kestavo_test::LogCapture;
using kestavo_test::VerboseLogging;

struct Entry {
  bool found = false;
  std::string user, domain;
  bool acknowledged = false;
};

// Fills an Entry through FindUser; the names and flag are only meaningful when found is true.
Entry Find(const CUserToID& users, uint32_t session) {
  Entry e;
  e.found = users.FindUser(session, e.user, e.domain, e.acknowledged);
  return e;
}

TEST(UserToIDTest, AddKeepsFirstSpellingAndAcknowledgedFlagAcrossUserChange) {
  platform::FakeClock clock;
  CUserToID users(clock);
  EXPECT_EQ(users.AddUser(3, "Alice", "CORP"), 0u);
  EXPECT_EQ(users.AddUser(3, "Alice", "CORP"), 0u);
  EXPECT_EQ(users.MarkAcknowledged(3), 0u);
  // Case folding decides that this is the same user, so the stored "Alice"/"CORP" spelling stays.
  EXPECT_EQ(users.AddUser(3, "ALICE", "corp"), 0u);  // same names in other letter case
  Entry e = Find(users, 3);
  EXPECT_TRUE(e.found);
  EXPECT_EQ(e.user, "Alice");
  EXPECT_EQ(e.domain, "CORP");
  EXPECT_TRUE(e.acknowledged);

  EXPECT_EQ(users.AddUser(3, "bob", "CORP"), 0u);  // another user of session 3
  e = Find(users, 3);
  EXPECT_EQ(e.user, "bob");
  EXPECT_TRUE(e.acknowledged) << "a changed user keeps the flag";

  // Letters beyond ASCII fold too.
  EXPECT_EQ(users.AddUser(6, "MÜLLER", "MÜNCHEN"), 0u);
  EXPECT_EQ(users.AddUser(6, "müller", "münchen"), 0u);
  e = Find(users, 6);
  EXPECT_EQ(e.user, "MÜLLER") << "the same user: the first spelling stays";
  EXPECT_EQ(e.domain, "MÜNCHEN");

  EXPECT_EQ(users.AddUser(4, "carol", "HOST"), 0u);
  EXPECT_FALSE(Find(users, 4).acknowledged) << "a new entry starts unacknowledged";
  EXPECT_FALSE(Find(users, 5).found);

  // RemoveAll clears every session, acknowledged or not.
  users.RemoveAll();
  EXPECT_FALSE(Find(users, 3).found);
  EXPECT_FALSE(Find(users, 4).found);
}

TEST(UserToIDTest, MarkAcknowledgedOfUnknownSessionWarnsAndTouchesNothing) {
  LogCapture log;
  VerboseLogging verbose;
  platform::FakeClock clock;
  CUserToID users(clock);
  users.SetLogger(log.Logger());
  // An empty cache still returns kNotFound and logs the session id.
  EXPECT_EQ(users.MarkAcknowledged(9), winerr::kNotFound) << "empty cache";
  users.AddUser(3, "alice", "CORP");
  EXPECT_EQ(users.MarkAcknowledged(7), winerr::kNotFound);
  // A miss on another session leaves session 3's flag untouched.
  EXPECT_FALSE(Find(users, 3).acknowledged);
  EXPECT_EQ(log.Count("UTM Resp: Could not find entry for SessionId:'7'"), 1u);
  EXPECT_EQ(log.Count("UTM Resp: Could not find entry for SessionId:'9'"), 1u);

  EXPECT_EQ(users.MarkAcknowledged(3), 0u);
  EXPECT_TRUE(log.Has("UTM Resp: Found Entry for SessionId:'3'-> alice@CORP"));
  EXPECT_TRUE(Find(users, 3).acknowledged);
}

TEST(UserToIDTest, UnknownSessionsAreNamedOnceEachThenSummedUpOnceAMinute) {
  LogCapture log;
  platform::FakeClock clock;
  CUserToID users(clock);
  users.SetLogger(log.Logger());
  // 100 rounds of two sessions give 200 misses. Only the first miss for each of 7 and 8 is named,
  // which leaves 198 to be summed.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(users.MarkAcknowledged(7), winerr::kNotFound);
    EXPECT_EQ(users.MarkAcknowledged(8), winerr::kNotFound);
  }
  EXPECT_EQ(log.Count("UTM Resp: Could not find entry for SessionId:'7'"), 1u);
  EXPECT_EQ(log.Count("UTM Resp: Could not find entry for SessionId:'8'"), 1u);
  EXPECT_FALSE(log.Has("more acknowledgements"));

  // At 59 seconds the summary isn't due yet; one more second reaches 60 and it is written.
  clock.Advance(59);
  users.LogUnknownSessionsIfDue();
  EXPECT_FALSE(log.Has("more acknowledgements"));
  clock.Advance(1);
  users.LogUnknownSessionsIfDue();
  EXPECT_TRUE(log.Has("UTM Resp: Could not find entry for 198 more acknowledgements of sessions already named since "
                      "the last such line"));

  // 7 was already named, so this miss is only counted. 9 is new and is named at once, not counted.
  EXPECT_EQ(users.MarkAcknowledged(7), winerr::kNotFound);
  EXPECT_EQ(users.MarkAcknowledged(9), winerr::kNotFound);
  EXPECT_EQ(log.Count("UTM Resp: Could not find entry for SessionId:'9'"), 1u) << "a new session is named at once";
  clock.Advance(60);
  // The count is 2: the repeat of 7 above and this one. A due summary is written by the next miss,
  // without a call to LogUnknownSessionsIfDue.
  EXPECT_EQ(users.MarkAcknowledged(7), winerr::kNotFound);  // the due summary comes with it
  EXPECT_TRUE(log.Has("Could not find entry for 2 more acknowledgements"));
  EXPECT_EQ(log.Count("more acknowledgements"), 2u);
  // After the summary, session 7 is still named only once in the whole log.
  EXPECT_EQ(log.Count("Could not find entry for SessionId:'7'"), 1u);
}

}  // namespace
