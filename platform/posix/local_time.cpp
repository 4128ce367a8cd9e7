/*
 * Turns the real-time clock, or a given Unix time, into LocalTime fields in the local zone through
 * localtime_r, and names the zone in effect now. FromParts maps tm's 1900-based year and
 * zero-based month to calendar numbers.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {
namespace {

LocalTime FromParts(const tm& parts, int millisecond) {
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.millisecond = millisecond;
  return t;
}

}  // namespace

LocalTime LocalTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // Integer division keeps whole milliseconds only: 999999999 ns gives 999.
  return FromParts(parts, static_cast<int>(ts.tv_nsec / 1000000));
}

LocalTime LocalTimeOf(int64_t unix_seconds) {
  time_t seconds = static_cast<time_t>(unix_seconds);
  tm parts{};
  localtime_r(&seconds, &parts);
  return FromParts(parts, 0);
}

bool CurrentTimeZoneName(std::string* out) {
  time_t now = time(nullptr);
  tm parts{};
  // A negative tm_isdst means the daylight state is unknown, so no name is given.
  if (localtime_r(&now, &parts) == nullptr || parts.tm_isdst < 0) return false;
  // tm_zone names the zone in effect at that moment (standard or daylight).
  if (parts.tm_zone == nullptr || parts.tm_zone[0] == '\0') return false;
  *out = parts.tm_zone;
  return true;
}

}  // namespace platform
