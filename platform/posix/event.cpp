#include "platform/event.h"

#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/thread.h"

namespace platform {

// The event's state lives in `signalled`; the eventfd only wakes threads blocked in poll(),
// and is written only while one may be (a set taken from memory costs no system call).
// Rules that keep the two in step without losing a wake-up or spinning:
//  - a setter raises the flag and then, when it raised it and a waiter is marked asleep,
//    writes; a waiter marks itself asleep and then, when it sees the flag up, writes
//    itself. Both steps are sequentially consistent, so at least one of them writes;
//  - a drain (reading the eventfd to zero) that may have eaten the write of a setter whose
//    flag is still up writes again while someone sleeps, so threads polling still wake;
//  - the eventfd may read ready while the flag is clear (a taker took the flag before the
//    write landed, or a reset skipped a drain it thought needless); a poller that finds
//    this always reads the eventfd before looking at the flag again, so the next poll blocks.
// A wait on events alone sleeps on the events' futex words instead (futex_waitv): two
// system calls a sleep (wait, wake) instead of three (write, poll, read). The same rule
// holds: the waiter counts itself and reads the word before it looks at the flag, and a
// setter that raised the flag and finds a futex sleeper bumps the word and wakes.
struct Event::State {
  UniqueFd fd;
  Kind kind;
  std::atomic<bool> signalled{false};
  std::atomic<int> sleepers{0};         // waits marked asleep on this event in poll()
  std::atomic<bool> wakeWritten{false};  // a write may be in the eventfd; a reset reads it
  std::atomic<uint32_t> futexWord{0};    // bumped to wake waits asleep on the futex
  std::atomic<int> futexSleepers{0};     // waits asleep on futexWord

  void WakeFutexSleepers() {
    futexWord.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&futexWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }

  void Wake() {
    wakeWritten.store(true);
    uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is already ready.
    [[maybe_unused]] ssize_t n = write(fd.Get(), &one, sizeof(one));
  }
  void WakeSleepersIfSignalled() {
    if (signalled.load() && sleepers.load() > 0) Wake();
  }
  void Drain() {
    wakeWritten.store(false);
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd.Get(), &value, sizeof(value));
  }
  void DrainKeepingWakes() {
    Drain();
    WakeSleepersIfSignalled();
  }
};

Event::Event(Kind kind, bool initially_set) : m_state(std::make_unique<State>()) {
  m_state->kind = kind;
  m_state->fd.Reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!m_state->fd) {
    SetLastErrorFromErrno();
    return;
  }
  if (initially_set) Set();
}

Event::~Event() = default;
Event::Event(Event&& other) noexcept = default;
Event& Event::operator=(Event&& other) noexcept = default;

bool Event::Valid() const { return m_state && m_state->fd.Valid(); }

WaitHandle Event::PollHandle() const { return m_state ? m_state->fd.AsWaitHandle() : WaitHandleOf(-1); }

void Event::Set() {
  if (!Valid()) return;
  if (m_state->signalled.exchange(true)) return;
  if (m_state->sleepers.load() > 0) m_state->Wake();
  if (m_state->futexSleepers.load() > 0) m_state->WakeFutexSleepers();
}

void Event::Reset() {
  if (!Valid()) return;
  // Without a write since the last drain there is nothing to read (the usual case).
  if (m_state->signalled.exchange(false) && m_state->wakeWritten.load()) m_state->DrainKeepingWakes();
}

bool Event::IsSet() const { return Valid() && m_state->signalled.load(); }

Waitable::Peek Event::TakeSignalInMemory() {
  if (!Valid()) return Peek::Unknown;
  // An auto-reset take may leave the eventfd ready; the next poll that sees it drains it.
  const bool taken =
      m_state->kind == Kind::ManualReset ? m_state->signalled.load() : m_state->signalled.exchange(false);
  return taken ? Peek::Taken : Peek::Clear;
}

void Event::MarkSleeper(bool asleep) {
  if (!Valid()) return;
  if (!asleep) {
    m_state->sleepers.fetch_sub(1);
    return;
  }
  m_state->sleepers.fetch_add(1);
  // A setter that raised the flag before it saw this sleeper wrote nothing: poll must
  // still see the signal (needed for objects behind one only poll can read).
  if (m_state->signalled.load()) m_state->Wake();
}

bool Event::ConsumeSignal() {
  if (!Valid()) return false;
  if (m_state->kind == Kind::ManualReset) {
    if (m_state->signalled.load()) return true;
    m_state->DrainKeepingWakes();
    return m_state->signalled.load();
  }
  // Draining before taking: a setter that raises the flag after this point writes again
  // if someone sleeps, and otherwise leaves the signal in memory for the next wait.
  m_state->Drain();
  return m_state->signalled.exchange(false);
}

bool Event::Wait(uint32_t timeout_ms) {
  Waitable* self = this;
  return WaitAny(&self, 1, timeout_ms) == 0;
}

struct EventStateAccess {
  using State = Event::State;
  static State* Of(Waitable* object) {
    auto* event = dynamic_cast<Event*>(object);
    return event != nullptr && event->Valid() ? event->m_state.get() : nullptr;
  }
};

namespace {

using EventState = EventStateAccess::State;

constexpr int kAskKernel = -1;
constexpr int kAllClear = -2;

// The first object, in list order, found signalled without a system call; kAllClear when
// every object is known clear; kAskKernel when an object before any signalled one is one
// only poll() can read.
int TakeSignalledInMemory(std::span<Waitable* const> objects) {
  for (size_t i = 0; i < objects.size(); ++i) {
    switch (objects[i]->TakeSignalInMemory()) {
      case Waitable::Peek::Taken:
        return static_cast<int>(i);
      case Waitable::Peek::Clear:
        continue;
      case Waitable::Peek::Unknown:
        return kAskKernel;
    }
  }
  return kAllClear;
}

// Set when futex_waitv cannot be used (kernels before 5.16, a filter that refuses it):
// waits then go through poll() only.
std::atomic<bool> g_futexWaitvMissing{false};

enum class FutexSleep { Woken, TimedOut, Unavailable };

// Sleeps until one of the events may be signalled or `wait_ms` (-1: no limit) passes.
// `states` holds the waited events' states; none is null.
FutexSleep SleepOnFutexWords(std::span<EventState* const> states, int wait_ms) {
  std::array<futex_waitv, kMaxWaitObjects> words{};
  for (size_t i = 0; i < states.size(); ++i) {
    states[i]->futexSleepers.fetch_add(1);
    words[i].val = states[i]->futexWord.load();
    words[i].uaddr = reinterpret_cast<uintptr_t>(&states[i]->futexWord);
    words[i].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
  }
  FutexSleep result = FutexSleep::Woken;
  // Counted and the words read: a setter from now on bumps a word, so only a flag raised
  // before that needs looking at (it is taken by the caller's next look).
  const bool raised =
      std::any_of(states.begin(), states.end(), [](const EventState* state) { return state->signalled.load(); });
  if (!raised) {
    timespec deadline{};
    if (wait_ms >= 0) {
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      const int64_t ns = deadline.tv_nsec + int64_t{wait_ms} * 1'000'000;
      deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
      deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const long rc = syscall(SYS_futex_waitv, words.data(), states.size(), 0, wait_ms >= 0 ? &deadline : nullptr,
                            CLOCK_MONOTONIC);
    // EAGAIN (a word moved before the sleep) and EINTR: look at the flags again. Any other
    // failure (no such call, or one a sandbox's filter refuses) would repeat at once:
    // from then on this process waits with poll().
    if (rc < 0 && errno == ETIMEDOUT) {
      result = FutexSleep::TimedOut;
    } else if (rc < 0 && errno != EAGAIN && errno != EINTR) {
      g_futexWaitvMissing.store(true);
      result = FutexSleep::Unavailable;
    }
  }
  for (EventState* state : states) state->futexSleepers.fetch_sub(1);
  return result;
}

// The states of the listed objects when every one is an event; false otherwise.
bool AllEvents(std::span<Waitable* const> objects, std::array<EventState*, kMaxWaitObjects>* states) {
  if (g_futexWaitvMissing.load(std::memory_order_relaxed)) return false;
  for (size_t i = 0; i < objects.size(); ++i) {
    (*states)[i] = EventStateAccess::Of(objects[i]);
    if ((*states)[i] == nullptr) return false;
  }
  return true;
}

}  // namespace

int WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms) {
  return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout_ms);
}

int WaitAny(Waitable* const* objects, int count, uint32_t timeout_ms) {
  return WaitAny(std::span<Waitable* const>(objects, static_cast<size_t>(count < 0 ? 0 : count)), timeout_ms);
}

int WaitAny(std::span<Waitable* const> objects, uint32_t timeout_ms) {
  if (objects.empty() || objects.size() > static_cast<size_t>(kMaxWaitObjects)) {
    SetLastError(winerr::kInvalidParameter);
    return kWaitFailed;
  }
  std::array<pollfd, kMaxWaitObjects> fds;
  std::array<EventState*, kMaxWaitObjects> states;
  const uint64_t start = TickCountMs();
  for (;;) {
    const int ready = TakeSignalledInMemory(objects);
    if (ready >= 0) return ready;
    if (ready == kAllClear && timeout_ms == 0) return kWaitTimedOut;
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      uint64_t elapsed = TickCountMs() - start;
      wait_ms = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
    }
    if (AllEvents(objects, &states)) {
      switch (SleepOnFutexWords(std::span<EventState* const>(states.data(), objects.size()), wait_ms)) {
        case FutexSleep::TimedOut:
          return kWaitTimedOut;
        case FutexSleep::Woken:
          continue;
        case FutexSleep::Unavailable:
          break;
      }
    }
    for (size_t i = 0; i < objects.size(); ++i) fds[i] = pollfd{FdOf(objects[i]->PollHandle()), POLLIN, 0};
    for (Waitable* object : objects) object->MarkSleeper(true);
    int n = poll(fds.data(), objects.size(), wait_ms);
    for (Waitable* object : objects) object->MarkSleeper(false);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToWin32(errno));
      return kWaitFailed;
    }
    if (n == 0) return kWaitTimedOut;
    for (size_t i = 0; i < objects.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && objects[i]->ConsumeSignal()) {
        return static_cast<int>(i);
      }
    }
    // Another waiter took an auto-reset signal first: wait again for the remaining time.
  }
}

}  // namespace platform
