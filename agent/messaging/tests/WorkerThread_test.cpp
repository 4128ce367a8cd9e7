// Waiting for a worker thread with a time-out; one that does not end stays waited for.
#include <gtest/gtest.h>

#include <atomic>

#include "agent/messaging/WorkerThread.h"
#include "platform/event.h"

namespace {

TEST(WorkerThread, JoinsAThreadThatEndsAndKeepsOneThatDoesNot) {
  std::atomic<int> runs{0};
  CWorkerThread quick;
  ASSERT_TRUE(quick.Start([&] { ++runs; }));
  EXPECT_FALSE(quick.Start([&] { ++runs; })) << "one thread at a time";
  EXPECT_TRUE(quick.JoinFor(5000));
  EXPECT_FALSE(quick.Running());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(quick.Start([&] { ++runs; })) << "startable again once joined";
  EXPECT_TRUE(quick.JoinFor(5000));
  EXPECT_EQ(runs.load(), 2);

  // A thread still running after the time-out is not given up: it may use its owner.
  platform::Event release(platform::Event::Kind::ManualReset);
  std::atomic<bool> finished{false};
  CWorkerThread stuck;
  ASSERT_TRUE(stuck.Start([&] {
    release.Wait(platform::kInfinite);
    finished = true;
  }));
  EXPECT_FALSE(stuck.JoinFor(50)) << "still running after the time-out";
  EXPECT_TRUE(stuck.Running()) << "still this object's";
  EXPECT_FALSE(stuck.Start([] {})) << "one thread at a time";
  release.Set();
  EXPECT_TRUE(stuck.JoinFor(5000)) << "waited for again, it is joined";
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(stuck.Running());

  CWorkerThread never;
  EXPECT_TRUE(never.JoinFor(0)) << "nothing started, nothing to wait for";
}

}  // namespace
