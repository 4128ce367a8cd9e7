/*
 * Unit and stress tests for the outstanding-request table (CHashMap2) and the send queue that
 * feeds it, using a counting TestPool so that any record leaked or released twice shows up in the
 * pool's counters. The single-threaded tests check bucket choice, add, find, remove and clear, and
 * the timed retransmit scan driven by a FakeClock. The threaded test runs producers, a dispatcher,
 * an acknowledging listener and the retransmit scan together against one queue and table. It
 * checks that every record ends up back in the pool exactly once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/messaging/DataQueue.h"
#include "agent/messaging/OutstandingTable.h"
#include "agent/messaging/tests/TestPool.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/testing/FakeClock.h"

namespace {

using kestavo_test::LogCapture;
using kestavo_test::TestPool;
using kestavo_test::VerboseLogging;
using kestavo_test::Record;

// The bucket is bits five to fourteen of the id, i.e. (id >> 5) & 1023: 95 >> 5 is 2, 32767 >> 5
// is 1023, and 32768 >> 5 is 1024, which wraps to bucket 0.
TEST(HashMap2Test, BucketsAreBitsFiveToFourteen) {
  struct Case {
    uint32_t id, bucket;
  } cases[] = {{0, 0}, {31, 0}, {32, 1}, {64, 2}, {95, 2}, {96, 3}, {127, 3}, {32767, 1023}, {32768, 0}, {0xFFFFFFFF, 1023}};
  for (const Case& c : cases) EXPECT_EQ(CHashMap2::BucketOf(c.id), c.bucket) << c.id;
}

// Records are taken from a pool of 8. Each FreeCount/AllFree check shows whether the table kept a
// record or gave it back.
TEST(HashMap2Test, AddFindRemoveAndClear) {
  LogCapture log;
  TestPool pool(8);
  {
    VerboseLogging verbose;
    CConnMgr conn(pool);
    conn.SetLogger(log.Logger());  // passed on to the table
    CHashMap2& table = conn.Table();

    send_data_t* early = Record(pool, 7);
    table.Add(early);  // no buckets yet: not kept, not lost
    EXPECT_TRUE(log.Has("HashMap:Add NULL table"));
    // The rejected record went back to the pool, because every slot is free again.
    EXPECT_EQ(pool.FreeCount(), pool.Capacity());
    EXPECT_EQ(table.Count(), 0u);

    ASSERT_EQ(table.CreateTable(), 0u);
    EXPECT_TRUE(log.Has("HashMap:table created"));
    send_data_t* r64 = Record(pool, 64);
    send_data_t* r95 = Record(pool, 95);
    send_data_t* again64 = Record(pool, 64);
    table.Add(r64);
    table.Add(r95);
    table.Add(again64);
    // A null record is ignored: the count below stays at 3, covering only the two id 64 records
    // and 95.
    table.Add(nullptr);
    EXPECT_TRUE(log.Has("HashMap:found packet for id[64]"));
    EXPECT_TRUE(log.Has("HashMap:Add Hash:2, Rqst:95"));
    EXPECT_EQ(table.Count(), 3u);

    EXPECT_EQ(table.Find(95), r95);
    EXPECT_EQ(table.Remove(96), nullptr);
    EXPECT_EQ(table.Count(), 3u) << "removing an absent id changes nothing";
    EXPECT_EQ(table.Remove(64), r64) << "the first added of two equal ids";
    EXPECT_EQ(table.Find(64), again64);
    EXPECT_EQ(table.Count(), 2u);
    // Remove hands ownership back to the caller, so the test must release r64 itself or the final
    // AllFree checks fail.
    pool.ReleaseSendData(r64);

    // Clear releases every record still held and drops the buckets. The next Add therefore takes
    // the no-table path again and releases its record.
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_TRUE(pool.AllFree());
    EXPECT_EQ(table.Find(95), nullptr);
    table.Add(Record(pool, 1));  // after Clear the table has no buckets
    EXPECT_TRUE(pool.AllFree());
    ASSERT_EQ(table.CreateTable(), 0u);
    table.Add(Record(pool, 2));
  }
  EXPECT_TRUE(pool.AllFree()) << "destruction releases what the table holds";
}

struct ScanCase {
  const char* name;
  int32_t retries;
  // Seconds after the first send at which scans run, and what each scan does with the
  // record: 'w' still waiting in the table, 'q' queued again, 'x' deleted.
  std::vector<std::pair<int64_t, char>> scans;
};

// The timeout is 5 seconds. A record is requeued only once more than 5 seconds have passed, so +5
// waits and +6 requeues. Each resend restarts the timer: requeued at 1006, still waiting at 1011,
// requeued at 1012. At 1018, with two retries used, it is deleted, and ExpiredCount and the pool
// show it released.
TEST(HashMap2Test, RetransmitScanRequeuesAfterTimeoutAndDeletesAfterRetries) {
  const ScanCase cases[] = {
      {"two retries", 2, {{5, 'w'}, {6, 'q'}, {11, 'w'}, {12, 'q'}, {18, 'x'}}},
      {"no retries", 0, {{5, 'w'}, {6, 'x'}}},
  };
  for (const ScanCase& c : cases) {
    LogCapture log;
    TestPool pool(4);
    VerboseLogging verbose;
    platform::FakeClock clock(1000);
    CDataQueue queue(pool);
    CHashMap2 table(pool);
    table.SetLogger(log.Logger());
    ASSERT_EQ(table.CreateTable(), 0u);

    send_data_t* record = Record(pool, 40);
    record->time_sent = clock.NowSeconds();
    table.Add(record);
    // Counts requeues, which must match both send_count on the requeued record and the number of
    // "Sent:'6'" log lines, since each requeue comes 6 seconds after a send.
    int32_t rounds = 0;
    for (auto [at, expect] : c.scans) {
      clock.Set(1000 + at);
      ASSERT_EQ(table.RetransmitScan(queue, 5, c.retries, clock), 0u);
      switch (expect) {
        case 'w':
          EXPECT_EQ(table.Count(), 1u) << c.name << " at +" << at;
          EXPECT_EQ(queue.Count(), 0u) << c.name << " at +" << at;
          break;
        case 'q': {
          ++rounds;
          EXPECT_EQ(table.Count(), 0u) << c.name << " at +" << at;
          send_data_t* requeued = queue.Dequeue();
          ASSERT_EQ(requeued, record) << c.name << " at +" << at;
          EXPECT_EQ(requeued->send_count, rounds);
          EXPECT_EQ(requeued->request_id, 40u) << "keeps its id";
          requeued->time_sent = clock.NowSeconds();  // what the sender does when it sends again
          table.Add(requeued);
          break;
        }
        case 'x':
          EXPECT_EQ(table.Count(), 0u) << c.name;
          EXPECT_EQ(queue.Count(), 0u) << c.name;
          EXPECT_EQ(table.ExpiredCount(), 1u) << c.name;
          EXPECT_TRUE(pool.AllFree()) << c.name;
          break;
      }
    }
    EXPECT_EQ(log.Count("Kestavo Retransmit: TimedOut Pkt!Queueing RqstId:'40'Sent:'6' Sec ago SendCnt:'"),
              static_cast<size_t>(rounds))
        << c.name;
    // The deletion line reports retries + 1 as the send count: 3 for the two-retry case and 1 for
    // the no-retry case.
    EXPECT_TRUE(log.Has("Kestavo Retransmit:No Response for reqstId:'40'.SendCount:'" +
                        std::to_string(c.retries + 1) + "'.Requst Deleted."))
        << c.name << "\n" << log.Text();
  }
}

// Producers on several threads, one dispatcher that sends (tracks opens, releases the
// rest), a listener that acknowledges, and the retransmit scan, all at once.
TEST(SendQueueThreadedTest, NoRecordLostOrReleasedTwice) {
  // The pool of 4096 is smaller than the 9000 records the producers try to make. When allocation
  // fails, that attempt is skipped, not retried, so produced may fall short of 9000.
  TestPool pool(4096);
  platform::FakeClock clock(5000);
  platform::Event data(platform::Event::Kind::ManualReset);
  {
    CDataQueue queue(pool);
    CConnMgr conn(pool);
    CHashMap2& table = conn.Table();
    ASSERT_EQ(table.CreateTable(), 0u);
    queue.SetDataEvent(&data);

    std::atomic<bool> producing{true};
    std::atomic<bool> running{true};
    std::atomic<uint32_t> lastId{0};
    std::atomic<uint32_t> produced{0};

    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < 3000; ++i) {
          send_data_t* record = pool.AllocSendData();
          if (record == nullptr) {
            std::this_thread::yield();
            continue;
          }
          record->kind = SEND_CONNECTION;
          // Every third record is a close. The dispatcher releases closes at once; only opens are
          // tracked in the table.
          record->op = (i % 3 == 0) ? OP_CLOSE : OP_OPEN;
          record->session_id = static_cast<uint32_t>(t);
          queue.Enqueue(record, i % 50 == 0);
          ++produced;
        }
      });
    }
    std::thread dispatcher([&] {
      uint32_t nextId = 1;
      while (running) {
        // The timed wait lets the dispatcher notice running turning false even when no data
        // arrives.
        if (!data.Wait(5)) continue;
        while (send_data_t* record = queue.Dequeue()) {
          // Ids are assigned only on a record's first send, so a record requeued by the scan keeps
          // its id and the listener can still acknowledge it.
          if (record->send_count == 0) record->request_id = nextId++;
          lastId = record->request_id;
          if (record->op == OP_OPEN) {
            record->time_sent = clock.NowSeconds();
            table.Add(record);
          } else {
            pool.ReleaseSendData(record);
          }
        }
      }
    });
    std::thread listener([&] {
      uint32_t id = 1;
      while (running) {
        // The listener only acknowledges ids below the last one dispatched. Skipping even ids
        // leaves half the opens unanswered, to be retried once and then expired.
        if (id < lastId) {
          if (send_data_t* acknowledged = table.Remove(id)) pool.ReleaseSendData(acknowledged);
          id += 2;  // every other notification goes unanswered
        } else {
          std::this_thread::yield();
        }
      }
    });
    std::thread retransmit([&] {
      while (running) {
        // Each pass advances the shared clock by 3 seconds against a 5-second timeout, so
        // unanswered records time out within two passes.
        clock.Advance(3);
        table.RetransmitScan(queue, 5, 1, clock);
        std::this_thread::yield();
      }
    });

    for (auto& producer : producers) producer.join();
    producing = false;
    // Let the unanswered notifications run out of retries, then stop.
    for (int i = 0; i < 2000 && (queue.Count() != 0 || table.Count() != 0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    dispatcher.join();
    listener.join();
    retransmit.join();

    EXPECT_GT(produced.load(), 0u);
    EXPECT_GT(table.ExpiredCount(), 0u);
    // Anything still queued or tracked is released here before the pool counters are checked.
    queue.Clear();
    table.Clear();
  }
  EXPECT_EQ(pool.BadReleases(), 0u);
  EXPECT_EQ(pool.FreeCount(), pool.Capacity());
}

}  // namespace
