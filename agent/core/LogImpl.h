// Base class of the agent's classes: the process logger and the logging helpers that
// prefix each line with "Id:%04d\t" and the calling thread's id.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class CZRLogger;

class CLogImpl {
 public:
  CLogImpl();
  virtual ~CLogImpl() = default;
  CLogImpl(const CLogImpl&) = default;
  CLogImpl& operator=(const CLogImpl&) = default;

  // Stores the process logger (null detaches); classes that own other CLogImpl objects
  // pass it on.
  virtual void SetLogger(CZRLogger* logger) { m_pLogger = logger; }
  [[nodiscard]] CZRLogger* Logger() const { return m_pLogger; }

  // Each returns 87 for a null or empty format, else 0. LogDebug writes only when
  // verbose logging is configured.
  uint32_t LogError(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  uint32_t LogWarning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  uint32_t LogInfo(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  uint32_t LogDebug(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  [[nodiscard]] bool IsVerbose() const { return m_bVerbose; }
  // The formatted text as the helpers log it: cut at 1023 bytes, never inside a UTF-8
  // character.
  [[nodiscard]] static std::string FormatText(const char* format, va_list args);
  [[nodiscard]] uint32_t QueueLimit() const { return m_QueueLimit; }

 protected:
  CZRLogger* m_pLogger = nullptr;
  bool m_bVerbose = false;
  bool m_bDmpKestavoPackets = false;
  bool m_bDmpUTMPackets = false;
  uint32_t m_QueueLimit = 50000;  // the larger of 50000 and the configured limit

 private:
  uint32_t Write(uint32_t level, const char* format, va_list args) const;
};
