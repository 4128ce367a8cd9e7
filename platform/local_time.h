// The local wall-clock time broken into its fields, as log time stamps need it.
#pragma once

#include <cstdint>
#include <string>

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
// A moment given as seconds since 1970-01-01 UTC, in the process's time zone.
[[nodiscard]] LocalTime LocalTimeOf(int64_t unix_seconds);
// The name of the process's time zone as it stands now: the daylight-saving name while
// daylight saving is in effect, else the standard name ("CET", "CEST"). False when the
// zone is unknown.
[[nodiscard]] bool CurrentTimeZoneName(std::string* out);

}  // namespace platform
