/*
 * Runs a body on a std::thread that sets m_ended as its last act, so JoinFor can wait with a
 * time-out and join only a finished thread; the destructor joins with no time-out.
 */
#include "agent/messaging/WorkerThread.h"

#include "platform/crash_handler.h"

#include <system_error>
#include <utility>

CWorkerThread::~CWorkerThread() {
  if (m_thread.joinable()) m_thread.join();
}

bool CWorkerThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  // A restart must not see the event left set by the previous run.
  m_ended.Reset();
  try {
    m_thread = std::thread([this, body = std::move(body)] {
      // A stack overflow on this thread must still reach the crash handler.
      (void)platform::EnableCrashStackForThisThread();
      body();
      m_ended.Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool CWorkerThread::JoinFor(uint32_t timeout_ms) {
  if (!m_thread.joinable()) return true;
  if (!m_ended.Wait(timeout_ms)) return false;
  m_thread.join();
  return true;
}
