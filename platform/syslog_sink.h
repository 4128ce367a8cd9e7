// The system log through syslog(3), standing in for the event log: one source name
// (the ident) per sink, facility user.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Each sink's messages carry its own ident, whatever other sinks of the process do.
class SyslogSink {
 public:
  SyslogSink() = default;
  ~SyslogSink();
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  // Starts logging under `ident` (with the process id). Always succeeds: syslog(3)
  // reports nothing.
  void Open(const std::string& ident);
  [[nodiscard]] bool IsOpen() const { return m_open; }
  // One message at a severity 0 (emergency) to 7 (debug); "%" in it is not a format.
  void Write(int severity, const std::string& message);
  void Close();

 private:
  bool m_open = false;
  const std::string* m_ident = nullptr;  // kept alive for the whole process
};

}  // namespace platform
