#include "platform/syslog_sink.h"

#include <syslog.h>

#include <mutex>
#include <set>

#include "platform/thread_annotations.h"

namespace platform {
namespace {

// syslog(3) keeps one ident for the whole process: every write names its own sink's ident
// under this lock, and the connection closes only with the last open sink, so one sink
// closing or opening never renames another's messages.
platform::Mutex g_identLock;
int g_openSinks GUARDED_BY(g_identLock) = 0;

// openlog() keeps the pointer it is given, so every ident ever opened stays alive here.
std::set<std::string>& Idents() {
  static auto* idents = new std::set<std::string>();
  return *idents;
}

}  // namespace

SyslogSink::~SyslogSink() { Close(); }

void SyslogSink::Open(const std::string& ident) {
  platform::LockGuard lock(g_identLock);
  m_ident = &*Idents().insert(ident).first;
  openlog(m_ident->c_str(), LOG_PID, LOG_USER);
  if (!m_open) ++g_openSinks;
  m_open = true;
}

void SyslogSink::Write(int severity, const std::string& message) {
  if (!m_open) return;
  platform::LockGuard lock(g_identLock);
  openlog(m_ident->c_str(), LOG_PID, LOG_USER);
  syslog(LOG_USER | (severity & 7), "%s", message.c_str());
}

void SyslogSink::Close() {
  if (!m_open) return;
  platform::LockGuard lock(g_identLock);
  m_open = false;
  if (--g_openSinks == 0) closelog();
}

}  // namespace platform
