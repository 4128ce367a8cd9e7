// Lock annotations that clang's -Wthread-safety checks: which mutex guards which field,
// which functions need it held. Other compilers see plain code.
// std::mutex under libstdc++ carries no annotations, so the locks the analysis should see
// are platform::Mutex, held with platform::LockGuard (or platform::UniqueLock to wait on a
// condition).
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define KESTAVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTAVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KESTAVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KESTAVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KESTAVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KESTAVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) KESTAVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KESTAVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KESTAVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTAVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS KESTAVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  // For condition waits, which release and take the lock inside the standard library.
  std::mutex& native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~LockGuard() RELEASE() { m_mutex.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Mutex& m_mutex;
};

// Held for its scope like LockGuard; Wait releases it while blocked, as a condition wait does.
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
  ~UniqueLock() RELEASE() = default;
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  // Callers loop on their condition in their own scope, where the analysis sees the lock held.
  void Wait(std::condition_variable& condition) { condition.wait(m_lock); }

 private:
  std::unique_lock<std::mutex> m_lock;
};

}  // namespace platform
