#include "agent/messaging/WorkerThread.h"

#include "platform/crash_handler.h"

#include <system_error>
#include <utility>

CWorkerThread::~CWorkerThread() {
  if (m_thread.joinable()) m_thread.join();
}

bool CWorkerThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  auto ended = std::make_shared<platform::Event>(platform::Event::Kind::ManualReset);
  try {
    m_thread = std::thread([ended, body = std::move(body)] {
      // A stack overflow on this thread must still reach the crash handler.
      (void)platform::EnableCrashStackForThisThread();
      body();
      ended->Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_ended = std::move(ended);
  return true;
}

bool CWorkerThread::JoinFor(uint32_t timeout_ms) {
  if (!m_thread.joinable()) return true;
  if (m_ended->Wait(timeout_ms)) {
    m_thread.join();
    m_ended.reset();
    return true;
  }
  m_thread.detach();
  m_ended.reset();
  return false;
}
