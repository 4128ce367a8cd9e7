/*
 * Exercises CDataQueue over a TestPool of send_data_t records: ordering with head insertion, the
 * data event, overflow that drops the oldest record, and the run-based overflow log. Records come
 * from the pool through Record. Each test ends by checking that every record is back in the pool,
 * whether the test released it after Dequeue or the queue released it on Clear, overflow or
 * destruction. The overflow test calls the class-wide ResetOverflowMessageCounters before building
 * its queue, so its first overflow logs the first-time message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/messaging/DataQueue.h"
#include "agent/messaging/tests/TestPool.h"
#include "platform/event.h"

namespace {

using kestavo_test::LogCapture;
using kestavo_test::TestPool;
using kestavo_test::Record;

TEST(DataQueueTest, FirstInFirstOutWithHeadInsertAndDataEvent) {
  // At most three records are out at once, so eight is enough.
  TestPool pool(8);
  {
    CDataQueue queue(pool);
    platform::Event data(platform::Event::Kind::ManualReset);
    EXPECT_EQ(queue.Dequeue(), nullptr) << "empty queue, no event yet";
    queue.SetDataEvent(&data);

    send_data_t* a = Record(pool, 1);
    send_data_t* b = Record(pool, 2);
    send_data_t* reset = Record(pool, 3);
    queue.Enqueue(a);
    EXPECT_TRUE(data.IsSet());
    queue.Enqueue(b);
    // Asked for the head and the queue is not full, so this record comes out first although it
    // went in last.
    queue.Enqueue(reset, true);
    EXPECT_EQ(queue.Count(), 3u);

    EXPECT_EQ(queue.Dequeue(), reset);
    EXPECT_EQ(queue.Dequeue(), a);
    EXPECT_TRUE(data.IsSet()) << "one record left";
    EXPECT_EQ(queue.Dequeue(), b);
    // The event is manual-reset, so staying clear here shows the queue resets it itself when the
    // last record leaves.
    EXPECT_FALSE(data.IsSet()) << "reset when the last record is taken";
    EXPECT_EQ(queue.Dequeue(), nullptr);
    for (send_data_t* r : {a, b, reset}) pool.ReleaseSendData(r);

    queue.Enqueue(Record(pool, 4));
    queue.Enqueue(Record(pool, 5));
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_TRUE(pool.AllFree()) << "Clear releases every queued record";

    // Left queued so the end of the scope must release it.
    queue.Enqueue(Record(pool, 6));
  }
  EXPECT_TRUE(pool.AllFree()) << "destruction releases what is still queued";
}

// Capacity 50000 lets the queue hold 50001 records; every further record pushes the oldest
// out. The first overflow is logged, then one message per 50002 further overflows.
TEST(DataQueueTest, OverflowDropsOldestAppendsAndLogsInRuns) {
  LogCapture log;
  TestPool pool(50010);
  CDataQueue::ResetOverflowMessageCounters();
  CDataQueue queue(pool);
  queue.SetLogger(log.Logger());
  ASSERT_EQ(queue.Capacity(), 50000u);

  std::vector<send_data_t*> queued;
  for (uint32_t id = 1; id <= 50001; ++id) queued.push_back(Record(pool, id));
  for (send_data_t* r : queued) queue.Enqueue(r);
  EXPECT_EQ(queue.OverflowCount(), 0u);
  EXPECT_FALSE(log.Has("Queue overflown"));

  send_data_t* newest = Record(pool, 60000);
  queue.Enqueue(newest, true);  // at head asked, but a full queue appends
  EXPECT_EQ(queue.Count(), 50001u);
  EXPECT_EQ(queue.OverflowCount(), 1u);
  EXPECT_EQ(log.Count("'SendQ' Queue overflown first time"), 1u);
  // 50002 records were allocated and the queue released one, so 50001 are still out.
  EXPECT_EQ(pool.FreeCount(), pool.Capacity() - 50001) << "the oldest went back to the pool";
  send_data_t* head = queue.Dequeue();
  ASSERT_EQ(head->request_id, 2u) << "record 1 was dropped and the new one went to the tail";
  queue.Enqueue(head, true);  // not full any more: at the head again
  EXPECT_EQ(queue.OverflowCount(), 1u);

  // Overflows 2 .. 50002 write nothing; number 50003 writes the first run message.
  for (uint32_t n = 2; n <= 50002; ++n) queue.Enqueue(Record(pool, 100000 + n));
  EXPECT_EQ(log.Count("Queue overflown"), 1u);
  queue.Enqueue(Record(pool, 200000));
  // One earlier overflow, 50001 from the loop, and this one: 50003.
  EXPECT_EQ(queue.OverflowCount(), 50003u);
  EXPECT_EQ(log.Count("Queue overflown"), 2u);
  EXPECT_EQ(log.Count("'SendQ' Queue overflown 1*500 times"), 1u);

  // Overflows 2 .. 50003 pushed out records 2 .. 50001, 60000 and 100002.
  send_data_t* first = queue.Dequeue();
  EXPECT_EQ(first->request_id, 100003u);
  pool.ReleaseSendData(first);
  queue.Clear();
  EXPECT_TRUE(pool.AllFree());
}

}  // namespace
