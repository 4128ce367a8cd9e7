// Wall-clock time, injected so that time-outs can be tested with a stepped clock.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  [[nodiscard]] virtual int64_t NowSeconds() const = 0;
  // Milliseconds on a steady count (not wall time): for waits and back-offs.
  [[nodiscard]] virtual uint64_t NowMs() const = 0;
};

// The system's clock. Made by the process entry (the logger library keeps its own).
class SystemClock final : public Clock {
 public:
  [[nodiscard]] int64_t NowSeconds() const override;
  [[nodiscard]] uint64_t NowMs() const override;
};

}  // namespace platform
