// A time zone's rule in the POSIX TZ form ("CET-1CEST,M3.5.0,M10.5.0/3"), which zone files
// carry as their footer for every time after their listed changes. Evaluating it is plain
// arithmetic, so it may run inside a signal handler. Linux side only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::tz {

struct RuleDate {
  enum class Kind { JulianNoLeap, ZeroBasedDay, MonthWeekDay } kind = Kind::MonthWeekDay;
  int month = 0;  // MonthWeekDay: 1-12
  int week = 0;   // MonthWeekDay: 1-5, 5 = the last
  int day = 0;    // day of the week (0 = Sunday), or the day number of the other kinds
  int32_t seconds = 7200;  // local time of the change on that day (may be negative or past 24 h)
};

struct Rule {
  int32_t std_east = 0;  // seconds east of UTC
  int32_t dst_east = 0;
  bool has_dst = false;
  RuleDate start;  // into daylight saving, in standard time
  RuleDate end;    // out of it, in daylight-saving time
};

// Parses a POSIX TZ text; false when it is not one.
[[nodiscard]] bool ParseRule(std::string_view text, Rule* rule);

// Seconds east of UTC at `utc` (seconds since the epoch). Async-signal-safe.
[[nodiscard]] int32_t EastAt(const Rule& rule, int64_t utc);

// The rule text that governs the process's time zone (TZ, else /etc/localtime) after its
// zone file's listed changes; empty when there is none.
[[nodiscard]] std::string CurrentZoneRuleText();

// Days since 1970-01-01 of a civil date and back (proleptic Gregorian); pure arithmetic.
[[nodiscard]] int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);

}  // namespace platform::tz
