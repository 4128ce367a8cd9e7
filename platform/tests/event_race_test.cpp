// The event's in-memory state against its eventfd, with setters and waiters racing: no
// wake-up may be lost and a waiter may not spin. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/udp_socket.h"

using platform::Event;
using platform::WaitAny;

namespace {

// Generous: a lost wake-up shows as a wait that never ends, not as a slow one.
constexpr uint32_t kLostWakeUpMs = 10000;

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU time the calling thread spends in a wait that should sleep for `ms` and time out.
double CpuMsOfIdleWait(Event& e, uint32_t ms) {
  const double before = ThreadCpuMs();
  EXPECT_FALSE(e.Wait(ms)) << "nothing set the event";
  return ThreadCpuMs() - before;
}

}  // namespace

TEST(EventRaceTest, PingPongBetweenTwoThreadsLosesNoWakeUp) {
  constexpr int kRounds = 5000;
  Event ping(Event::Kind::AutoReset), pong(Event::Kind::AutoReset);
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!ping.Wait(kLostWakeUpMs)) ++lost;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    if (!pong.Wait(kLostWakeUpMs)) ++lost;
  }
  other.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_FALSE(ping.IsSet());
  EXPECT_FALSE(pong.IsSet());
}

// Several setters against one waiter that takes each signal either from memory or after
// poll(): every signal the waiter does not see is still pending at the end.
TEST(EventRaceTest, SettersRacingAWaiterLeaveNoSignalBehind) {
  for (Event::Kind kind : {Event::Kind::AutoReset, Event::Kind::ManualReset}) {
    Event e(kind), stop(Event::Kind::ManualReset);
    std::atomic<bool> setting{true};
    std::vector<std::thread> setters;
    for (int t = 0; t < 3; ++t) {
      setters.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          e.Set();
          if (kind == Event::Kind::ManualReset && i % 3 == 0) e.Reset();
        }
      });
    }
    std::thread waiter([&] {
      while (setting.load()) {
        if (WaitAny({&stop, &e}, 1) == 1 && kind == Event::Kind::ManualReset) e.Reset();
      }
    });
    for (auto& s : setters) s.join();
    setting = false;
    waiter.join();
    // Whatever state the race left, a new signal must wake a waiter blocked in poll().
    e.Reset();
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      e.Set();
    });
    EXPECT_EQ(WaitAny({&stop, &e}, kLostWakeUpMs), 1) << (kind == Event::Kind::AutoReset ? "auto" : "manual");
    late.join();
  }
}

// A signal taken from memory leaves the eventfd readable; the next wait must not keep
// finding it readable and spin until its time-out.
TEST(EventRaceTest, WaitAfterASignalTakenFromMemorySleeps) {
  Event e(Event::Kind::AutoReset);
  e.Set();
  ASSERT_EQ(WaitAny({&e}, 0), 0);
  EXPECT_LT(CpuMsOfIdleWait(e, 300), 100.0) << "the wait spun instead of sleeping";

  Event manual(Event::Kind::ManualReset);
  manual.Set();
  ASSERT_EQ(WaitAny({&manual}, 0), 0);
  manual.Reset();
  EXPECT_LT(CpuMsOfIdleWait(manual, 300), 100.0) << "the wait spun instead of sleeping";
}

// An event listed after an object only poll() can read (a socket) is not looked at in
// memory before the wait blocks: a set racing the waiter's sleep must still wake it.
TEST(EventRaceTest, EventBehindASocketIsNotMissedWhileTheWaiterFallsAsleep) {
  platform::UdpSocket quiet;  // never readable
  ASSERT_EQ(quiet.Bind("127.0.0.1", 0), 0u);
  for (Event::Kind kind : {Event::Kind::AutoReset, Event::Kind::ManualReset}) {
    Event e(kind), done(Event::Kind::AutoReset);
    constexpr int kRounds = 3000;
    std::atomic<int> lost{0};
    std::thread setter([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 3 == 0) std::this_thread::yield();  // vary which side gets there first
        e.Set();
        if (!done.Wait(kLostWakeUpMs)) ++lost;
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      if (WaitAny({&quiet, &e}, kLostWakeUpMs) != 1) ++lost;
      if (kind == Event::Kind::ManualReset) e.Reset();
      done.Set();
    }
    setter.join();
    EXPECT_EQ(lost.load(), 0) << (kind == Event::Kind::AutoReset ? "auto" : "manual");
  }
}

// One event waited on at once by a wait that needs poll() (it also waits on a socket) and
// by one on events alone (which sleeps on the futex): a set wakes both.
TEST(EventRaceTest, SetWakesWaitersOfBothKinds) {
  platform::UdpSocket quiet;
  ASSERT_EQ(quiet.Bind("127.0.0.1", 0), 0u);
  for (int round = 0; round < 200; ++round) {
    Event e(Event::Kind::ManualReset);
    std::atomic<int> woken{0};
    std::thread with_socket([&] { woken += WaitAny({&quiet, &e}, kLostWakeUpMs) == 1 ? 1 : 0; });
    std::thread events_only([&] { woken += e.Wait(kLostWakeUpMs) ? 1 : 0; });
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));  // let both fall asleep
    e.Set();
    with_socket.join();
    events_only.join();
    ASSERT_EQ(woken.load(), 2) << "round " << round;
  }
}
