#include "platform/syslog_sink.h"

#include <syslog.h>

#include <mutex>
#include <set>

namespace platform {
namespace {

std::mutex g_identLock;
// openlog() keeps the pointer it is given, so every ident ever opened stays alive here.
std::set<std::string>& Idents() {
  static auto* idents = new std::set<std::string>();
  return *idents;
}

}  // namespace

SyslogSink::~SyslogSink() { Close(); }

void SyslogSink::Open(const std::string& ident) {
  std::lock_guard<std::mutex> lock(g_identLock);
  const std::string& kept = *Idents().insert(ident).first;
  openlog(kept.c_str(), LOG_PID, LOG_USER);
  m_open = true;
}

void SyslogSink::Write(int severity, const std::string& message) {
  if (!m_open) return;
  syslog(LOG_USER | (severity & 7), "%s", message.c_str());
}

void SyslogSink::Close() {
  if (!m_open) return;
  closelog();
  m_open = false;
}

}  // namespace platform
