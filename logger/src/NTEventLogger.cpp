/*
 * Registers the library's event source in the registry and writes messages to it, with a severity
 * derived from the message level.
 */
#include "logger/src/NTEventLogger.h"

#include "logger/src/MessageTable.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace zrlogger {

// Levels 0 to 3 give 3, 4 and 5 give 4, and anything higher gives 6; for example, level 5 gives 4
// and level 7 gives 6.
int EventSeverity(uint32_t level) {
  if (level <= 3) return 3;
  if (level <= 5) return 4;
  return 6;
}

CNTEventLogger::CNTEventLogger(std::unique_ptr<platform::Registry> registry)
    : m_registry(std::move(registry)), m_errorText(MessageText(102)) {}

// Closes any open source first, so a failed second registration leaves it closed. A registry is
// made here when none was passed in. Both values must be written before the source is opened.
uint32_t CNTEventLogger::RegisterSource() {
  m_source.Close();
  m_sourceName = kEventSourceName;
  if (!m_registry) m_registry = platform::MakeSystemRegistry();
  const std::string key = std::string(kEventSourceKeyPrefix) + m_sourceName;
  const std::string message_file = platform::ModuleDirectory() + kEventMessageFileName;
  uint32_t code = m_registry->SetString(platform::RegistryHive::LocalMachine, key, "EventMessageFile", message_file);
  if (code == winerr::kSuccess) {
    code = m_registry->SetDword(platform::RegistryHive::LocalMachine, key, "TypesSupported", kTypesSupported);
  }
  if (code != winerr::kSuccess) {
    m_errorText = MessageText(110);
    return code;
  }
  m_source.Open(m_sourceName);
  return winerr::kSuccess;
}

uint32_t CNTEventLogger::Report(uint32_t level, const char* message) {
  // Refused until RegisterSource has opened the source; the thread's last error is set as well.
  if (!m_source.IsOpen() || message == nullptr) {
    platform::SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  m_source.Write(EventSeverity(level), message);
  return winerr::kSuccess;
}

}  // namespace zrlogger
