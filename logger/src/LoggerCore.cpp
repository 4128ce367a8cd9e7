/*
 * Holds one logger's targets and sends each message to every target whose bit is set in m_targets.
 * Log and LogId format the text into a 1024-byte stack buffer and hand it to Dispatch, which
 * stamps it once and passes it, in order, to the debugger, the log file, the event log or event
 * file, the syslog client and stdout. The log file and the event file each keep a stream under
 * their own lock, opened on the first line written. When a size limit is reached, a file either
 * stops taking lines or starts over: the log file through an archive copy, the event file by
 * deletion. Failures are kept per target and as one shared error text, which ErrorText returns.
 */
#include "logger/src/LoggerCore.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "logger/include/ZRLogger.h"
#include "logger/src/DebugOutput.h"
#include "logger/src/LineFormat.h"
#include "logger/src/MessageTable.h"
#include "logger/src/NTEventLogger.h"
#include "logger/src/SyslogClient.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text_case.h"
#include "platform/thread.h"

namespace {

using zrlogger::FormatMessageText;
using zrlogger::FormatText;
using zrlogger::MessageText;

// Target bits of m_targets; TargetIndex gives each bit its slot in m_targetErrors.
constexpr uint32_t kDebugger = 0x01;
constexpr uint32_t kFile = 0x02;
constexpr uint32_t kEventViewer = 0x04;
constexpr uint32_t kSyslog = 0x08;
constexpr uint32_t kStdout = 0x10;

// File flags as callers pass them. Overwrite truncates on the first open, and Overwrite or Append
// lets AddFile take an existing file. StopWhenFull ends writing at the limit instead of rolling
// over, and Exclusive picks the stricter share mode.
constexpr uint32_t kFlagOverwrite = 0x01;
constexpr uint32_t kFlagAppend = 0x02;
constexpr uint32_t kFlagStopWhenFull = 0x04;
constexpr uint32_t kFlagExclusive = 0x10;


// After a failed archive copy (disk full, quota) the live file is kept and the rollover is
// tried again only after this pause, not at every line: each try copies the whole file.
constexpr int64_t kRollOverRetrySeconds = 60;

// Several rollovers within one millisecond would give the same archive name; waiting
// for the next one keeps every archive. Bounded so a stuck clock cannot hang a writer.
constexpr int kArchiveNameAttempts = 50;

// Stdout and any unknown value share slot 4. Dispatch and ReportFailures only ever pass single
// known bits.
int TargetIndex(uint32_t target) {
  switch (target) {
    case kDebugger: return 0;
    case kFile: return 1;
    case kEventViewer: return 2;
    case kSyslog: return 3;
    default: return 4;
  }
}

// Both file targets open with this share mode: DenyReadWrite with Exclusive, DenyWrite otherwise.
platform::FileShare ShareFor(uint32_t flags) {
  return (flags & kFlagExclusive) != 0 ? platform::FileShare::DenyReadWrite : platform::FileShare::DenyWrite;
}

// Builds the debugger and stdout form of a line. The 16 extra bytes reserved make room for the
// label and the newline, so the appends seldom reallocate.
std::string FullLine(const std::string& stamp, const char* label, std::string_view message) {
  std::string line;
  line.reserve(stamp.size() + 16 + message.size());
  line.append(stamp).append(label).append(message).push_back('\n');
  return line;
}

}  // namespace

// A new core reports message 102 until something sets another text.
CLoggerCore::CLoggerCore() : m_errorText(MessageText(102)) {}

// Every allocation uses nothrow new, so a shortage becomes a code. On any failure the unique_ptr
// frees the partial core and *out is left untouched.
uint32_t CLoggerCore::Create(CLoggerCore** out) {
  std::unique_ptr<CLoggerCore> core(new (std::nothrow) CLoggerCore());
  if (!core) return winerr::kGenFailure;
  core->m_eventLogger.reset(new (std::nothrow) zrlogger::CNTEventLogger());
  if (!core->m_eventLogger) {
    core->SetErrorText(MessageText(111));
    return winerr::kNotEnoughMemory;
  }
  core->m_syslog.reset(new (std::nothrow) zrlogger::CSyslogClient());
  if (!core->m_syslog) {
    core->SetErrorText(MessageText(119));
    return winerr::kNotEnoughMemory;
  }
  // The syslog client is started here, so a core returned by Create already has it running; a
  // start failure is returned as its own code.
  uint32_t started = core->m_syslog->Start();
  if (started != winerr::kSuccess) {
    core->SetErrorText(core->m_syslog->ErrorText());
    return started;
  }
  *out = core.release();
  return winerr::kSuccess;
}

// Each stream is closed while holding the lock that the write paths take for it.
CLoggerCore::~CLoggerCore() {
  {
    platform::LockGuard lock(m_fileLock);
    m_file.Close();
  }
  {
    platform::LockGuard lock(m_eventFileLock);
    m_eventFile.Close();
  }
}

// ---- errors ----

void CLoggerCore::SetErrorText(std::string text) {
  platform::LockGuard lock(m_errorLock);
  m_errorText = std::move(text);
}

// Prefixes such as messages 125, 126 and 137 end in "Error: " so that the system text reads on
// from them.
void CLoggerCore::SetErrorTextWithSystemError(const std::string& prefix, uint32_t code) {
  SetErrorText(prefix + zrlogger::SystemErrorSuffix(code));
}

void CLoggerCore::RecordTargetError(uint32_t target, uint32_t code) {
  // The slot orders no other data, so a relaxed store is enough; only the latest code per target
  // is kept.
  m_targetErrors[TargetIndex(target)].store(code, std::memory_order_relaxed);
}

const char* CLoggerCore::ErrorText() {
  platform::LockGuard lock(m_errorLock);
  return m_errorText.c_str();
}

// ---- logging ----

uint32_t CLoggerCore::Log(uint32_t level, const char* format, va_list args) {
  // A null or empty format is refused before anything is formatted or dispatched.
  if (format == nullptr || format[0] == '\0') return winerr::kInvalidParameter;
  char message[zrlogger::kMaxMessageBytes + 1];
  // FormatInto cuts at 1023 bytes without splitting a UTF-8 character, so a 2000-byte message
  // reaches each target as at most its first 1023 bytes, NUL-terminated.
  size_t length = zrlogger::FormatInto(message, format, args);
  return Dispatch(level, std::string_view(message, length));
}

uint32_t CLoggerCore::LogId(uint32_t level, uint32_t message_id, va_list args) {
  // There is no table to look ids up in until SetStringDLL has loaded a library.
  if (m_stringTable == nullptr) return winerr::kNotReady;
  const char* found = m_stringTable(message_id);
  if (found == nullptr) {
    // Also sets the thread's last error, so callers that read it see the same code.
    platform::SetLastError(winerr::kResourceNameNotFound);
    return winerr::kResourceNameNotFound;
  }
  // The template is taken into a buffer of the message size, as every message is.
  std::string format(found, zrlogger::Utf8CutLength(found, strnlen(found, zrlogger::kMaxMessageBytes)));
  // An empty template, for example "" from the table, is refused the same way as an empty format
  // in Log.
  if (format.empty()) return winerr::kInvalidParameter;
  char message[zrlogger::kMaxMessageBytes + 1];
  size_t length = zrlogger::FormatInto(message, format.c_str(), args);
  return Dispatch(level, std::string_view(message, length));
}

// Any earlier library is dropped first, so a failed load leaves no table at all rather than the
// old one. A null or empty path only unloads.
uint32_t CLoggerCore::SetStringDLL(const char* path) {
  m_stringTable = nullptr;
  m_stringLibrary.Unload();
  m_stringLibraryPath.clear();
  if (path == nullptr || path[0] == '\0') return winerr::kSuccess;
  uint32_t loaded = m_stringLibrary.Load(path);
  if (loaded != winerr::kSuccess) return loaded;
  auto table = reinterpret_cast<ZRLoggerStringTableFn>(m_stringLibrary.Symbol(ZRLOGGER_STRING_TABLE_SYMBOL));
  if (table == nullptr) {
    // A module without the lookup cannot serve LogId; holding it would only hide that.
    m_stringLibrary.Unload();
    return winerr::kProcNotFound;
  }
  m_stringTable = table;
  m_stringLibraryPath = path;
  return winerr::kSuccess;
}

// Returns success when at least one target took the line, even if others failed. It returns
// kGenFailure when none did, which includes the case of no targets set.
uint32_t CLoggerCore::Dispatch(uint32_t level, std::string_view message) {
  // Targets are read once, so a target added or removed during this call takes effect from the
  // next message.
  const uint32_t targets = m_targets.load();
  uint32_t failures = 0;
  bool delivered = false;
  // The stamp is taken once, so every target shows the same time. Line refers to the per-thread
  // stamp string and to the caller's buffer, and both outlive this call.
  Line line{zrlogger::CurrentTimeStamp(), level, message};

  // One success marks the message delivered. A failure adds the target's bit for ReportFailures
  // and records its code.
  auto run = [&](uint32_t target, uint32_t code) {
    if (code == winerr::kSuccess) {
      delivered = true;
    } else {
      failures |= target;
      RecordTargetError(target, code);
    }
  };

  // Debugger output reports no failure, so it always counts as delivered.
  if ((targets & kDebugger) != 0) {
    zrlogger::DebugOutput(FullLine(line.stamp, zrlogger::LevelPrefix(level), message));
    run(kDebugger, winerr::kSuccess);
  }
  if ((targets & kFile) != 0) run(kFile, WriteFile(line));
  if ((targets & kEventViewer) != 0) {
    // True after AddEventViewer was given no file name: the system event log. Otherwise lines go
    // to the event file.
    if (m_eventLogMode.load()) {
      // data() is passed as a C string. This relies on the buffer from Log and LogId being
      // NUL-terminated at the view's length.
      uint32_t code = m_eventLogger->Report(level, message.data());
      if (code != winerr::kSuccess) SetErrorText(m_eventLogger->ErrorText());
      run(kEventViewer, code);
    } else {
      run(kEventViewer, WriteEventFile(line));
    }
  }
  if ((targets & kSyslog) != 0) {
    uint32_t code = m_syslog->Send(level, message);
    if (code != winerr::kSuccess) SetErrorText(m_syslog->ErrorText());
    run(kSyslog, code);
  }
  if ((targets & kStdout) != 0) {
    std::string text = FullLine(line.stamp, zrlogger::LevelPrefix(level), message);
    // Each line is flushed so it appears at once even when stdout is buffered.
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
    run(kStdout, winerr::kSuccess);
  }

  if (failures != 0) ReportFailures(failures);
  return delivered ? winerr::kSuccess : winerr::kGenFailure;
}

// Writes one debugger note per failed target, even when the debugger target is off. The notes
// follow kLabels order: mask 0x06 with file code 5 and event code 2 gives "Event-Logger failed
// Error:2" and then "File Logger failed Error:5".
void CLoggerCore::ReportFailures(uint32_t failure_mask) {
  struct Label {
    uint32_t target;
    const char* text;
  };
  static constexpr Label kLabels[] = {
      {kDebugger, "Logger failed "},     {kEventViewer, "Event-Logger failed "}, {kSyslog, "Sys-Logger failed "},
      {kFile, "File Logger failed "},    {kStdout, "Stdout failed "},
  };
  for (const Label& label : kLabels) {
    if ((failure_mask & label.target) == 0) continue;
    // 96 bytes holds the longest label (20 bytes), "Error:", an 11-character int and the tail,
    // with room to spare.
    char text[96];
    snprintf(text, sizeof(text), "%sError:%d \n", label.text,
             static_cast<int>(m_targetErrors[TargetIndex(label.target)].load(std::memory_order_relaxed)));
    zrlogger::DebugOutput(text);
  }
}

// ---- debugger and stdout targets ----

uint32_t CLoggerCore::AddDebugger() {
  // Adding a target that is already on is an error rather than a no-op, and it sets the error
  // text. The same holds for stdout below.
  if ((m_targets.load() & kDebugger) != 0) {
    SetErrorText("Debugger is already assigned. Could not add it.\n");
    return winerr::kAlreadyAssigned;
  }
  m_targets.fetch_or(kDebugger);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::RemoveDebugger() {
  // Removing a target that is not on returns kNotFound.
  if ((m_targets.load() & kDebugger) == 0) {
    SetErrorText("Debugger is NOT assigned.Could not remove.\n");
    return winerr::kNotFound;
  }
  m_targets.fetch_and(~kDebugger);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::AddStdout() {
  if ((m_targets.load() & kStdout) != 0) {
    SetErrorText("Stdout is already assigned. Could not add it.\n");
    return winerr::kAlreadyAssigned;
  }
  m_targets.fetch_or(kStdout);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::RemoveStdout() {
  if ((m_targets.load() & kStdout) == 0) {
    SetErrorText("Stdout is NOT assigned.Could not remove.\n");
    return winerr::kNotFound;
  }
  m_targets.fetch_and(~kStdout);
  return winerr::kSuccess;
}

// ---- file target ----

uint32_t CLoggerCore::AddFile(const char* path, uint32_t size_limit, uint32_t flags) {
  // A null path is refused without setting the error text.
  if (path == nullptr) return winerr::kInvalidParameter;
  platform::LockGuard lock(m_fileLock);
  // Paths compare without regard to case, as the system's file names do.
  if (platform::EqualsIgnoringCase(path, m_filePath)) {
    SetErrorText(FormatText("FileName:\"%s\" is already Assigned. Could not add.\n", path));
    return winerr::kAlreadyAssigned;
  }
  // An existing file needs Overwrite or Append; for example, flags 0x04 alone on an existing file
  // give kAlreadyExists.
  if (platform::FileExists(path) && (flags & (kFlagOverwrite | kFlagAppend)) == 0) {
    SetErrorText(FormatText("FileName:\"%s\" is Already present at this location. could not add.\n", path));
    return winerr::kAlreadyExists;
  }
  // A stream still open on an earlier file would keep taking the lines meant for this one.
  m_file.Close();
  // There is one log file at a time: a new path replaces the old one, and any pending rollover
  // pause is cleared.
  m_filePath = path;
  m_rollOverFailed = false;
  m_fileFlags = flags;
  // A limit of 0 means no limit, because WriteFile checks for nonzero.
  m_fileSizeLimit = size_limit;
  m_targets.fetch_or(kFile);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::RemoveFile(const char* path) {
  if (path == nullptr) {
    SetErrorText("Could not remove LogFile Path is NULL.\n");
    return winerr::kInvalidParameter;
  }
  platform::LockGuard lock(m_fileLock);
  // A path that is not the current one is a no-op that still succeeds, compared without case as in
  // AddFile.
  if (!platform::EqualsIgnoringCase(path, m_filePath)) return winerr::kSuccess;
  m_file.Close();
  m_filePath.clear();
  m_targets.fetch_and(~kFile);
  return winerr::kSuccess;
}

// The file lock is held across open, size check, rollover and write. This way lines from
// concurrent threads never interleave and a rollover never races a write.
uint32_t CLoggerCore::WriteFile(const Line& line) {
  platform::LockGuard lock(m_fileLock);
  // Once StopWhenFull has fired, every later line fails with kLogFull.
  if (m_fileStopped) {
    SetErrorText(MessageText(123));
    return winerr::kLogFull;
  }
  if (m_filePath.empty()) {
    SetErrorText(MessageText(124));
    return winerr::kInvalidParameter;
  }
  const char* prefix = zrlogger::LevelPrefix(line.level);
  // The bytes this line adds: an 18-byte stamp, a 14-byte prefix and a 100-byte message make 133
  // with the newline.
  const size_t length = line.stamp.size() + strlen(prefix) + line.message.size() + 1;
  if (!m_file.IsOpen()) {
    int runtime_error = 0;
    // Overwrite truncates when the stream is opened; otherwise lines follow what the file already
    // holds.
    auto mode = (m_fileFlags & kFlagOverwrite) != 0 ? platform::FileOpenMode::Truncate : platform::FileOpenMode::Append;
    uint32_t code = m_file.Open(m_filePath, mode, ShareFor(m_fileFlags), &runtime_error);
    if (code != winerr::kSuccess) {
      SetErrorTextWithSystemError(FormatMessageText(125, m_filePath.c_str()), code);
      // When Open reports a C runtime error, that error is returned instead of the system code,
      // while the error text carries the system code.
      return runtime_error != 0 ? static_cast<uint32_t>(runtime_error) : code;
    }
  }
  // A rollover happens when the line would reach the limit, not only pass it. With a limit of 1000
  // and position 900, a 100-byte line triggers it.
  if (m_fileSizeLimit != 0 && m_file.Position() + length >= m_fileSizeLimit) {
    if ((m_fileFlags & kFlagStopWhenFull) != 0) {
      m_fileStopped = true;
      SetErrorText(MessageText(140));
      return winerr::kLogFull;
    }
    // The line is written after RollOver whether or not archiving worked, so a kept file can grow
    // past the limit while retries are paused.
    RollOver();
  }
  uint32_t code = WriteLine(m_file, line, prefix);
  // Each line is flushed so that it is in the file before the call returns.
  if (code == winerr::kSuccess) code = m_file.Flush();
  if (code != winerr::kSuccess) {
    SetErrorTextWithSystemError(FormatMessageText(126, m_filePath.c_str()), code);
    return code;
  }
  return winerr::kSuccess;
}

// Stops at the first failed write and returns its code; whatever was written before it stays in
// the file.
uint32_t CLoggerCore::WriteLine(platform::LogFile& file, const Line& line, const char* label) {
  uint32_t code = file.Write(line.stamp);
  if (code == winerr::kSuccess) code = file.Write(label);
  if (code == winerr::kSuccess) code = file.Write(line.message);
  if (code == winerr::kSuccess) code = file.Write("\n");
  return code;
}

// RollOver reads both under the file lock. The clock is kept by address, so it must outlive its
// use here.
void CLoggerCore::SetRollOverSeams(CopyFileFn copy, const platform::Clock& clock) {
  platform::LockGuard lock(m_fileLock);
  m_copyFile = copy;
  m_clock = &clock;
}

// Called with the file lock held and the stream open.
void CLoggerCore::RollOver() {
  // The retry pause is measured on m_clock, while archive names use local wall time.
  const int64_t now = m_clock->NowSeconds();
  if (m_rollOverFailed) {
    // A clock set back also ends the pause.
    const bool paused = now >= m_rollOverFailedAt && now - m_rollOverFailedAt < kRollOverRetrySeconds;
    if (paused) return;
  } else {
    // The note is written only on a first attempt, not on retries after a failure.
    zrlogger::SelfNote("Max.size of Log File is achieved! Creating New file..\n");
  }
  (void)m_file.Flush();
  std::string archive = zrlogger::ArchiveName(m_filePath, platform::LocalTimeNow());
  // Tries up to 49 more names, 1 ms apart, while the name is taken; after that the last name built
  // is used as it is.
  for (int attempt = 1; attempt < kArchiveNameAttempts && platform::FileExists(archive); ++attempt) {
    platform::SleepMs(1);
    archive = zrlogger::ArchiveName(m_filePath, platform::LocalTimeNow());
  }
  // The copy goes through the seam, so tests can make it fail.
  uint32_t copied = m_copyFile(m_filePath, archive);
  if (copied != winerr::kSuccess) {
    // Emptying the file without its archive would lose every line in it: keep it whole,
    // drop what part of a copy was made, and say so once until a rollover succeeds.
    (void)platform::DeleteFileAt(archive);
    if (!m_rollOverFailed) {
      zrlogger::SelfNote(FormatText("Could not archive \"%s\" Error:%u; the log file is kept and archiving is "
                                    "tried again in a minute.\n",
                                    archive.c_str(), copied));
    }
    m_rollOverFailed = true;
    m_rollOverFailedAt = now;
    return;
  }
  // The live file is emptied only after a good copy, and the stream stays open on it.
  m_rollOverFailed = false;
  (void)m_file.Truncate();
}

// ---- event-viewer target ----

uint32_t CLoggerCore::AddEventViewer(const char* file_name, const char* folder, uint32_t size_limit,
                                     uint32_t flags) {
  // No file name selects the system event log. The target is on before registration, so if
  // registration fails the source stays closed and each Report returns kInvalidHandle.
  if (file_name == nullptr) {
    m_eventLogMode.store(true);
    m_targets.fetch_or(kEventViewer);
    uint32_t code = m_eventLogger->RegisterSource();
    if (code != winerr::kSuccess) SetErrorText(m_eventLogger->ErrorText());
    return code;
  }
  if (folder == nullptr) {
    SetErrorText("Could not add to EventViewer File Path Must not be NULL if FileName is given\n");
    return winerr::kInvalidParameter;
  }
  // For example, folder "logs" and name "evt.txt" give "logs/evt.txt"; an empty folder gives "".
  std::string path = zrlogger::EventFilePath(folder, file_name);
  // Only Overwrite admits an existing event file; Append alone, which is enough in AddFile, is
  // not.
  if (platform::FileExists(path) && (flags & kFlagOverwrite) == 0) {
    SetErrorText(FormatText("FileName:\"%s\" Already Exist at location. Counld not add Evt-Log File\n", path.c_str()));
    return winerr::kAlreadyExists;
  }
  platform::LockGuard lock(m_eventFileLock);
  // Compared exactly, with case, unlike the log file path.
  if (path == EventFilePath()) {
    SetErrorText(FormatText("FileName:\"%s\" Already assigned to Evt-Log File.\n", path.c_str()));
    return winerr::kAlreadyAssigned;
  }
  // A stream still open on an earlier event file would keep taking these lines.
  m_eventFile.Close();
  m_eventFileName = file_name;
  m_eventFileFolder = folder;
  // Switches from the system event log to the file, if it was in use.
  m_eventLogMode.store(false);
  m_eventFileSizeLimit = size_limit;
  m_eventFileFlags = flags;
  m_targets.fetch_or(kEventViewer);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::RemoveEventViewer(const char* path) {
  if (path == nullptr) {
    SetErrorText("Could not remove from EventViewer path is NULL.\n");
    return winerr::kInvalidParameter;
  }
  // The event file set at this moment is closed and cleared, and the target is switched off.
  platform::LockGuard lock(m_eventFileLock);
  m_eventFile.Close();
  m_eventFileName.clear();
  m_eventFileFolder.clear();
  m_targets.fetch_and(~kEventViewer);
  return winerr::kSuccess;
}

std::string CLoggerCore::EventFilePath() const { return zrlogger::EventFilePath(m_eventFileFolder, m_eventFileName); }

// Opens with the same share rule as the log file.
uint32_t CLoggerCore::OpenEventFile(const std::string& path, bool truncate) {
  auto mode = truncate ? platform::FileOpenMode::Truncate : platform::FileOpenMode::Append;
  return m_eventFile.Open(path, mode, ShareFor(m_eventFileFlags));
}

uint32_t CLoggerCore::WriteEventFile(const Line& line) {
  platform::LockGuard lock(m_eventFileLock);
  if (m_eventFileStopped) {
    SetErrorText(MessageText(136));
    return winerr::kLogFull;
  }
  if (m_eventFileName.empty()) {
    // The error text carries whatever the system's last error holds at this point.
    uint32_t code = platform::GetLastError();
    SetErrorTextWithSystemError("Log to EventFile Specifled! but the Filename is NULL\n", code);
    return winerr::kInvalidParameter;
  }
  std::string path = EventFilePath();
  // Messages 106 to 108 label the level's event type, in place of LevelPrefix.
  const char* label = MessageText(zrlogger::EventTypeLabelId(line.level));
  const size_t length = line.stamp.size() + strlen(label) + line.message.size() + 1;
  if (!m_eventFile.IsOpen()) {
    uint32_t code = OpenEventFile(path, (m_eventFileFlags & kFlagOverwrite) != 0);
    if (code != winerr::kSuccess) {
      SetErrorTextWithSystemError(FormatMessageText(137, path.c_str()), code);
      return code;
    }
  }
  // Uses the same "would reach the limit" rule as WriteFile.
  if (m_eventFileSizeLimit != 0 && m_eventFile.Position() + length >= m_eventFileSizeLimit) {
    if ((m_eventFileFlags & kFlagStopWhenFull) != 0) {
      m_eventFileStopped = true;
      SetErrorText(MessageText(139));
      return winerr::kLogFull;
    }
    // There is no archive here: the file is deleted and reopened empty, so its earlier lines are
    // gone.
    zrlogger::SelfNote("Max-Evt Log File Size Exceeds Max Limit Creating New file..\n");
    m_eventFile.Close();
    (void)platform::DeleteFileAt(path);
    uint32_t code = OpenEventFile(path, false);
    if (code != winerr::kSuccess) {
      SetErrorTextWithSystemError(FormatMessageText(137, path.c_str()), code);
      return code;
    }
  }
  uint32_t code = WriteLine(m_eventFile, line, label);
  if (code != winerr::kSuccess) {
    SetErrorTextWithSystemError(MessageText(138), code);
    return code;
  }
  return winerr::kSuccess;
}

// ---- syslog target ----

uint32_t CLoggerCore::AddSyslogServer(const char* server, uint32_t port) {
  if (server == nullptr) {
    SetErrorText("Could not add to SyslogServer server is NULL.\n");
    return winerr::kInvalidParameter;
  }
  // A port above 65535 has no 16-bit form; cutting it would send to some other port.
  if (port > 0xFFFF) {
    SetErrorText(FormatText("Could not add to SyslogServer port %u is out of range.\n", port));
    return winerr::kInvalidParameter;
  }
  m_syslog->SetServer(server, static_cast<uint16_t>(port));
  m_targets.fetch_or(kSyslog);
  return winerr::kSuccess;
}

uint32_t CLoggerCore::RemoveSyslogServer(const char* server, uint32_t /*port*/) {
  if (server == nullptr) {
    SetErrorText("Could not remove from SyslogServer server is NULL.\n");
    return winerr::kInvalidParameter;
  }
  // When the client refuses the server, the syslog target stays on and the client's text becomes
  // the error text.
  if (!m_syslog->ClearServer(server)) {
    SetErrorText(m_syslog->ErrorText());
    return winerr::kInvalidParameter;
  }
  m_targets.fetch_and(~kSyslog);
  return winerr::kSuccess;
}
