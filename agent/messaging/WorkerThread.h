// A worker thread that can be waited for with a time-out: the thread sets an event as its
// last act, so the owner waits on the event and joins only a thread that has finished.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/event.h"

class CWorkerThread {
 public:
  CWorkerThread() = default;
  ~CWorkerThread();  // joins a thread that was not joined yet
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts `body` on a new thread. False when one is already running or it could not start.
  bool Start(std::function<void()> body);
  [[nodiscard]] bool Running() const { return m_thread.joinable(); }
  // Waits up to `timeout_ms` for the thread to end and joins it: true. A thread still
  // running then is left running and stays this object's (never detached, since it may
  // use its owner): false, and the caller may wait again. True when no thread was started.
  bool JoinFor(uint32_t timeout_ms);

 private:
  std::thread m_thread;
  platform::Event m_ended{platform::Event::Kind::ManualReset};  // set by the thread as its last act
};
