// Waiting for a worker thread with a time-out, and giving up on one that does not end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "agent/messaging/WorkerThread.h"
#include "platform/event.h"

namespace {

TEST(WorkerThread, JoinsAThreadThatEndsAndGivesUpOnOneThatDoesNot) {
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

  // What the stuck thread uses must outlive it: it is shared with the thread.
  auto release = std::make_shared<platform::Event>(platform::Event::Kind::ManualReset);
  auto finished = std::make_shared<platform::Event>(platform::Event::Kind::ManualReset);
  {
    CWorkerThread stuck;
    ASSERT_TRUE(stuck.Start([release, finished] {
      release->Wait(platform::kInfinite);
      finished->Set();
    }));
    EXPECT_FALSE(stuck.JoinFor(50)) << "still running after the time-out: detached";
    EXPECT_FALSE(stuck.Running());
  }  // destroying the owner of a detached thread neither blocks nor crashes
  release->Set();
  EXPECT_TRUE(finished->Wait(5000)) << "the detached thread ran to its end";

  CWorkerThread never;
  EXPECT_TRUE(never.JoinFor(0)) << "nothing started, nothing to wait for";
}

}  // namespace
