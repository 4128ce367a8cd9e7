// The agent's crash handler: while installed (service start-up to shut-down), a fatal
// signal writes "KestavoCrash.dmp" in the program folder (keeping the one before as
// "KestavoCrash_old.dmp") and appends "Kestavo Service has crashed! check the crash dump."
// to the agent's log "ZRKestavo.log" as an Error line. The command-line verbs run without it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class StampedCrashLogLine;
}

class CCrashHook {
 public:
  static constexpr const char* kLogFileName = "ZRKestavo.log";
  static constexpr const char* kCrashText = "Kestavo Service has crashed! check the crash dump.";

  // Gives the calling thread the handler's alternate signal stack.
  CCrashHook();
  ~CCrashHook();  // removes the handler if still installed
  CCrashHook(const CCrashHook&) = delete;
  CCrashHook& operator=(const CCrashHook&) = delete;

  // Installs the handler for the whole process, with dumps and the log line in the folder
  // of the running executable. 0 or a Windows code.
  uint32_t Install();
  // Restores the handling in place before Install. Safe to repeat.
  void Remove();

  // The line the handler appends, after its time stamp: the level prefix, the text, CR LF.
  [[nodiscard]] static std::string LogLineText();

 private:
  std::unique_ptr<platform::StampedCrashLogLine> m_LogLine;  // read by the handler while installed
};
