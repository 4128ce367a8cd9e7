/*
 * Tests the stop-signal listener. ListenForStopSignals sets up handling for the chosen signals and
 * passes each one, as a StopSignal value, to a callback run on a thread other than the test's.
 * Only one listener may exist per process, and destroying it brings back the handling that was in
 * place before. Received records each value and the calling thread so the test can wait for them.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace {

struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<platform::StopSignal> bits;  // guarded by lock
  // Holds the thread that ran the callback most recently; the test checks that it differs from the
  // test thread.
  std::thread::id thread;

  void Add(platform::StopSignal bit) {
    std::lock_guard<std::mutex> hold(lock);
    bits.push_back(bit);
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  // Returns true once at least count values have arrived, or false after five seconds, so a lost
  // signal fails the test instead of hanging it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(5), [&] { return bits.size() >= count; });
  }
};

TEST(StopSignalsTest, EachRequestReachesTheCallbackOnAnOrdinaryThread) {
  Received received;
  auto listener =
      platform::ListenForStopSignals(platform::kConsoleStopSignals, [&](platform::StopSignal s) { received.Add(s); });
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(platform::ListenForStopSignals(platform::kStopInterrupt, [](platform::StopSignal) {}), nullptr)
      << "one listener per process";

  // Each signal is sent only after the previous one was received, which fixes the order that is
  // checked at the end.
  kill(getpid(), SIGINT);
  ASSERT_TRUE(received.WaitFor(1));
  kill(getpid(), SIGTERM);
  ASSERT_TRUE(received.WaitFor(2));
  // Delivered to another thread of the process: still reaches the callback.
  std::thread([] { raise(SIGHUP); }).join();
  ASSERT_TRUE(received.WaitFor(3));
  std::lock_guard<std::mutex> hold(received.lock);
  EXPECT_EQ(received.bits, (std::vector<platform::StopSignal>{platform::kStopInterrupt, platform::kStopTerminate,
                                                              platform::kStopHangUp}));
  // The callback ran on the listener's own thread, not the one that sent or received the signal.
  EXPECT_NE(received.thread, std::this_thread::get_id());
}

TEST(StopSignalsTest, RestoresEarlierHandlingWhenDestroyed) {
  // SIGHUP is set to ignored first, so the test can see that exact setting come back.
  signal(SIGHUP, SIG_IGN);
  {
    auto listener = platform::ListenForStopSignals(platform::kStopHangUp, [](platform::StopSignal) {});
    ASSERT_NE(listener, nullptr);
  }
  struct sigaction now {};
  // A null new action makes sigaction only read the current handling.
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // Back to the default, so the new listener below starts from the usual handling.
  signal(SIGHUP, SIG_DFL);
  // A new listener may start once the old one is gone.
  EXPECT_NE(platform::ListenForStopSignals(platform::kStopHangUp, [](platform::StopSignal) {}), nullptr);
}

}  // namespace
