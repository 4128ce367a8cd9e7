// Wall-clock time, injected so that time-outs can be tested with a stepped clock.
#pragma once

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

}  // namespace platform
