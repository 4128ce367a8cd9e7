// A clock that tests set and step.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

// Keeps the time in milliseconds in an atomic, so a test can set or step it while another thread
// reads it. Seconds are stored times 1000 and read back by integer division, so from 1'700'000'000
// s, AdvanceMs(999) leaves NowSeconds unchanged while NowMs gains 999.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start = 1'700'000'000) : m_nowMs(start * 1000) {}
  [[nodiscard]] int64_t NowSeconds() const override { return m_nowMs.load() / 1000; }
  [[nodiscard]] uint64_t NowMs() const override { return static_cast<uint64_t>(m_nowMs.load()); }
  void Set(int64_t now) { m_nowMs.store(now * 1000); }
  void Advance(int64_t seconds) { m_nowMs.fetch_add(seconds * 1000); }
  void AdvanceMs(int64_t ms) { m_nowMs.fetch_add(ms); }

 private:
  std::atomic<int64_t> m_nowMs;
};

}  // namespace platform
