#include "logger/src/NTEventLogger.h"

#include "logger/src/MessageTable.h"
#include "platform/errors.h"

namespace zrlogger {

int EventSeverity(uint32_t level) {
  if (level <= 3) return 3;
  if (level <= 5) return 4;
  return 6;
}

CNTEventLogger::CNTEventLogger() : m_errorText(MessageText(102)) {}

uint32_t CNTEventLogger::RegisterSource() {
  m_source.Close();
  m_sourceName = kEventSourceName;
  m_source.Open(m_sourceName);
  return winerr::kSuccess;
}

uint32_t CNTEventLogger::Report(uint32_t level, const char* message) {
  if (!m_source.IsOpen() || message == nullptr) {
    platform::SetLastError(winerr::kInvalidHandle);
    return winerr::kInvalidHandle;
  }
  m_source.Write(EventSeverity(level), message);
  return winerr::kSuccess;
}

}  // namespace zrlogger
