// The agent core's driver channel when the channel fails in ways a real socket rarely
// shows: a read request refused while the socket stays open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <filesystem>
#include <vector>

#include "agent/core/tests/LogCapture.h"
#include "agent/service/Snooper.h"
#include "platform/testing/TempFolder.h"
#include "platform/clock.h"
#include "platform/driver_channel.h"
#include "platform/errors.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "platform/testing/FakeAccountLookup.h"
#include "platform/testing/FakeHostInfo.h"
#include "platform/thread.h"
#include "platform/testing/FakeClock.h"
#include "platform/testing/FakeSessionInfo.h"

namespace {

// A channel that opens and whose read requests fail with `readError` while it stays open.
class RefusingDriver final : public platform::DriverChannel {
 public:
  uint32_t Open() override {
    ++opens;
    if (openError != 0) return openError;
    m_open = true;
    return 0;
  }
  uint32_t IssueRead(uint32_t records) override {
    if (readError != 0) return readError;
    ++reads;
    asked = records;
    return 0;
  }
  platform::Waitable* CompletionEvent() override { return &m_event; }
  // Completes with the records of `script`, then with the cleanup of an unknown endpoint
  // while `completions` lasts.
  // A completion of several records first when `batches` holds one.
  uint32_t ReadCompletion(uint32_t* status, uint8_t* buffer, size_t* length) override {
    if (!batches.empty()) {
      *status = 0;
      *length = EncodeSnoopRecords(batches.front().data(), batches.front().size(), buffer);
      batches.pop_front();
      return 0;
    }
    if (!script.empty()) {
      *status = 0;
      *length = EncodeSnoopRecord(script.front(), buffer);
      script.pop_front();
      return 0;
    }
    if (completions == 0) return winerr::kIoPending;
    --completions;
    SnoopRecord record;
    record.kind = SNOOP_CLEANUP_ADDRESS;
    record.protocol = SNOOP_PROTOCOL_TCP;
    *status = 0;
    *length = EncodeSnoopRecord(record, buffer);
    return 0;
  }
  void Cancel() override { m_open = false; }
  bool IsOpen() const override { return m_open; }

  uint32_t openError = 0;
  uint32_t readError = winerr::kNotEnoughMemory;
  int opens = 0;
  int reads = 0;
  int completions = 0;
  uint32_t asked = 0;  // records the last read asked for
  std::deque<SnoopRecord> script;
  std::deque<std::vector<SnoopRecord>> batches;

 private:
  bool m_open = false;
  platform::Event m_event{platform::Event::Kind::ManualReset};
};

// Records a pool of the default sizes hands out at most.
uint32_t RecordsTheDefaultPoolHolds() { return CSendDataPool(SendDataPoolSettings{}).Capacity(); }

// The agent core on fakes, with the driver under the test's control; the registry file
// lives in a folder of the test's own.
struct DriverRetry : public ::testing::Test {
  DriverRetry() {
    setenv("KESTAVO_REGISTRY_DIR", dir.Path().c_str(), 1);
    registry = platform::MakeSystemRegistry();
  }
  ~DriverRetry() override { unsetenv("KESTAVO_REGISTRY_DIR"); }
  AgentServices Services() { return AgentServices{accounts, sessions, host, clock, *registry, driver}; }

  platform::TempFolder dir{"kestavo-driver-retry"};
  platform::FakeAccountLookup accounts;
  platform::FakeSessionInfo sessions;
  platform::FakeHostInfo host;
  platform::FakeClock clock;
  std::unique_ptr<platform::Registry> registry;
  RefusingDriver driver;
};

TEST_F(DriverRetry, ReadRefusedWhileTheSocketStaysOpenIsALostChannelOpenedAgain) {
  Snooper snooper(Services());

  snooper.StartSnooping();
  EXPECT_EQ(driver.opens, 1);
  EXPECT_FALSE(driver.IsOpen()) << "closed, to be opened again";
  const uint32_t wait = snooper.DriverRetryWaitMs();
  EXPECT_LE(wait, kDriverRetryFirstMs) << "not left blind: a retry is due";

  // Still refused after the first retry: the wait grows.
  clock.AdvanceMs(wait);
  snooper.RetryDriverIfDue();
  EXPECT_EQ(driver.opens, 2);
  EXPECT_GT(snooper.DriverRetryWaitMs(), kDriverRetryFirstMs);
  EXPECT_LE(snooper.DriverRetryWaitMs(), 2 * kDriverRetryFirstMs);

  // Once requests go through, the channel is open with one read outstanding.
  driver.readError = 0;
  clock.AdvanceMs(snooper.DriverRetryWaitMs());
  snooper.RetryDriverIfDue();
  EXPECT_EQ(driver.opens, 3);
  EXPECT_TRUE(driver.IsOpen());
  EXPECT_EQ(driver.reads, 1);
  EXPECT_EQ(snooper.DriverRetryWaitMs(), platform::kInfinite);
  snooper.CloseDevice();
}

TEST_F(DriverRetry, DriverThatCannotBeOpenedIsRetriedOnlyWhenEachWaitIsOver) {
  driver.openError = winerr::kFileNotFound;
  Snooper snooper(Services());

  snooper.StartSnooping();
  EXPECT_EQ(driver.opens, 1);
  EXPECT_EQ(snooper.DriverRetryWaitMs(), kDriverRetryFirstMs);
  // Each failed retry doubles the wait; nothing is tried before it is over.
  for (const uint32_t wait : {kDriverRetryFirstMs, 2 * kDriverRetryFirstMs, 4 * kDriverRetryFirstMs}) {
    const int before = driver.opens;
    clock.AdvanceMs(wait - 1);
    snooper.RetryDriverIfDue();
    EXPECT_EQ(driver.opens, before) << wait;
    clock.AdvanceMs(1);
    snooper.RetryDriverIfDue();
    EXPECT_EQ(driver.opens, before + 1) << wait;
    EXPECT_EQ(snooper.DriverRetryWaitMs(), NextDriverRetryDelay(wait)) << wait;
  }

  // The driver appears: the next retry opens it and reads.
  driver.openError = 0;
  driver.readError = 0;
  clock.AdvanceMs(snooper.DriverRetryWaitMs());
  snooper.RetryDriverIfDue();
  EXPECT_TRUE(driver.IsOpen());
  EXPECT_EQ(driver.reads, 1);
  EXPECT_EQ(snooper.DriverRetryWaitMs(), platform::kInfinite);
  snooper.CloseDevice();
}

// While the dispatcher is behind, or the pool is spent on records waiting for answers, the
// driver keeps its records: the next read waits until there is room again instead of the
// queue dropping its oldest records or the pool refusing new ones.
TEST_F(DriverRetry, NextReadIsHeldWhileTheSendQueueOrThePoolIsNearlyFull) {
  for (const bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "send queue" : "pool");
    driver.readError = 0;
    driver.reads = 0;
    Snooper snooper(Services());  // not initialized: no dispatcher drains the queue
    CDataQueue& queue = snooper.ConnectionManager().Queue();
    // Records in the queue, or out of the pool as if waiting in the outstanding table.
    std::vector<send_data_t*> waiting;
    const auto take = [&] {
      send_data_t* record = snooper.AllocSendData();
      ASSERT_NE(record, nullptr);
      if (queued) {
        queue.Enqueue(record);
      } else {
        waiting.push_back(record);
      }
    };
    const auto give_back = [&] {
      snooper.ReleaseSendData(queued ? queue.Dequeue() : waiting.back());
      if (!queued) waiting.pop_back();
    };
    const uint32_t mark = (queued ? queue.Capacity() : RecordsTheDefaultPoolHolds()) - kRecordHeadroom;
    for (uint32_t i = 0; i < mark; ++i) take();

    snooper.StartSnooping();
    EXPECT_EQ(driver.reads, 0) << "held from the first read on";
    EXPECT_EQ(snooper.HeldReadWaitMs(), kHeldReadRecheckMs);
    snooper.ResumeHeldReadIfRoom();
    EXPECT_EQ(driver.reads, 0) << "no room yet";

    give_back();
    snooper.ResumeHeldReadIfRoom();
    EXPECT_EQ(driver.reads, 1);
    EXPECT_EQ(snooper.HeldReadWaitMs(), platform::kInfinite);

    // A completion while it is full again: handled, and the next read is held.
    take();
    driver.completions = 1;
    EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
    EXPECT_EQ(snooper.ReadSnoopEvents(), 0u);
    EXPECT_EQ(driver.reads, 1);
    EXPECT_EQ(queue.OverflowCount(), 0u) << "nothing dropped";
    give_back();
    snooper.ResumeHeldReadIfRoom();
    EXPECT_EQ(driver.reads, 2);
    snooper.CloseDevice();
    queue.Clear();
    for (send_data_t* record : waiting) snooper.ReleaseSendData(record);
  }
}

// The driver's own records: a loss is a Warning once per series (then a count a minute),
// a replay's end without its begin does nothing, and every record counts as handled.
TEST_F(DriverRetry, DriverLossesAreWarnedOncePerSeriesAndReplayRecordsAreHandled) {
  LogCapture log;
  driver.readError = 0;
  Snooper snooper(Services());
  snooper.SetLogger(log.Logger());
  snooper.StartSnooping();
  auto record = [](uint32_t kind, uint64_t lost = 0) {
    SnoopRecord r;
    r.kind = kind;
    r.lost_events = lost;
    return r;
  };
  const auto handle = [&](const SnoopRecord& r) {
    driver.script.push_back(r);
    EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
    EXPECT_EQ(snooper.ReadSnoopEvents(), 0u);
  };
  handle(record(SNOOP_REPLAY_END));
  EXPECT_FALSE(log.Contains("told what is open")) << "an end without a begin";
  handle(record(SNOOP_REPLAY_BEGIN));
  handle(record(SNOOP_REPLAY_END));
  EXPECT_TRUE(log.Contains("The device driver told what is open; 0 connections that closed meanwhile were closed"));

  handle(record(SNOOP_EVENTS_LOST, 92));
  handle(record(SNOOP_EVENTS_LOST, 7));
  clock.Advance(30);
  handle(record(SNOOP_EVENTS_LOST, 8));
  const std::string text = log.Text();
  EXPECT_NE(text.find("The device driver lost 92 events"), std::string::npos) << text;
  EXPECT_EQ(text.find("lost 7 events"), std::string::npos) << "one Warning per series";
  clock.Advance(31);
  handle(record(SNOOP_EVENTS_LOST, 9));
  EXPECT_TRUE(log.Contains("The device driver lost events 3 more times since the last such line")) << log.Text();
  EXPECT_EQ(snooper.HandledRecordCount(), 7u);
  snooper.CloseDevice();
  snooper.SetLogger(nullptr);
}

// More entries to close after a replay than the send queue has room for: the closes go as
// room comes, and the driver's next records wait until the last of them is queued.
TEST_F(DriverRetry, ClosesAfterAReplayWaitForRoomAndHoldTheNextRecords) {
  driver.readError = 0;
  Snooper snooper(Services());  // not initialized: no dispatcher drains the queue
  CDataQueue& queue = snooper.ConnectionManager().Queue();
  snooper.StartSnooping();
  const auto handle = [&](const SnoopRecord& r) {
    driver.script.push_back(r);
    EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
    (void)snooper.ReadSnoopEvents();
  };
  for (uint16_t port = 1; port <= 5; ++port) {
    SnoopRecord open;
    open.kind = SNOOP_OPEN_ADDRESS;
    open.protocol = SNOOP_PROTOCOL_TCP;
    open.local_ip = 0x0A000005;
    open.local_port = port;
    ASSERT_TRUE(SnoopSid::FromText("S-1-22-1-1000", &open.owner_sid));
    handle(open);
  }
  ASSERT_EQ(queue.Count(), 5u);
  // Room for two more records only.
  std::vector<send_data_t*> filler;
  while (queue.Count() < queue.Capacity() - kRecordHeadroom - 2) {
    send_data_t* record = snooper.AllocSendData();
    ASSERT_NE(record, nullptr);
    queue.Enqueue(record);
  }
  SnoopRecord begin, end;
  begin.kind = SNOOP_REPLAY_BEGIN;
  end.kind = SNOOP_REPLAY_END;
  handle(begin);
  const int reads = driver.reads;
  handle(end);  // nothing replayed: all five went
  EXPECT_EQ(queue.Count(), queue.Capacity() - kRecordHeadroom) << "two closes";
  EXPECT_EQ(driver.reads, reads) << "the next records wait";
  snooper.ResumeHeldReadIfRoom();
  EXPECT_EQ(driver.reads, reads);

  for (int i = 0; i < 4; ++i) snooper.ReleaseSendData(queue.Dequeue());
  snooper.ResumeHeldReadIfRoom();
  EXPECT_EQ(driver.reads, reads + 1) << "the last three closes queued, and room for one more: reading goes on";
  size_t closes = 0;
  while (queue.Count() > 0) {
    send_data_t* record = queue.Dequeue();
    closes += record->op == OP_CLOSE ? 1 : 0;
    snooper.ReleaseSendData(record);
  }
  EXPECT_EQ(closes, 5u);
  for (uint16_t port = 1; port <= 5; ++port) EXPECT_FALSE(snooper.Addresses().Find(0x0A000005, port)->m_bInUse);
  snooper.CloseDevice();
}

}  // namespace

namespace {

SnoopRecord Open(uint16_t port) {
  SnoopRecord open;
  open.kind = SNOOP_OPEN_ADDRESS;
  open.protocol = SNOOP_PROTOCOL_TCP;
  open.local_ip = 0x0A000005;
  open.local_port = port;
  open.file_object = port;
  EXPECT_TRUE(SnoopSid::FromText("S-1-22-1-1000", &open.owner_sid));
  return open;
}

SnoopRecord Cleanup(uint16_t port) {
  SnoopRecord cleanup = Open(port);
  cleanup.kind = SNOOP_CLEANUP_ADDRESS;
  cleanup.owner_sid = SnoopSid{};
  return cleanup;
}

SnoopRecord OfKind(uint32_t kind) {
  SnoopRecord r;
  r.kind = kind;
  return r;
}

// What the run loop does on a completion: every record of it, then the next read.
void HandleCompletion(Snooper& snooper) {
  do {
    EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
  } while (snooper.RecordsWaiting());
  EXPECT_EQ(snooper.ReadSnoopEvents(), 0u);
}

// The queue's records as "open:port" / "close:port", oldest first; they go back to the pool.
std::vector<std::string> DrainQueue(Snooper& snooper) {
  std::vector<std::string> out;
  CDataQueue& queue = snooper.ConnectionManager().Queue();
  while (queue.Count() > 0) {
    send_data_t* record = queue.Dequeue();
    out.push_back(std::string(record->op == OP_CLOSE ? "close:" : "open:") + std::to_string(record->local_port));
    snooper.ReleaseSendData(record);
  }
  return out;
}

}  // namespace

// A read asks for as many records as the queue and the pool have room for, at most a batch.
TEST_F(DriverRetry, ReadAsksForNoMoreRecordsThanThereIsRoomFor) {
  driver.readError = 0;
  Snooper snooper(Services());  // not initialized: no dispatcher drains the queue
  CDataQueue& queue = snooper.ConnectionManager().Queue();
  snooper.StartSnooping();
  EXPECT_EQ(driver.asked, platform::kDriverBatchRecords);

  while (queue.Count() < queue.Capacity() - kRecordHeadroom - 3) queue.Enqueue(snooper.AllocSendData());
  driver.batches.push_back({Cleanup(1)});  // an unknown endpoint: nothing queued
  HandleCompletion(snooper);
  EXPECT_EQ(driver.reads, 2);
  EXPECT_EQ(driver.asked, 3u) << "room for three records";

  driver.batches.push_back({Open(1), Open(2), Open(3)});
  HandleCompletion(snooper);
  EXPECT_EQ(driver.reads, 2) << "no room left: the next read is held";
  EXPECT_EQ(queue.OverflowCount(), 0u) << "nothing dropped";
  snooper.CloseDevice();
  queue.Clear();
}

// The records of one completion are handled in order, each as a completion of one record
// is, and each counts; no read goes out while some of them wait.
TEST_F(DriverRetry, RecordsOfOneCompletionAreHandledInOrderEachCounted) {
  LogCapture log;
  driver.readError = 0;
  Snooper snooper(Services());
  snooper.SetLogger(log.Logger());
  snooper.StartSnooping();
  driver.batches.push_back({Open(1), Open(2), Cleanup(1), OfKind(9), Open(3)});

  EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
  EXPECT_TRUE(snooper.RecordsWaiting());
  EXPECT_EQ(snooper.ReadSnoopEvents(), 0u);
  EXPECT_EQ(driver.reads, 1) << "the completion's records go first";
  HandleCompletion(snooper);
  EXPECT_FALSE(snooper.RecordsWaiting());
  EXPECT_EQ(driver.reads, 2);
  EXPECT_EQ(snooper.HandledRecordCount(), 5u) << "the other kind counts too";
  EXPECT_EQ(DrainQueue(snooper), (std::vector<std::string>{"open:1", "open:2", "close:1", "open:3"}));

  // A completion of one record after it, as a driver of one record per completion sends.
  driver.script.push_back(Open(6));
  HandleCompletion(snooper);
  EXPECT_EQ(snooper.HandledRecordCount(), 6u);
  EXPECT_EQ(driver.reads, 3);
  EXPECT_FALSE(log.Contains("not handled")) << log.Text();
  // Drained before the Snooper goes: its pool is destroyed before the queue.
  EXPECT_EQ(DrainQueue(snooper), (std::vector<std::string>{"open:6"}));
  snooper.CloseDevice();
  snooper.SetLogger(nullptr);
}

// A replay's end in the middle of a completion whose closes wait for room: the records
// after it wait too, and are handled after the last close, in order.
TEST_F(DriverRetry, RecordsAfterAReplayEndWaitForItsCloses) {
  driver.readError = 0;
  Snooper snooper(Services());  // not initialized: no dispatcher drains the queue
  CDataQueue& queue = snooper.ConnectionManager().Queue();
  snooper.StartSnooping();
  driver.batches.push_back({Open(1), Open(2), Open(3), Open(4), Open(5)});
  HandleCompletion(snooper);
  ASSERT_EQ(DrainQueue(snooper), (std::vector<std::string>{"open:1", "open:2", "open:3", "open:4", "open:5"}));

  const auto fill = [&] {
    send_data_t* record = snooper.AllocSendData();
    record->op = OP_OPEN;
    record->local_port = 0;
    queue.Enqueue(record);
  };
  while (queue.Count() < queue.Capacity() - kRecordHeadroom - 10) fill();
  // The replay names port 1 only.
  std::vector<SnoopRecord> replay = {OfKind(SNOOP_REPLAY_BEGIN), Open(1), OfKind(SNOOP_REPLAY_END), Open(7), Open(8)};
  driver.batches.push_back(replay);
  // Room for two only by the time it is handled.
  for (int i = 0; i < 8; ++i) fill();
  const int reads = driver.reads;
  EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
  while (snooper.RecordsWaiting()) EXPECT_EQ(snooper.handleSnoopEvent(), 1u);
  EXPECT_EQ(snooper.ReadSnoopEvents(), 0u);
  EXPECT_EQ(driver.reads, reads) << "the replayed open and one close queued; three closes to go, then two opens";
  EXPECT_EQ(snooper.HandledRecordCount(), 8u) << "handled up to the replay's end";

  // Room again: the other closes, then the records that waited, then the next read.
  for (int i = 0; i < 18; ++i) snooper.ReleaseSendData(queue.Dequeue());  // filler, the oldest
  snooper.ResumeHeldReadIfRoom();
  ASSERT_TRUE(snooper.RecordsWaiting());
  HandleCompletion(snooper);
  EXPECT_EQ(driver.reads, reads + 1);
  EXPECT_EQ(snooper.HandledRecordCount(), 10u);
  std::vector<std::string> order;
  for (const std::string& r : DrainQueue(snooper)) {
    if (r != "open:0") order.push_back(r);  // not the filler
  }
  EXPECT_EQ(order, (std::vector<std::string>{"open:1", "close:2", "close:3", "close:4", "close:5", "open:7", "open:8"}));
  snooper.CloseDevice();
}
