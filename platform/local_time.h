// The local wall-clock time broken into its fields, as log time stamps need it.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 0;  // four digits
  int month = 0;  // 1-12
  int day = 0;  // 1-31
  int hour = 0;  // 0-23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Now, in the process's time zone.
[[nodiscard]] LocalTime LocalTimeNow();

}  // namespace platform
