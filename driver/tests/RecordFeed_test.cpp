// The queue and table between the hooks and the agent: records as the agent reads them,
// each open and cleanup once, losses made good by a snapshot.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "driver/RecordFeed.h"

namespace {

using zrkestavod::RecordFeed;
using zrkestavod::ToSnoopRecord;

hook_event Event(uint32_t kind, uint64_t cookie, uint16_t port, uint8_t protocol = IPPROTO_TCP) {
  hook_event e{};
  e.kind = kind;
  e.cookie = cookie;
  e.protocol = protocol;
  e.local_ip = htonl(0x0A000005);  // 10.0.0.5
  e.local_port = port;
  e.remote_ip = htonl(0xC0000207);  // 192.0.2.7
  e.remote_port = 443;
  e.tgid = 4242;
  e.session = 3;
  e.euid = 1000;
  return e;
}

// Drains the feed into (kind, cookie) pairs.
std::vector<std::pair<uint32_t, uint64_t>> Drain(RecordFeed* feed) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  while (!feed->Empty()) {
    out.emplace_back(feed->Front().kind, feed->Front().file_object);
    feed->Pop();
  }
  return out;
}

TEST(RecordFeed, RecordFieldsAreWhatTheAgentReads) {
  const struct {
    uint8_t protocol;
    uint32_t euid;
    uint32_t session;
    uint32_t want_protocol;
    const char* want_sid;
    uint32_t want_session;
  } cases[] = {
      {IPPROTO_TCP, 1000, 3, SNOOP_PROTOCOL_TCP, "S-1-22-1-1000", 3},
      {IPPROTO_UDP, 0, 4294967295u, SNOOP_PROTOCOL_UDP, "S-1-5-18", 0},  // root, no audit session
      {IPPROTO_UDP, 65534, 7, SNOOP_PROTOCOL_UDP, "S-1-22-1-65534", 7},
  };
  for (const auto& c : cases) {
    hook_event e = Event(HOOK_OPEN, 0xABCDEF0123ull, 50123, c.protocol);
    e.euid = c.euid;
    e.session = c.session;
    const SnoopRecord r = ToSnoopRecord(e);
    EXPECT_EQ(r.protocol, c.want_protocol);
    EXPECT_EQ(r.kind, SNOOP_OPEN_ADDRESS);
    EXPECT_EQ(r.local_ip, 0x0A000005u);
    EXPECT_EQ(r.local_port, 50123);
    EXPECT_EQ(r.remote_ip, 0xC0000207u);
    EXPECT_EQ(r.remote_port, 443);
    EXPECT_EQ(r.process_id, 4242u);
    EXPECT_EQ(r.session_id, c.want_session);
    EXPECT_EQ(r.file_object, 0xABCDEF0123ull);
    EXPECT_EQ(r.owner_sid.Text(), c.want_sid);
  }
  EXPECT_EQ(ToSnoopRecord(Event(HOOK_CLEANUP, 1, 1)).kind, SNOOP_CLEANUP_ADDRESS);
}

TEST(RecordFeed, PendingCountsTheRecordsBehindAndEachEventIsToldOnce) {
  RecordFeed feed(10);
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 1, 1000));     // the same socket again: dropped
  feed.Add(Event(HOOK_CLEANUP, 2, 1001));  // never opened: dropped
  feed.Add(Event(HOOK_OPEN, 2, 1001));
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));  // twice: dropped
  ASSERT_EQ(feed.Size(), 3u);
  EXPECT_EQ(feed.Front().pending, 2u);
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}, {0, 2}, {1, 1}}));
  EXPECT_EQ(feed.Counters().duplicates, 3u);
  EXPECT_EQ(feed.Counters().delivered, 3u);
  EXPECT_EQ(feed.Counters().queue_peak, 3u);
  EXPECT_EQ(feed.OpenSockets(), 1u);
  EXPECT_FALSE(feed.NeedsSnapshot());
}

TEST(RecordFeed, AfterAnOverflowTheSnapshotOpensWhatWasMissedAndCleansUpWhatIsGone) {
  RecordFeed feed(3);
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 2, 1001));
  feed.Add(Event(HOOK_OPEN, 6, 1006));
  feed.Add(Event(HOOK_OPEN, 3, 1002));     // lost: the queue is full
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));  // lost too
  EXPECT_EQ(feed.Counters().queue_overflows, 2u);
  ASSERT_TRUE(feed.NeedsSnapshot());
  (void)Drain(&feed);

  // Socket 1 is gone, 2, 3 and 6 exist; 4 is accepted on a listener (5) no hook reported.
  hook_event listener = Event(HOOK_OPEN, 5, 80);
  listener.flags = HOOK_LISTENING;
  hook_event accepted = Event(HOOK_OPEN, 4, 80);
  feed.ApplySnapshot({Event(HOOK_OPEN, 2, 1001), Event(HOOK_OPEN, 6, 1006), Event(HOOK_OPEN, 3, 1002), accepted,
                      listener});
  EXPECT_FALSE(feed.NeedsSnapshot());
  const auto told = Drain(&feed);
  EXPECT_EQ(told.size(), 3u);
  EXPECT_NE(std::find(told.begin(), told.end(), std::pair<uint32_t, uint64_t>{0, 3}), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), std::pair<uint32_t, uint64_t>{0, 5}), told.end());
  EXPECT_NE(std::find(told.begin(), told.end(), std::pair<uint32_t, uint64_t>{1, 1}), told.end());

  // The ring's late cleanup of socket 1 and the hooks' open of 3 are not told again.
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 3, 1002));
  EXPECT_TRUE(feed.Empty());
  EXPECT_EQ(feed.Counters().snapshots, 1u);
}

}  // namespace
