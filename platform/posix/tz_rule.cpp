/*
 * Parses a POSIX TZ rule text into a Rule and evaluates it at a UTC instant. ParseRule walks the
 * text with small cursor parsers (SkipName, ParseTime, ParseDate). Each consumes what it reads
 * from a shared string_view and returns false at the first mismatch. EastAt turns the instant into
 * a local date with CivilFromDays, finds that year's two changes with LocalChange and compares
 * instants to pick the offset. CurrentZoneRuleText finds the text, from TZ itself or from a zone
 * file's footer.
 */
#include "platform/posix/tz_rule.h"

#include <cstdlib>

#include "platform/paths.h"

namespace platform::tz {
namespace {

constexpr int64_t kDaySeconds = 86400;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A zone abbreviation: three or more letters, or any text in angle brackets.
bool SkipName(std::string_view& s) {
  if (!s.empty() && s.front() == '<') {
    size_t close = s.find('>');
    // "close < 4" needs at least three characters between the brackets: "<+01>" has close at 4 and
    // passes, "<ab>" has it at 3 and fails.
    if (close == std::string_view::npos || close < 4) return false;
    s.remove_prefix(close + 1);
    return true;
  }
  // Otherwise the name is the run of letters: in "CET-1" it stops at '-', with n = 3.
  size_t n = 0;
  while (n < s.size() && IsAlpha(s[n])) ++n;
  if (n < 3) return false;
  s.remove_prefix(n);
  return true;
}

// Reads at most `max_digits` digits, so a longer run stays in `s` for the caller to reject. It
// returns false with `s` untouched when no digit comes first.
bool ParseNumber(std::string_view& s, int max_digits, int* out) {
  int value = 0, n = 0;
  while (n < max_digits && n < static_cast<int>(s.size()) && IsDigit(s[n])) value = value * 10 + (s[n++] - '0');
  if (n == 0) return false;
  s.remove_prefix(static_cast<size_t>(n));
  *out = value;
  return true;
}

// [+-]h[h[h]][:mm[:ss]] in seconds; hours up to `max_hours`.
bool ParseTime(std::string_view& s, int max_hours, int32_t* out) {
  // The sign applies to the whole time: "-1:30" gives -(3600 + 1800) = -5400.
  int sign = 1;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  int hours = 0, minutes = 0, seconds = 0;
  // Three hour digits let a change time reach 167 h. ParseRule caps offsets at 24.
  if (!ParseNumber(s, 3, &hours) || hours > max_hours) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    if (!ParseNumber(s, 2, &minutes) || minutes > 59) return false;
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      if (!ParseNumber(s, 2, &seconds) || seconds > 59) return false;
    }
  }
  *out = sign * (hours * 3600 + minutes * 60 + seconds);
  return true;
}

bool ParseDate(std::string_view& s, RuleDate* date) {
  if (s.empty()) return false;
  if (s.front() == 'M') {
    s.remove_prefix(1);
    date->kind = RuleDate::Kind::MonthWeekDay;
    if (!ParseNumber(s, 2, &date->month) || date->month < 1 || date->month > 12) return false;
    if (s.empty() || s.front() != '.') return false;
    s.remove_prefix(1);
    // Week 5 means the last such weekday of the month, which LocalChange finds by stepping back.
    if (!ParseNumber(s, 1, &date->week) || date->week < 1 || date->week > 5) return false;
    if (s.empty() || s.front() != '.') return false;
    s.remove_prefix(1);
    if (!ParseNumber(s, 1, &date->day) || date->day > 6) return false;
  } else if (s.front() == 'J') {
    s.remove_prefix(1);
    date->kind = RuleDate::Kind::JulianNoLeap;
    // Jn runs 1..365 and never counts 29 February, so J60 is 1 March in every year.
    if (!ParseNumber(s, 3, &date->day) || date->day < 1 || date->day > 365) return false;
  } else {
    date->kind = RuleDate::Kind::ZeroBasedDay;
    // A bare number counts from 0 and does count 29 February.
    if (!ParseNumber(s, 3, &date->day) || date->day > 365) return false;
  }
  // With no "/time", a change happens at 02:00 local.
  date->seconds = 7200;
  if (!s.empty() && s.front() == '/') {
    s.remove_prefix(1);
    if (!ParseTime(s, 167, &date->seconds)) return false;
  }
  return true;
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Seconds since the epoch of the change in `year`, in the local time it is given in.
int64_t LocalChange(int64_t year, const RuleDate& date) {
  int64_t days = DaysFromCivil(year, 1, 1);
  switch (date.kind) {
    case RuleDate::Kind::JulianNoLeap:
      // From day 60 on, a leap year shifts by one to skip 29 February. For J60 in 2024 this gives
      // 59 + 1 = 60 days after 1 January, which is 1 March.
      days += date.day - 1 + (IsLeap(year) && date.day >= 60 ? 1 : 0);
      break;
    case RuleDate::Kind::ZeroBasedDay:
      days += date.day;
      break;
    case RuleDate::Kind::MonthWeekDay: {
      const int64_t first = DaysFromCivil(year, date.month, 1);
      // Day 0 of the count is a Thursday (weekday 4), and the second modulo keeps weekdays of
      // negative day counts within 0..6.
      const int64_t first_weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
      // For M3.5.0 in 2024, 1 March is weekday 5, so the first Sunday is (0-5+7)%7 = 2, that is 3
      // March. Week 5 adds 28, giving 30, which is 31 March. Any result past the month's end steps
      // back a week.
      int64_t day = (date.day - first_weekday + 7) % 7 + int64_t{date.week - 1} * 7;
      while (day >= DaysInMonth(year, date.month)) day -= 7;
      days = first + day;
      break;
    }
  }
  // The sum is in the zone's local clock at the change; EastAt subtracts the offset in force
  // before it.
  return days * kDaySeconds + date.seconds;
}

}  // namespace

int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Years are counted from 1 March, so that leap day ends the year. `era` rounds down for negative
  // years, and 719468 moves day 0 to 1970-01-01.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719468;
  // This reverses DaysFromCivil. `era` rounds down for negative day counts, and `mp` counts months
  // from March.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

bool ParseRule(std::string_view s, Rule* rule) {
  Rule r;
  int32_t offset = 0;
  // The offset is what is added to local time to give UTC: west is positive.
  if (!SkipName(s) || !ParseTime(s, 24, &offset)) return false;
  r.std_east = -offset;
  if (s.empty()) {
    *rule = r;
    return true;
  }
  if (!SkipName(s)) return false;
  r.has_dst = true;
  // Without an explicit offset, daylight time is one hour ahead of standard time.
  r.dst_east = r.std_east + 3600;
  if (!s.empty() && s.front() != ',') {
    if (!ParseTime(s, 24, &offset)) return false;
    r.dst_east = -offset;
  }
  if (s.empty()) {
    // No dates: the C library's default, the United States rule.
    r.start = {RuleDate::Kind::MonthWeekDay, 3, 2, 0, 7200};
    r.end = {RuleDate::Kind::MonthWeekDay, 11, 1, 0, 7200};
  } else {
    // Skips the ',' before the start date.
    s.remove_prefix(1);
    if (!ParseDate(s, &r.start) || s.empty() || s.front() != ',') return false;
    s.remove_prefix(1);
    // Any text left after the end date rejects the whole rule.
    if (!ParseDate(s, &r.end) || !s.empty()) return false;
  }
  *rule = r;
  return true;
}

int32_t EastAt(const Rule& rule, int64_t utc) {
  if (!rule.has_dst) return rule.std_east;
  const int64_t local = utc + rule.std_east;
  int year = 0, month = 0, day = 0;
  // The year comes from standard local time, with division rounded down. For example, local = -1
  // gives day -1 (31 December 1969), not day 0.
  CivilFromDays(local >= 0 ? local / kDaySeconds : (local - kDaySeconds + 1) / kDaySeconds, &year, &month, &day);
  // The start is given in standard time and the end in daylight time, so each subtracts the offset
  // in force before it.
  const int64_t start = LocalChange(year, rule.start) - rule.std_east;
  const int64_t end = LocalChange(year, rule.end) - rule.dst_east;
  // When the end comes first in the year, daylight time is everything outside [end, start).
  const bool dst = start < end ? (utc >= start && utc < end) : !(utc >= end && utc < start);
  return dst ? rule.dst_east : rule.std_east;
}

std::string CurrentZoneRuleText() {
  const char* tz = std::getenv("TZ");
  std::string path = "/etc/localtime";
  if (tz != nullptr) {
    std::string value = tz[0] == ':' ? tz + 1 : tz;
    // A TZ of "" or ":" means UTC.
    if (value.empty()) return "UTC0";
    if (value[0] != '/') {
      const char* dir = std::getenv("TZDIR");
      // A relative name is looked up under $TZDIR, or /usr/share/zoneinfo when that is unset or
      // empty.
      path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/usr/share/zoneinfo") + "/" + value;
    } else {
      path = value;
    }
    // Not a zone file: the value is a rule text itself.
    if (!FileExists(path)) return value;
  }
  std::string data;
  // An unreadable file yields an empty text.
  if (ReadWholeFile(path, &data) != 0) return {};
  // Version 2 and later files end with "\n<rule>\n".
  if (data.compare(0, 4, "TZif") != 0 || data.size() < 6 || data[4] < '2' || data.back() != '\n') return {};
  // The search starts at size - 2, so the final '\n' is skipped and the one before the footer is
  // found.
  const size_t open = data.rfind('\n', data.size() - 2);
  if (open == std::string::npos) return {};
  // Returns the footer between the two newlines, without either.
  return data.substr(open + 1, data.size() - open - 2);
}

}  // namespace platform::tz
