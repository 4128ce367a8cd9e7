/*
 * Opens a log file for appending under file locks chosen by the FileShare value. Text is buffered
 * with each LF turned into CRLF and written out when the buffer reaches kBufferBytes, or on Flush,
 * Truncate or Close. LogFile owns one Stream that holds the descriptor, the buffered text and the
 * known file end; Position is that end plus the buffered bytes. Write and Truncate need a
 * successful Open first. Closing, destroying or move-assigning a LogFile flushes its buffer first.
 * The file also copies and deletes files.
 */
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// A log line rarely exceeds this; the event file writes out when it is reached.
constexpr size_t kBufferBytes = 8192;
constexpr mode_t kNewFileMode = 0644;  // others may read a log, as on the system it came from

// Stores err in runtime_error when one is given, then maps it to a Win32-style code that is both
// set as the last error and returned.
uint32_t Fail(int err, int* runtime_error) {
  if (runtime_error != nullptr) *runtime_error = err;
  uint32_t code = ErrnoToWin32(err);
  SetLastError(code);
  return code;
}

// Takes a non-waiting open-file-description write lock on the single byte at kWriterLockOffset, so
// a second open of the same file through another descriptor cannot get the same byte.
bool LockWriterByte(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterLockOffset;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// write may store only part of the data, so the loop continues from where it stopped; EINTR
// retries, and any other error stops with the bytes written so far left in the file.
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

struct LogFile::Stream {
  UniqueFd fd;
  bool positionKnown = false;  // false for an append stream not yet written to
  uint64_t fileEnd = 0;  // bytes in the file as far as this stream knows
  std::string buffer;
};

LogFile::LogFile() = default;
LogFile::~LogFile() { Close(); }
LogFile::LogFile(LogFile&& other) noexcept = default;

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_stream = std::move(other.m_stream);
  }
  return *this;
}

bool LogFile::IsOpen() const { return m_stream != nullptr; }

uint32_t LogFile::Open(const std::string& path, FileOpenMode mode, FileShare share, int* runtime_error) {
  Close();
  // Not O_TRUNC here: the file is emptied only once our locks show nobody else has it.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kNewFileMode));
  if (!fd) return Fail(errno, runtime_error);
  // DenyReadWrite takes an exclusive flock; every other share mode takes a shared flock plus the
  // writer byte. A second open of either kind therefore fails while one is held.
  bool locked = share == FileShare::DenyReadWrite
                    ? flock(fd.Get(), LOCK_EX | LOCK_NB) == 0
                    : flock(fd.Get(), LOCK_SH | LOCK_NB) == 0 && LockWriterByte(fd.Get());
  if (!locked) {
    int err = errno;
    // A lock conflict becomes a sharing violation with EACCES as the runtime error; any other
    // failure keeps its own errno.
    if (err == EWOULDBLOCK || err == EACCES || err == EAGAIN) {
      if (runtime_error != nullptr) *runtime_error = EACCES;
      SetLastError(winerr::kSharingViolation);
      return winerr::kSharingViolation;
    }
    return Fail(err, runtime_error);
  }
  if (mode == FileOpenMode::Truncate && ftruncate(fd.Get(), 0) != 0) return Fail(errno, runtime_error);
  m_stream = std::make_unique<Stream>();
  m_stream->fd = std::move(fd);
  // A truncated file is known to be empty, so its position is known from the start with fileEnd 0;
  // an appended file learns its size at the first Write.
  m_stream->positionKnown = mode == FileOpenMode::Truncate;
  return winerr::kSuccess;
}

// Returns 0 until the first Write of an appended stream reads the size; a 100-byte file with 20
// bytes buffered gives 120.
uint64_t LogFile::Position() const {
  if (!m_stream || !m_stream->positionKnown) return 0;
  return m_stream->fileEnd + m_stream->buffer.size();
}

uint32_t LogFile::Write(std::string_view text) {
  if (!m_stream) {
    SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  Stream& s = *m_stream;
  // The size is read once with fstat; after that, fileEnd follows the results of each flush.
  if (!s.positionKnown) {
    struct stat st {};
    if (fstat(s.fd.Get(), &st) != 0) return SetLastErrorFromErrno();
    s.fileEnd = static_cast<uint64_t>(st.st_size);
    s.positionKnown = true;
  }
  size_t start = 0;
  // Each LF becomes CRLF, so "a\nb" is buffered as "a\r\nb"; a CR already in front of the LF is
  // kept, which gives CR CR LF.
  for (size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
    s.buffer.append(text.substr(start, nl - start));
    s.buffer.append("\r\n");
    start = nl + 1;
  }
  s.buffer.append(text.substr(start));
  // The buffer can pass kBufferBytes by up to one Write's text; the whole buffer is then written
  // out.
  if (s.buffer.size() >= kBufferBytes) return Flush();
  return winerr::kSuccess;
}

uint32_t LogFile::Flush() {
  if (!m_stream || m_stream->buffer.empty()) return winerr::kSuccess;
  Stream& s = *m_stream;
  uint32_t result = WriteAll(s.fd.Get(), s.buffer.data(), s.buffer.size());
  if (result == winerr::kSuccess) {
    s.fileEnd += s.buffer.size();
  } else {
    // Part may have reached the file; the true end is what the system says now.
    struct stat st {};
    if (fstat(s.fd.Get(), &st) == 0) s.fileEnd = static_cast<uint64_t>(st.st_size);
  }
  // The buffer is cleared even after a failed write, so those bytes are not tried again.
  s.buffer.clear();
  return result;
}

uint32_t LogFile::Truncate() {
  if (!m_stream) {
    SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  // Buffered text is written before the file is emptied; the flush result is returned only when
  // ftruncate succeeds, otherwise the ftruncate error is returned.
  uint32_t flushed = Flush();
  if (ftruncate(m_stream->fd.Get(), 0) != 0) return SetLastErrorFromErrno();
  m_stream->fileEnd = 0;
  m_stream->positionKnown = true;
  return flushed;
}

void LogFile::Close() {
  if (!m_stream) return;
  (void)Flush();
  m_stream.reset();  // closing releases the flock() and the open-file-description lock
}

// Copies in 64 KiB chunks to a destination that is created or emptied; an existing destination
// keeps its mode, because O_CREAT applies kNewFileMode only on creation.
uint32_t CopyFileReplacing(const std::string& from, const std::string& to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return SetLastErrorFromErrno();
  UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode));
  if (!out) return SetLastErrorFromErrno();
  uint32_t result = winerr::kSuccess;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(in.Get(), chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = SetLastErrorFromErrno();
      break;
    }
    if (n == 0) break;
    result = WriteAll(out.Get(), chunk, static_cast<size_t>(n));
    if (result != winerr::kSuccess) break;
  }
  // out is closed explicitly so that its error is seen, but that error counts only when copying
  // succeeded, so the first failure is the one reported.
  if (out.Close() != 0 && result == winerr::kSuccess) result = SetLastErrorFromErrno();
  return result;
}

uint32_t DeleteFileAt(const std::string& path) {
  if (unlink(path.c_str()) != 0) return SetLastErrorFromErrno();
  return winerr::kSuccess;
}

}  // namespace platform
