// The state behind a CZRLogger or a ZRLog_* handle, and the dispatch of one message to
// every target that is switched on.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/log_file.h"
#include "platform/local_time.h"
#include "platform/thread_annotations.h"

namespace zrlogger {
class CNTEventLogger;
class CSyslogClient;
}  // namespace zrlogger

class CLoggerCore {
 public:
  // Builds and starts a state; 0 with *out set, or the failing step's code (*out unchanged).
  [[nodiscard]] static uint32_t Create(CLoggerCore** out);
  // Closes the streams, releases the event source, the syslog socket and the string library.
  ~CLoggerCore();
  CLoggerCore(const CLoggerCore&) = delete;
  CLoggerCore& operator=(const CLoggerCore&) = delete;

  uint32_t Log(uint32_t level, const char* format, va_list args);
  uint32_t LogId(uint32_t level, uint32_t message_id, va_list args);
  uint32_t SetStringDLL(const char* path);

  uint32_t AddDebugger();
  uint32_t RemoveDebugger();
  uint32_t AddStdout();
  uint32_t RemoveStdout();
  uint32_t AddFile(const char* path, uint32_t size_limit, uint32_t flags);
  uint32_t RemoveFile(const char* path);
  uint32_t AddEventViewer(const char* file_name, const char* folder, uint32_t size_limit, uint32_t flags);
  uint32_t RemoveEventViewer(const char* path);
  uint32_t AddSyslogServer(const char* server, uint32_t port);
  uint32_t RemoveSyslogServer(const char* server, uint32_t port);
  // The last-error text; valid until the next operation on this logger.
  const char* ErrorText();

  // How a rollover copies the log into its archive, and the clock its retry pause is
  // measured on; tests put in a copy that fails and a clock they step.
  using CopyFileFn = uint32_t (*)(const std::string& from, const std::string& to);
  void SetRollOverSeams(CopyFileFn copy, const platform::Clock& clock);

 private:
  CLoggerCore();

  struct Line {
    const std::string& stamp;  // "MM/DD/YY:HH:MM:SS\t"
    uint32_t level;
    std::string_view message;  // NUL-terminated
  };

  uint32_t Dispatch(uint32_t level, std::string_view message);
  // Writes one line into an open log file: stamp, label, message, newline.
  static uint32_t WriteLine(platform::LogFile& file, const Line& line, const char* label);
  void ReportFailures(uint32_t failure_mask);
  uint32_t WriteFile(const Line& line);
  void RollOver() REQUIRES(m_fileLock);
  uint32_t WriteEventFile(const Line& line);
  uint32_t OpenEventFile(const std::string& path, bool truncate) REQUIRES(m_eventFileLock);
  std::string EventFilePath() const REQUIRES(m_eventFileLock);

  void SetErrorText(std::string text);
  // `prefix` followed by the system's text for `code` (message 114 when it has none).
  void SetErrorTextWithSystemError(const std::string& prefix, uint32_t code);
  void RecordTargetError(uint32_t target, uint32_t code);

  // Set-up fields; read by every Log, changed only by Add/Remove.
  std::atomic<uint32_t> m_targets{0};
  uint32_t m_fileFlags = 0;
  uint32_t m_eventFileFlags = 0;
  uint32_t m_fileSizeLimit = 0;
  uint32_t m_eventFileSizeLimit = 0;
  std::atomic<bool> m_eventLogMode{false};  // true: system event log; false: event file

  // Per-target last failure codes, indexed by the target bit's position; never reset.
  std::atomic<uint32_t> m_targetErrors[5] = {};

  platform::Mutex m_fileLock;
  platform::LogFile m_file GUARDED_BY(m_fileLock);
  std::string m_filePath GUARDED_BY(m_fileLock);
  bool m_fileStopped GUARDED_BY(m_fileLock) = false;
  CopyFileFn m_copyFile = platform::CopyFileReplacing;
  platform::SystemClock m_systemClock;  // a C library without a process entry makes its own
  const platform::Clock* m_clock = &m_systemClock;
  bool m_rollOverFailed = false;  // the last archive copy failed: the live file was kept whole
  int64_t m_rollOverFailedAt = 0;  // seconds, on m_clock

  platform::Mutex m_eventFileLock;
  platform::LogFile m_eventFile GUARDED_BY(m_eventFileLock);
  std::string m_eventFileName GUARDED_BY(m_eventFileLock);
  std::string m_eventFileFolder GUARDED_BY(m_eventFileLock);
  bool m_eventFileStopped GUARDED_BY(m_eventFileLock) = false;

  std::string m_stringLibraryPath;
  platform::DynamicLibrary m_stringLibrary;
  const char* (*m_stringTable)(uint32_t) = nullptr;

  std::unique_ptr<zrlogger::CNTEventLogger> m_eventLogger;
  std::unique_ptr<zrlogger::CSyslogClient> m_syslog;

  platform::Mutex m_errorLock;
  std::string m_errorText GUARDED_BY(m_errorLock);
};
