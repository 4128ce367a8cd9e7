#include "platform/event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/thread.h"

namespace platform {

Event::Event(Kind kind, bool initially_set) : m_kind(kind) {
  m_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_fd < 0) {
    SetLastErrorFromErrno();
    return;
  }
  if (initially_set) Set();
}

Event::~Event() {
  if (m_fd >= 0) close(m_fd);
}

Event::Event(Event&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_kind(other.m_kind) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_kind = other.m_kind;
  }
  return *this;
}

void Event::Set() {
  if (m_fd < 0) return;
  uint64_t one = 1;
  // The counter only needs to be non-zero; a full counter (EAGAIN) is already set.
  [[maybe_unused]] ssize_t n = write(m_fd, &one, sizeof(one));
}

void Event::Reset() {
  if (m_fd < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(m_fd, &value, sizeof(value));
}

bool Event::IsSet() const {
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool Event::ConsumeSignal() {
  if (m_kind == Kind::ManualReset) return IsSet();
  uint64_t value = 0;
  return read(m_fd, &value, sizeof(value)) == static_cast<ssize_t>(sizeof(value));
}

bool Event::Wait(uint32_t timeout_ms) {
  Waitable* self = this;
  return WaitAny(&self, 1, timeout_ms) == 0;
}

int WaitAny(std::initializer_list<Waitable*> objects, uint32_t timeout_ms) {
  return WaitAny(objects.begin(), static_cast<int>(objects.size()), timeout_ms);
}

int WaitAny(Waitable* const* objects, int count, uint32_t timeout_ms) {
  std::vector<pollfd> fds(static_cast<size_t>(count));
  const uint64_t start = TickCountMs();
  for (;;) {
    for (int i = 0; i < count; ++i) fds[i] = pollfd{objects[i]->PollHandle(), POLLIN, 0};
    int wait_ms = -1;
    if (timeout_ms != kInfinite) {
      uint64_t elapsed = TickCountMs() - start;
      wait_ms = elapsed >= timeout_ms ? 0 : static_cast<int>(timeout_ms - elapsed);
    }
    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrnoToWin32(errno));
      return kWaitFailed;
    }
    if (n == 0) return kWaitTimedOut;
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && objects[i]->ConsumeSignal()) return i;
    }
    // Another waiter took an auto-reset signal first: wait again for the remaining time.
  }
}

}  // namespace platform
