#include "agent/service/CrashHook.h"

#include "platform/crash_handler.h"
#include "platform/crash_log.h"
#include "platform/paths.h"

namespace {
// The logger's prefix for level 3 (Error), as its file target writes it.
constexpr const char* kErrorLevelPrefix = "Error        \t";
}  // namespace

CCrashHook::CCrashHook() {
  // The hook is made with the service object on the process's main thread, which then
  // serves the service controls; Install runs on the service body's thread and gives only
  // that one its alternate stack. A stack overflow on the main thread is dumped too.
  (void)platform::EnableCrashStackForThisThread();
}

CCrashHook::~CCrashHook() { Remove(); }

std::string CCrashHook::LogLineText() { return std::string(kErrorLevelPrefix) + kCrashText + "\r\n"; }

uint32_t CCrashHook::Install() {
  Remove();
  const std::string folder = platform::ModuleDirectory();
  // Everything the handler writes is prepared here: inside it nothing may allocate or lock.
  m_LogLine = std::make_unique<platform::StampedCrashLogLine>(folder + kLogFileName, LogLineText());
  platform::CrashHandlerSettings settings;
  settings.dump_folder = folder;
  settings.log_hook = platform::StampedCrashLogLine::Hook;
  settings.log_context = m_LogLine.get();
  uint32_t rc = platform::InstallCrashHandler(settings);
  if (rc != 0) m_LogLine.reset();
  return rc;
}

void CCrashHook::Remove() {
  if (m_LogLine == nullptr) return;
  platform::RemoveCrashHandler();
  m_LogLine.reset();
}
