// A clock that tests set and step.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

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
