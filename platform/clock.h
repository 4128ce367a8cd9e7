// Wall-clock time, injected so that time-outs can be tested with a stepped clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  [[nodiscard]] virtual int64_t NowSeconds() const = 0;
};

// The system's clock. One process-wide instance.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] int64_t NowSeconds() const override;
  static SystemClock& Instance();
};

// A clock that tests set and step.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start = 1'700'000'000) : m_now(start) {}
  [[nodiscard]] int64_t NowSeconds() const override { return m_now.load(); }
  void Set(int64_t now) { m_now.store(now); }
  void Advance(int64_t seconds) { m_now.fetch_add(seconds); }

 private:
  std::atomic<int64_t> m_now;
};

}  // namespace platform
