/*
 * NowSeconds gives wall-clock seconds since 1970 from time(); NowMs passes through TickCountMs.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/thread.h"

namespace platform {

int64_t SystemClock::NowSeconds() const { return static_cast<int64_t>(std::time(nullptr)); }

uint64_t SystemClock::NowMs() const { return TickCountMs(); }

}  // namespace platform
