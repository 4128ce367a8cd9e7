// A text log file held open for writing, with the sharing rules of the log targets.
// Sharing is advisory between cooperating processes:
//  - a writer that denies others writing holds a shared flock() plus an exclusive
//    open-file-description lock (F_OFD_SETLK) on byte kWriterLockOffset, so a second
//    cooperating writer fails while readers taking a shared flock() still get in;
//  - a writer that denies reading and writing holds an exclusive flock().
// A reader that wants to respect these takes flock(LOCK_SH | LOCK_NB).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

enum class FileOpenMode {
  Truncate,  // create or empty the file ("w+")
  Append,  // create or append to the file ("a+")
};

enum class FileShare {
  DenyWrite,  // others may read while it is open
  DenyReadWrite,  // nobody else may read or write
};

// Far beyond any real data: the byte whose lock marks "a writer has the file open".
constexpr int64_t kWriterLockOffset = 0x7FFFFFFFFFFFFFF0;

// One open log file. Move-only; closes (flushing what is buffered) on destruction.
class LogFile {
 public:
  LogFile();
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;

  // Opens `path` (closing any file held before). Returns 0 or a Windows code (32 when a
  // cooperating process holds it against us), with the last error set; `runtime_error`,
  // when given, receives the C runtime's error number of the failure (EACCES for a
  // sharing conflict, as the runtime reports it).
  [[nodiscard]] uint32_t Open(const std::string& path, FileOpenMode mode, FileShare share,
                              int* runtime_error = nullptr);
  [[nodiscard]] bool IsOpen() const;
  // The stream's position in bytes. A file opened for appending reads 0 until the
  // first write, as the C runtime's append streams do.
  [[nodiscard]] uint64_t Position() const;
  // Buffers `text`, writing each '\n' as CR LF; a full buffer is written out.
  [[nodiscard]] uint32_t Write(std::string_view text);
  // Writes what is buffered; 0 or a Windows code (last error set). On failure the
  // buffered bytes are dropped so that a full disk cannot grow the buffer without end.
  [[nodiscard]] uint32_t Flush();
  // Flushes, then cuts the file to length 0; later writes start at its beginning.
  [[nodiscard]] uint32_t Truncate();
  // Flushes and closes; releases the locks.
  void Close();

 private:
  struct Stream;  // the open file; null while closed
  std::unique_ptr<Stream> m_stream;
};

// Copies a file's bytes to `to`, replacing it. 0 or a Windows code (last error set).
[[nodiscard]] uint32_t CopyFileReplacing(const std::string& from, const std::string& to);
// Deletes a file. 0 or a Windows code (last error set).
[[nodiscard]] uint32_t DeleteFileAt(const std::string& path);

}  // namespace platform
