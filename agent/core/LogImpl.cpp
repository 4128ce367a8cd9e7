#include "agent/core/LogImpl.h"

#include <algorithm>
#include <cstdio>

#include "config/KestavoConfig.h"
#include "logger/include/ZRLogger.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace {
constexpr uint32_t kMinimumQueueLimit = 50000;  // records; the configuration file has no key for it
constexpr size_t kLineChars = 1024;              // formatted text is cut at 1023 characters
}  // namespace

CLogImpl::CLogImpl() {
  // A snapshot of the loaded values; later changes to the current configuration do not reach it.
  const CKestavoConfigBase& snapshot = CurrentConfig();
  m_bVerbose = snapshot.m_bVerbose;
  m_bDmpKestavoPackets = snapshot.m_bDmpKestavoPackets;
  m_bDmpUTMPackets = snapshot.m_bDmpUTMPackets;
  m_QueueLimit = std::max<uint32_t>(kMinimumQueueLimit, static_cast<uint32_t>(std::max(0, snapshot.m_QueueLimit)));
}

std::string CLogImpl::FormatText(const char* format, va_list args) {
  char text[kLineChars + 4];  // a few bytes more, to see whether the cut splits a character
  const int wanted = vsnprintf(text, sizeof(text), format, args);
  if (wanted < 0) return {};
  size_t length = static_cast<size_t>(wanted);
  if (length > kLineChars - 1) {
    length = kLineChars - 1;
    // Cut at 1023 bytes, but never inside a UTF-8 sequence: step back to its first byte.
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  return std::string(text, length);
}

uint32_t CLogImpl::Write(uint32_t level, const char* format, va_list args) const {
  if (format == nullptr || format[0] == '\0') return winerr::kInvalidParameter;
  const std::string text = FormatText(format, args);
  if (m_pLogger != nullptr) {
    m_pLogger->Log(level, "Id:%04d\t%s", static_cast<int>(platform::CurrentThreadId()), text.c_str());
  }
  return winerr::kSuccess;
}

#define KESTAVO_LOG_HELPER(name, level)                   \
  uint32_t CLogImpl::name(const char* format, ...) const { \
    va_list args;                                          \
    va_start(args, format);                                \
    uint32_t result = Write(level, format, args);          \
    va_end(args);                                          \
    return result;                                         \
  }

KESTAVO_LOG_HELPER(LogError, LOGGER_LEVEL_ERROR)
KESTAVO_LOG_HELPER(LogWarning, LOGGER_LEVEL_WARNING)
KESTAVO_LOG_HELPER(LogInfo, LOGGER_LEVEL_INFORMATIONAL)
#undef KESTAVO_LOG_HELPER

uint32_t CLogImpl::LogDebug(const char* format, ...) const {
  if (!m_bVerbose) return winerr::kSuccess;  // formats nothing
  va_list args;
  va_start(args, format);
  uint32_t result = Write(LOGGER_LEVEL_DEBUG, format, args);
  va_end(args);
  return result;
}
