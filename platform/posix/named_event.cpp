#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// Owner-only, as a service's events are for administrators only: another local user
// could otherwise make the agent write its state file and log lines without end.
constexpr mode_t kEventMode = 0600;

uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

// The FIFO path for a name, or empty when the name is refused.
std::string EventPath(std::string name) {
  constexpr std::string_view kGlobal = "Global\\";
  if (name.compare(0, kGlobal.size(), kGlobal) == 0) name.erase(0, kGlobal.size());
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return RuntimeDirectory() + "/" + name;
}

class FifoNamedEvent final : public NamedEvent {
 public:
  FifoNamedEvent(UniqueFd fd, std::string path, const struct stat& st, bool removeOnClose)
      : m_fd(std::move(fd)), m_path(std::move(path)), m_device(st.st_dev), m_inode(st.st_ino),
        m_bRemoveOnClose(removeOnClose) {}
  ~FifoNamedEvent() override;
  FifoNamedEvent(const FifoNamedEvent&) = delete;
  FifoNamedEvent& operator=(const FifoNamedEvent&) = delete;

  [[nodiscard]] const std::string& Path() const override { return m_path; }
  [[nodiscard]] WaitHandle PollHandle() const override { return m_fd.AsWaitHandle(); }
  bool ConsumeSignal() override;

 private:
  UniqueFd m_fd;
  std::string m_path;
  dev_t m_device;  // which FIFO is ours, so only it is removed
  ino_t m_inode;
  bool m_bRemoveOnClose;  // false when shared with the owner that made it
};

FifoNamedEvent::~FifoNamedEvent() {
  struct stat st {};
  if (m_bRemoveOnClose && lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode) {
    unlink(m_path.c_str());
  }
}

bool FifoNamedEvent::ConsumeSignal() {
  bool signalled = false;
  char buf[256];
  for (;;) {
    ssize_t n = read(m_fd.Get(), buf, sizeof(buf));
    if (n > 0) {
      signalled = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return signalled;
  }
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name) {
  std::string path = EventPath(name);
  if (path.empty()) {
    Fail(kInvalidEventName);
    return nullptr;
  }
  bool existed = false;
  if (mkfifo(path.c_str(), kEventMode) != 0) {
    if (errno != EEXIST) {
      SetLastErrorFromErrno();
      return nullptr;
    }
    existed = true;
  }
  // A FIFO that a live process holds open is that process's event: it is shared, as a
  // second create of a named event opens the same object, so its pending signal is left
  // to it and the FIFO stays when this handle closes.
  bool shared = false;
  if (existed) {
    shared = UniqueFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)).Valid();
  }
  // An existing FIFO is one a previous owner left behind; anything else under the name
  // (a file, a link) is not ours to take.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    Fail(errno == ELOOP ? winerr::kAlreadyExists : ErrnoToWin32(errno));
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    Fail(winerr::kAlreadyExists);
    return nullptr;
  }
  // mkfifo's mode passes through the umask; set it exactly.
  if (fchmod(fd.Get(), kEventMode) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  auto event = std::make_unique<FifoNamedEvent>(std::move(fd), path, st, !shared);
  // A stale FIFO may still hold bytes from before: created events start not signalled.
  if (!shared) event->ConsumeSignal();
  return event;
}

uint32_t SetNamedEventIfExists(const std::string& name) {
  std::string path = EventPath(name);
  if (path.empty()) return Fail(kInvalidEventName);
  // Write-only and non-blocking: fails with ENXIO when no owner holds the FIFO open.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return Fail(errno == ENXIO || errno == ENOENT || errno == ELOOP ? winerr::kFileNotFound : ErrnoToWin32(errno));
  }
  // Never write into something that is not an event.
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISFIFO(st.st_mode)) return Fail(winerr::kFileNotFound);
  const char byte = 1;
  ssize_t n;
  do {
    n = write(fd.Get(), &byte, 1);
  } while (n < 0 && errno == EINTR);
  // A full FIFO (EAGAIN) is an event that is already set.
  uint32_t result = n == 1 || errno == EAGAIN ? winerr::kSuccess : ErrnoToWin32(errno);
  return result == winerr::kSuccess ? result : Fail(result);
}

}  // namespace platform
