// Thread identity and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// The calling thread's id as the system numbers it (shown in "Id:%04d" log prefixes).
[[nodiscard]] uint32_t CurrentThreadId();
// Milliseconds since an arbitrary start (monotonic), as GetTickCount().
[[nodiscard]] uint64_t TickCountMs();
void SleepMs(uint32_t ms);

}  // namespace platform
