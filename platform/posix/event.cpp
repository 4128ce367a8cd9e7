#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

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
struct Event::State {
  UniqueFd fd;
  Kind kind;
  std::atomic<bool> signalled{false};
  std::atomic<int> sleepers{0};         // waits marked asleep on this event
  std::atomic<bool> wakeWritten{false};  // a write may be in the eventfd; a reset reads it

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
  if (!m_state->signalled.exchange(true) && m_state->sleepers.load() > 0) m_state->Wake();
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

namespace {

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
  const uint64_t start = TickCountMs();
  for (;;) {
    const int ready = TakeSignalledInMemory(objects);
    if (ready >= 0) return ready;
    if (ready == kAllClear && timeout_ms == 0) return kWaitTimedOut;
    for (size_t i = 0; i < objects.size(); ++i) fds[i] = pollfd{FdOf(objects[i]->PollHandle()), POLLIN, 0};
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      uint64_t elapsed = TickCountMs() - start;
      wait_ms = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
    }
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
