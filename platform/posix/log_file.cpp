#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"

namespace platform {
namespace {

// A log line rarely exceeds this; the event file writes out when it is reached.
constexpr size_t kBufferBytes = 8192;
constexpr mode_t kNewFileMode = 0644;  // others may read a log, as on the system it came from

uint32_t Fail(int err, int* runtime_error) {
  if (runtime_error != nullptr) *runtime_error = err;
  uint32_t code = ErrnoToWin32(err);
  SetLastError(code);
  return code;
}

bool LockWriterByte(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterLockOffset;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

uint32_t WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SetLastErrorFromErrno();
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return winerr::kSuccess;
}

}  // namespace

LogFile::~LogFile() { Close(); }

LogFile::LogFile(LogFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_positionKnown(other.m_positionKnown),
      m_fileEnd(other.m_fileEnd),
      m_buffer(std::move(other.m_buffer)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_positionKnown = other.m_positionKnown;
    m_fileEnd = other.m_fileEnd;
    m_buffer = std::move(other.m_buffer);
  }
  return *this;
}

uint32_t LogFile::Open(const std::string& path, FileOpenMode mode, FileShare share, int* runtime_error) {
  Close();
  // Not O_TRUNC here: the file is emptied only once our locks show nobody else has it.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return Fail(errno, runtime_error);
  bool locked = share == FileShare::DenyReadWrite ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                  : flock(fd, LOCK_SH | LOCK_NB) == 0 && LockWriterByte(fd);
  if (!locked) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK || err == EACCES || err == EAGAIN) {
      if (runtime_error != nullptr) *runtime_error = EACCES;
      SetLastError(winerr::kSharingViolation);
      return winerr::kSharingViolation;
    }
    return Fail(err, runtime_error);
  }
  if (mode == FileOpenMode::Truncate && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    return Fail(err, runtime_error);
  }
  m_fd = fd;
  m_positionKnown = mode == FileOpenMode::Truncate;
  m_fileEnd = 0;
  m_buffer.clear();
  return winerr::kSuccess;
}

uint64_t LogFile::Position() const {
  if (!m_positionKnown) return 0;
  return m_fileEnd + m_buffer.size();
}

uint32_t LogFile::Write(std::string_view text) {
  if (m_fd < 0) {
    SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  if (!m_positionKnown) {
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return SetLastErrorFromErrno();
    m_fileEnd = static_cast<uint64_t>(st.st_size);
    m_positionKnown = true;
  }
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    m_buffer.append(text.substr(start, nl - start));
    m_buffer.append("\r\n");
    start = nl + 1;
  }
  m_buffer.append(text.substr(start));
  if (m_buffer.size() >= kBufferBytes) return Flush();
  return winerr::kSuccess;
}

uint32_t LogFile::Flush() {
  if (m_fd < 0 || m_buffer.empty()) return winerr::kSuccess;
  uint32_t result = WriteAll(m_fd, m_buffer.data(), m_buffer.size());
  if (result == winerr::kSuccess) {
    m_fileEnd += m_buffer.size();
  } else {
    // Part may have reached the file; the true end is what the system says now.
    struct stat st {};
    if (fstat(m_fd, &st) == 0) m_fileEnd = static_cast<uint64_t>(st.st_size);
  }
  m_buffer.clear();
  return result;
}

uint32_t LogFile::Truncate() {
  if (m_fd < 0) {
    SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  uint32_t flushed = Flush();
  if (ftruncate(m_fd, 0) != 0) return SetLastErrorFromErrno();
  m_fileEnd = 0;
  m_positionKnown = true;
  return flushed;
}

void LogFile::Close() {
  if (m_fd < 0) return;
  (void)Flush();
  close(m_fd);  // releases the flock() and the open-file-description lock
  m_fd = -1;
  m_buffer.clear();
}

uint32_t CopyFileReplacing(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return SetLastErrorFromErrno();
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (out < 0) {
    uint32_t code = SetLastErrorFromErrno();
    close(in);
    return code;
  }
  uint32_t result = winerr::kSuccess;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(in, chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = SetLastErrorFromErrno();
      break;
    }
    if (n == 0) break;
    result = WriteAll(out, chunk, static_cast<size_t>(n));
    if (result != winerr::kSuccess) break;
  }
  close(in);
  if (close(out) != 0 && result == winerr::kSuccess) result = SetLastErrorFromErrno();
  return result;
}

uint32_t DeleteFileAt(const std::string& path) {
  if (unlink(path.c_str()) != 0) return SetLastErrorFromErrno();
  return winerr::kSuccess;
}

}  // namespace platform
