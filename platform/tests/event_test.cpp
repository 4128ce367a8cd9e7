/*
 * Tests platform::Event with WaitAny. An auto-reset event is cleared by the wait that returns it,
 * while a manual-reset one stays set until Reset. WaitAny returns the index of the first signalled
 * object in list order, times out when none is set, and fails over kMaxWaitObjects. Setting an
 * event while no waiter sleeps leaves its eventfd unwritten.
 */
#include "platform/event.h"
#include "platform/posix/unique_fd.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

using platform::Event;
using platform::WaitAny;

TEST(EventTest, AutoResetEventIsTakenByOneWait) {
  Event e(Event::Kind::AutoReset);
  ASSERT_TRUE(e.Valid());
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_EQ(WaitAny({&e}, 0), 0);
  EXPECT_FALSE(e.IsSet());
  // The first wait took the signal, so this one times out.
  EXPECT_EQ(WaitAny({&e}, 10), platform::kWaitTimedOut);
}

TEST(EventTest, ManualResetEventStaysSetUntilReset) {
  Event e(Event::Kind::ManualReset, true);
  EXPECT_EQ(WaitAny({&e}, 0), 0);
  EXPECT_EQ(WaitAny({&e}, 0), 0);
  e.Reset();
  EXPECT_EQ(WaitAny({&e}, 0), platform::kWaitTimedOut);
}

TEST(EventTest, SeveralSignalledAreServedInListOrder) {
  Event stop(Event::Kind::AutoReset), data(Event::Kind::AutoReset), xml(Event::Kind::AutoReset);
  data.Set();
  xml.Set();
  stop.Set();
  // All three are set; each wait returns the lowest set index and clears that event, giving 0, 1,
  // 2.
  EXPECT_EQ(WaitAny({&stop, &data, &xml}, 0), 0);
  EXPECT_EQ(WaitAny({&stop, &data, &xml}, 0), 1);
  EXPECT_EQ(WaitAny({&stop, &data, &xml}, 0), 2);
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
  Event e(Event::Kind::AutoReset);
  std::thread setter([&] { e.Set(); });
  EXPECT_TRUE(e.Wait(platform::kInfinite));
  setter.join();
}

TEST(EventTest, WaitOnTooManyObjectsFails) {
  Event e(Event::Kind::ManualReset, true);
  std::vector<platform::Waitable*> many(platform::kMaxWaitObjects + 1, &e);
  // One object over the limit fails even though every entry is signalled; exactly kMaxWaitObjects,
  // one pointer repeated, succeeds.
  EXPECT_EQ(WaitAny(many.data(), static_cast<int>(many.size()), 0), platform::kWaitFailed);
  EXPECT_EQ(WaitAny(many.data(), platform::kMaxWaitObjects, 0), 0);
}

// Signals taken from memory cost no system call: with nobody asleep on the event, a set
// and a reset leave the eventfd untouched, and a sleeping waiter is still woken.
TEST(EventTest, SetWithNobodyAsleepLeavesTheEventfdUnwritten) {
  auto readable = [](const Event& e) {
    pollfd p{platform::FdOf(e.PollHandle()), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  };
  for (Event::Kind kind : {Event::Kind::AutoReset, Event::Kind::ManualReset}) {
    Event e(kind);
    e.Set();
    // With no sleeper, the set is kept in memory only, so poll() sees nothing.
    EXPECT_FALSE(readable(e));
    EXPECT_EQ(WaitAny({&e}, 0), 0);
    e.Reset();
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      e.Set();
    });
    // This time the waiter is asleep when the set comes, so the set must wake it through the
    // eventfd.
    EXPECT_EQ(WaitAny({&e}, 10000), 0);
    later.join();
  }
}
