// Move-only owner of one descriptor: closes it on destruction, so that early returns need
// no hand-written close.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/event.h"

namespace platform {

// The descriptor behind a wait handle, and back: on this backend a wait handle is a
// descriptor that polls readable while its object is signalled.
inline WaitHandle WaitHandleOf(int fd) { return static_cast<WaitHandle>(fd); }
inline int FdOf(WaitHandle handle) { return static_cast<int>(handle); }

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  [[nodiscard]] int Get() const { return m_fd; }
  [[nodiscard]] bool Valid() const { return m_fd >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (if any) and takes `fd`.
  void Reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  // Closes now and reports close()'s own result (0, or -1 with errno set), for writers
  // whose data is only safe once close succeeded.
  int Close() {
    const int result = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return result;
  }
  [[nodiscard]] WaitHandle AsWaitHandle() const { return WaitHandleOf(m_fd); }

 private:
  int m_fd = -1;
};

// The two ends of a new close-on-exec pipe. 0, or -1 with errno set (both left closed).
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
inline int OpenPipe(Pipe* pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pipe->read.Reset(fds[0]);
  pipe->write.Reset(fds[1]);
  return 0;
}

}  // namespace platform
