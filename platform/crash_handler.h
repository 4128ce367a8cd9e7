// The crash handler: when the process faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or aborts
// (SIGABRT), it keeps the previous dump as "KestavoCrash_old.dmp" (unless that one is less
// than an hour old: a crash loop keeps its first dump there and replaces only the latest),
// writes "KestavoCrash.dmp" (owner-only) with the signal, the fault address, the registers, the
// thread's backtrace and the memory map (format: docs/crash-dump.md), calls the log hook,
// and lets the signal end the process as it would have without the handler.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Called on the crashing thread, inside the signal handler, after the dump is written and
// closed. It must be async-signal-safe: no locks, no allocation, no stdio. A hook that
// still hangs is cut off after kCrashHookSeconds (the process then ends by SIGALRM; the
// dump is already complete).
using CrashLogHook = void (*)(void* context);
constexpr unsigned kCrashHookSeconds = 5;

struct CrashHandlerSettings {
  std::string dump_folder;           // where the dumps go (with or without a trailing '/')
  CrashLogHook log_hook = nullptr;   // optional
  void* log_context = nullptr;       // passed to log_hook
};

// Installs the handler for the whole process and an alternate signal stack for the
// calling thread (so a stack overflow can still be reported). Installing again replaces
// the settings. Returns 0 or a Windows code.
[[nodiscard]] uint32_t InstallCrashHandler(const CrashHandlerSettings& settings);
// Restores the handling that was in place before InstallCrashHandler. Once it returns no
// handler uses the log hook's context any more, so the caller may free it; while a crash
// on another thread is being handled it does not return (that crash ends the process).
void RemoveCrashHandler();
// Gives the calling thread an alternate signal stack of its own (released when the thread
// ends), so a stack overflow on it is reported too. Returns 0 or a Windows code.
[[nodiscard]] uint32_t EnableCrashStackForThisThread();

// A ready-made log hook: appends a fixed line to a file, opened at crash time with
// O_APPEND and written with one write(2), so it takes no lock and cannot wait for a
// logger that the crashed thread may have held. Keep the object alive while installed;
// pass CrashLogLine::Hook with the object's address as context.
class CrashLogLine {
 public:
  CrashLogLine(std::string path, std::string line) : m_path(std::move(path)), m_line(std::move(line)) {}
  static void Hook(void* context);

 private:
  std::string m_path;
  std::string m_line;
};

}  // namespace platform
