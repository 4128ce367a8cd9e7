// The queue and table between the hooks and the agent: records as the agent reads them,
// each open and cleanup once, losses made good by a snapshot.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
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

// An agent connects: the replay of an empty table is only its begin and end.
void Connect(RecordFeed* feed) {
  feed->StartReplay();
  ASSERT_EQ(feed->Size(), 2u);
  EXPECT_EQ(feed->Front().kind, SNOOP_REPLAY_BEGIN);
  feed->Pop();
  EXPECT_EQ(feed->Front().kind, SNOOP_REPLAY_END);
  feed->Pop();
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
  RecordFeed feed(12);
  Connect(&feed);
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 1, 1000));     // the same socket again: dropped
  feed.Add(Event(HOOK_CLEANUP, 2, 1001));  // never opened: dropped
  feed.Add(Event(HOOK_OPEN, 2, 1001));
  ASSERT_EQ(feed.Size(), 2u);
  EXPECT_EQ(feed.Front().pending, 1u);
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}, {0, 2}}));
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));  // twice: dropped
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 1}}));
  EXPECT_EQ(feed.Counters().duplicates, 3u);
  EXPECT_EQ(feed.Counters().delivered, 5u);  // with the replay's begin and end
  EXPECT_EQ(feed.Counters().queue_peak, 2u);
  EXPECT_EQ(feed.OpenSockets(), 1u);
  EXPECT_FALSE(feed.NeedsSnapshot());
}

TEST(RecordFeed, AfterAnOverflowTheSnapshotOpensWhatWasMissedAndCleansUpWhatIsGone) {
  RecordFeed feed(8);  // two records per account
  Connect(&feed);
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  (void)Drain(&feed);
  auto of = [](uint64_t cookie, uint16_t port, uint32_t euid) {
    hook_event e = Event(HOOK_OPEN, cookie, port);
    e.euid = euid;
    return e;
  };
  feed.Add(of(2, 1001, 1000));
  feed.Add(of(6, 1006, 1000));
  feed.Add(of(7, 1007, 1003));
  feed.Add(of(8, 1008, 1003));
  feed.Add(of(3, 1002, 1003));             // lost: its account's share is full
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));  // lost too
  EXPECT_EQ(feed.Counters().queue_overflows, 2u);
  ASSERT_TRUE(feed.NeedsSnapshot());
  (void)Drain(&feed);

  // Socket 1 is gone, 2, 3 and 6 exist; 4 is accepted on a listener (5) no hook reported.
  hook_event listener = Event(HOOK_OPEN, 5, 80);
  listener.flags = HOOK_LISTENING;
  hook_event accepted = Event(HOOK_OPEN, 4, 80);
  feed.ApplySnapshot({of(2, 1001, 1000), of(6, 1006, 1000), of(3, 1002, 1003), of(7, 1007, 1003),
                      of(8, 1008, 1003), accepted, listener});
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


// The agent's address table as it handles the records: one entry per local address and
// port whatever the protocol, which an open overwrites and any cleanup frees; after a
// replay it frees each entry the replay did not name.
class AgentTable {
 public:
  void Apply(const SnoopRecord& r) {
    const uint64_t key = (uint64_t{r.local_port} << 32) | r.local_ip;
    if (r.kind == SNOOP_REPLAY_BEGIN) {
      m_replaying = true;
      m_confirmed.clear();
    } else if (r.kind == SNOOP_REPLAY_END && m_replaying) {
      m_replaying = false;
      for (auto& [k, holder] : m_entries) {
        if (m_confirmed.count(k) == 0) holder.reset();
      }
    } else if (r.kind == SNOOP_OPEN_ADDRESS) {
      m_entries[key] = r.file_object;
      if (m_replaying) m_confirmed.insert(key);
    } else if (r.kind == SNOOP_CLEANUP_ADDRESS) {
      m_entries[key].reset();
    }
  }
  void Drain(RecordFeed* feed) {
    while (!feed->Empty()) {
      Apply(feed->Front());
      feed->Pop();
    }
  }
  // The socket the entry of an endpoint holds (local port only: the tests use one address).
  [[nodiscard]] std::optional<uint64_t> Holder(uint16_t port) const {
    auto it = m_entries.find((uint64_t{port} << 32) | 0x0A000005u);
    return it == m_entries.end() ? std::nullopt : it->second;
  }

 private:
  std::map<uint64_t, std::optional<uint64_t>> m_entries;
  std::set<uint64_t> m_confirmed;
  bool m_replaying = false;
};

// Two sockets on one endpoint (connects to two servers from one port, SO_REUSEPORT, TCP
// and UDP): whichever closes first, and whether the agent has read the opens or not, the
// agent's entry ends up held by the live socket, and free once both are gone.
TEST(RecordFeed, SocketsSharingAnEndpointLeaveTheEntryWithTheLiveOne) {
  const struct {
    const char* name;
    uint64_t first_closed;
    bool delivered_between;  // the agent read the opens before the first close
    uint8_t second_protocol;
  } cases[] = {
      {"earlier socket closes first, opens read", 1, true, IPPROTO_TCP},
      {"later socket closes first, opens read", 2, true, IPPROTO_TCP},
      {"earlier socket closes first, opens queued", 1, false, IPPROTO_TCP},
      {"later socket closes first, opens queued", 2, false, IPPROTO_TCP},
      {"udp beside tcp, later closes first", 2, true, IPPROTO_UDP},
      {"udp beside tcp, earlier closes first, queued", 1, false, IPPROTO_UDP},
  };
  for (const auto& c : cases) {
    RecordFeed feed(100);
    AgentTable agent;
    Connect(&feed);
    feed.Add(Event(HOOK_OPEN, 1, 40000));
    feed.Add(Event(HOOK_OPEN, 2, 40000, c.second_protocol));
    if (c.delivered_between) agent.Drain(&feed);
    feed.Add(Event(HOOK_CLEANUP, c.first_closed, 40000));
    agent.Drain(&feed);
    const uint64_t live = 3 - c.first_closed;
    EXPECT_EQ(agent.Holder(40000), std::optional<uint64_t>(live)) << c.name;
    feed.Add(Event(HOOK_CLEANUP, live, 40000, live == 2 ? c.second_protocol : uint8_t{IPPROTO_TCP}));
    agent.Drain(&feed);
    EXPECT_EQ(agent.Holder(40000), std::nullopt) << c.name;
    EXPECT_EQ(feed.OpenSockets(), 0u) << c.name;
  }
}

// Random opens, cleanups, moves, reads and reconnections on a few shared endpoints: after
// every read of the whole queue each endpoint's entry is held by one of its live sockets,
// and is free when it has none.
TEST(RecordFeed, AgentTableFollowsTheLiveSocketsWhateverTheOrder) {
  std::mt19937 random(2126);
  for (int round = 0; round < 200; ++round) {
    RecordFeed feed(1000);
    AgentTable agent;
    Connect(&feed);
    std::map<uint64_t, uint16_t> live;  // cookie -> port
    uint64_t next_cookie = 1;
    for (int step = 0; step < 60; ++step) {
      const int what = static_cast<int>(random() % 10);
      const uint16_t port = static_cast<uint16_t>(40000 + random() % 3);
      if (what < 4 || live.empty()) {
        const uint64_t cookie = next_cookie++;
        feed.Add(Event(HOOK_OPEN, cookie, port, random() % 2 != 0 ? uint8_t{IPPROTO_TCP} : uint8_t{IPPROTO_UDP}));
        live[cookie] = port;
      } else if (what < 7) {
        auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
        feed.Add(Event(HOOK_CLEANUP, it->first, it->second));
        live.erase(it);
      } else if (what == 7) {
        // An endpoint that changes: the cleanup of the old, then the open of the new.
        auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
        feed.Add(Event(HOOK_CLEANUP, it->first, it->second));
        feed.Add(Event(HOOK_OPEN, it->first, port));
        it->second = port;
      } else if (what == 8) {
        agent.Drain(&feed);
      } else {
        feed.StartReplay();  // the agent connected again; what was queued is superseded
      }
      if (what != 8 && random() % 3 != 0) continue;
      agent.Drain(&feed);
      for (uint16_t p = 40000; p < 40003; ++p) {
        std::set<uint64_t> holders;
        for (const auto& [cookie, at] : live) {
          if (at == p) holders.insert(cookie);
        }
        const std::optional<uint64_t> held = agent.Holder(p);
        if (holders.empty()) {
          EXPECT_EQ(held, std::nullopt) << "round " << round << " step " << step << " port " << p;
        } else {
          ASSERT_TRUE(held.has_value()) << "round " << round << " step " << step << " port " << p;
          EXPECT_EQ(holders.count(*held), 1u) << "round " << round << " step " << step << " port " << p;
        }
      }
    }
  }
}

TEST(RecordFeed, AnOpenWhoseCleanupArrivesWhileItWaitsIsTakenOutWithIt) {
  RecordFeed feed(100);
  Connect(&feed);
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 2, 1001));
  feed.Add(Event(HOOK_CLEANUP, 1, 1000));  // in the middle of the queue
  feed.Add(Event(HOOK_OPEN, 3, 1002));
  feed.Add(Event(HOOK_CLEANUP, 3, 1002));  // at its end
  EXPECT_EQ(feed.Size(), 1u);
  EXPECT_EQ(feed.Front().pending, 0u);
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{0, 2}}));
  EXPECT_EQ(feed.Counters().cancelled_pairs, 2u);

  // Told already: the cleanup is delivered.
  feed.Add(Event(HOOK_CLEANUP, 2, 1001));
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{1, 2}}));

  // A flood of short sockets behind a record the agent has not read stays small.
  feed.Add(Event(HOOK_OPEN, 4, 1004));
  for (uint64_t cookie = 10; cookie < 100000; ++cookie) {
    feed.Add(Event(HOOK_OPEN, cookie, static_cast<uint16_t>(2000 + cookie % 2)));
    feed.Add(Event(HOOK_OPEN, cookie + 1000000, 3000));
    feed.Add(Event(HOOK_CLEANUP, cookie, static_cast<uint16_t>(2000 + cookie % 2)));
    feed.Add(Event(HOOK_CLEANUP, cookie + 1000000, 3000));
  }
  EXPECT_EQ(feed.Size(), 1u);
  EXPECT_EQ(feed.Counters().queue_overflows, 0u);

  // Lifetimes that overlap leave the taken-out records inside the queue, which is swept;
  // the records that stay are still found where they are.
  for (uint64_t cookie = 200000; cookie < 220000; ++cookie) {
    feed.Add(Event(HOOK_OPEN, cookie, static_cast<uint16_t>(10000 + cookie % 20000)));
    if (cookie > 200000) feed.Add(Event(HOOK_CLEANUP, cookie - 1, static_cast<uint16_t>(10000 + (cookie - 1) % 20000)));
  }
  EXPECT_EQ(feed.Size(), 2u);
  feed.Add(Event(HOOK_CLEANUP, 219999, static_cast<uint16_t>(10000 + 219999 % 20000)));
  EXPECT_EQ(Drain(&feed), (std::vector<std::pair<uint32_t, uint64_t>>{{0, 4}}));
  EXPECT_EQ(feed.Counters().cancelled_pairs, 2u + 2 * 99990 + 20000);
}

TEST(RecordFeed, OneAccountsFloodFillsOnlyItsShare) {
  RecordFeed feed(16);  // a share of 4 records per account
  Connect(&feed);
  ASSERT_EQ(feed.AccountShare(), 4u);
  for (uint64_t cookie = 1; cookie <= 10; ++cookie) {
    hook_event e = Event(HOOK_OPEN, cookie, static_cast<uint16_t>(1000 + cookie));
    e.euid = 65534;
    feed.Add(e);
  }
  for (uint64_t cookie = 11; cookie <= 14; ++cookie) feed.Add(Event(HOOK_OPEN, cookie, static_cast<uint16_t>(1000 + cookie)));
  EXPECT_EQ(feed.Size(), 8u);
  EXPECT_EQ(feed.TakeOverflows(), (std::map<uint32_t, uint64_t>{{65534, 6}}));
  EXPECT_TRUE(feed.TakeOverflows().empty());
  EXPECT_TRUE(feed.NeedsSnapshot());
  EXPECT_FALSE(feed.RoomForSnapshot()) << "the flooding account still holds its share";
  size_t of_account_1000 = 0;
  while (!feed.Empty()) {
    of_account_1000 += feed.Front().owner_sid.Text() == "S-1-22-1-1000" ? 1 : 0;
    feed.Pop();
  }
  EXPECT_EQ(of_account_1000, 4u);
  EXPECT_TRUE(feed.RoomForSnapshot());
}

TEST(RecordFeed, EachAgentStartsWithTheTableAndNothingIsQueuedWithoutOne) {
  RecordFeed feed(100);
  // Before any agent: the table is kept, nothing queued.
  feed.Add(Event(HOOK_OPEN, 1, 1000));
  feed.Add(Event(HOOK_OPEN, 2, 1000, IPPROTO_UDP));  // the endpoint's later socket
  feed.Add(Event(HOOK_OPEN, 3, 1001));
  EXPECT_TRUE(feed.Empty());

  feed.StartReplay();
  feed.Add(Event(HOOK_OPEN, 4, 1002));  // after the replay
  std::vector<std::pair<uint32_t, uint64_t>> told = Drain(&feed);
  ASSERT_EQ(told.size(), 5u);
  EXPECT_EQ(told.front().first, SNOOP_REPLAY_BEGIN);
  EXPECT_EQ(told[3], (std::pair<uint32_t, uint64_t>{SNOOP_REPLAY_END, 0}));
  EXPECT_EQ(told[4], (std::pair<uint32_t, uint64_t>{SNOOP_OPEN_ADDRESS, 4}));
  using Told = std::set<std::pair<uint32_t, uint64_t>>;
  EXPECT_EQ(Told(told.begin() + 1, told.begin() + 3), (Told{{SNOOP_OPEN_ADDRESS, 2}, {SNOOP_OPEN_ADDRESS, 3}}));

  // Queued for an agent that went: superseded by the next one's replay.
  feed.Add(Event(HOOK_CLEANUP, 3, 1001));
  feed.Add(Event(HOOK_OPEN, 5, 1003));
  feed.StopQueueing();
  EXPECT_TRUE(feed.Empty());
  feed.Add(Event(HOOK_OPEN, 6, 1004));
  feed.StartReplay();
  told = Drain(&feed);
  std::set<uint64_t> opened;
  for (const auto& [kind, cookie] : told) {
    if (kind == SNOOP_OPEN_ADDRESS) opened.insert(cookie);
    EXPECT_NE(kind, SNOOP_CLEANUP_ADDRESS);
  }
  EXPECT_EQ(opened, (std::set<uint64_t>{2, 4, 5, 6}));
  EXPECT_EQ(feed.Counters().replays, 2u);

  feed.AddLossNote(12345);
  ASSERT_EQ(feed.Size(), 1u);
  EXPECT_EQ(feed.Front().kind, SNOOP_EVENTS_LOST);
  EXPECT_EQ(feed.Front().lost_events, 12345u);
}

}  // namespace
