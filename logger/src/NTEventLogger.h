// The event-log writer of the event-viewer target: the library's event source in the
// system log, and its registration in the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/syslog_sink.h"

namespace zrlogger {

// The library's event source name.
constexpr const char* kEventSourceName = "Ambrelix Quorin Velt Maxis";
// The registry key under HKEY_LOCAL_MACHINE that names an event source.
constexpr const char* kEventSourceKeyPrefix = "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\";

class CNTEventLogger {
 public:
  // `registry` records the source; null means the system's registry.
  explicit CNTEventLogger(std::unique_ptr<platform::Registry> registry = nullptr);
  // Records the source in the registry and opens it. 0 or a Windows code; the source
  // stays closed when it cannot be recorded.
  [[nodiscard]] uint32_t RegisterSource();
  // Reports one message with the event type of its level. 0 or a Windows code.
  [[nodiscard]] uint32_t Report(uint32_t level, const char* message);
  [[nodiscard]] const std::string& ErrorText() const { return m_errorText; }

 private:
  std::unique_ptr<platform::Registry> m_registry;
  std::string m_sourceName;
  platform::SyslogSink m_source;
  std::string m_errorText;
};

// The value "EventMessageFile" names this file beside the host program.
constexpr const char* kEventMessageFileName = "Qx_Message.dll";
constexpr uint32_t kTypesSupported = 31;

// The system-log severity of a level's event type: error 3, warning 4, information 6.
[[nodiscard]] int EventSeverity(uint32_t level);

}  // namespace zrlogger
