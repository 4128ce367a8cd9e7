/*
 * Prepares a crash-log line ahead of time, so a crash hook can stamp it with local time and append
 * it without reading time-zone data. The constructor records each second at which the C library's
 * UTC offset changes, from a day back to about three years ahead. It keeps a parsed zone rule only
 * if that rule matches every change. FormatStamp takes the offset from that table, or from the
 * rule outside the table's span, and builds the stamp by hand. Hook writes the stamp and the text
 * with one open, write and close.
 */
#include "platform/crash_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/tz_rule.h"

namespace platform {
namespace {

constexpr size_t kStampBytes = 18;       // "MM/DD/YY:HH:MM:SS\t"
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kOffsetYears = 3;      // how far ahead the offsets are worked out with the C library

// tm_gmtoff is seconds east of UTC; a failed conversion counts as UTC.
int32_t OffsetAt(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return static_cast<int32_t>(parts.tm_gmtoff);
}

void TwoDigits(int value, char* out) {
  out[0] = static_cast<char>('0' + (value / 10) % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

StampedCrashLogLine::StampedCrashLogLine(std::string path, std::string text)
    : m_Path(std::move(path)), m_Text(std::move(text)) {
  // Truncating here lets Hook copy the text into a fixed buffer of kStampBytes plus kMaxTextBytes.
  if (m_Text.size() > kMaxTextBytes) m_Text.resize(kMaxTextBytes);
  // From a day back (a crash right now) to a few years ahead: a day at a time, and to the
  // second where the offset changes.
  int64_t t = static_cast<int64_t>(time(nullptr)) - kDaySeconds;
  const int64_t end = t + kOffsetYears * 366 * kDaySeconds;
  m_TableFrom = t;
  m_TableTo = end;
  auto rule = std::make_unique<tz::Rule>();
  bool rule_agrees = tz::ParseRule(tz::CurrentZoneRuleText(), rule.get());
  int32_t offset = OffsetAt(t);
  // The first entry starts at INT64_MIN, so a time before the table still finds an offset.
  m_Offsets.push_back({INT64_MIN, offset});
  for (; t < end; t += kDaySeconds) {
    int32_t next = OffsetAt(t + kDaySeconds);
    rule_agrees = rule_agrees && tz::EastAt(*rule, t + kDaySeconds) == next;
    if (next == offset) continue;
    // Binary search for the first second of the new offset: about 17 halvings bring 86400 seconds
    // down to low and high one second apart.
    int64_t low = t;                 // still the old offset
    int64_t high = t + kDaySeconds;  // already the new one
    while (high - low > 1) {
      int64_t mid = low + (high - low) / 2;
      (OffsetAt(mid) == offset ? low : high) = mid;
    }
    offset = OffsetAt(high);
    m_Offsets.push_back({high, offset});
    // The rule must also place the change at the same second.
    rule_agrees = rule_agrees && tz::EastAt(*rule, low) != offset && tz::EastAt(*rule, high) == offset;
  }
  // Without a rule, times past the table use its last offset and times before it use its first.
  if (rule_agrees) m_Rule = std::move(rule);
}

StampedCrashLogLine::~StampedCrashLogLine() = default;

void StampedCrashLogLine::FormatStamp(int64_t seconds, char* out) const {
  int32_t east = m_Offsets.front().east_seconds;
  if (m_Rule != nullptr && (seconds < m_TableFrom || seconds >= m_TableTo)) {
    east = tz::EastAt(*m_Rule, seconds);
  } else {
    for (const Offset& o : m_Offsets) {
      if (o.from > seconds) break;
      east = o.east_seconds;
    }
  }
  int64_t local = seconds + east;
  // Floor division puts times before 1970 on the earlier day: local -1 gives day -1 and of_day
  // 86399, that is 23:59:59.
  int64_t days = local >= 0 ? local / kDaySeconds : (local - kDaySeconds + 1) / kDaySeconds;
  int64_t of_day = local - days * kDaySeconds;
  int year = 0, month = 0, day = 0;
  tz::CivilFromDays(days, &year, &month, &day);
  TwoDigits(month, out);
  out[2] = '/';
  TwoDigits(day, out + 3);
  out[5] = '/';
  TwoDigits(year % 100, out + 6);
  out[8] = ':';
  TwoDigits(static_cast<int>(of_day / 3600), out + 9);
  out[11] = ':';
  TwoDigits(static_cast<int>(of_day / 60 % 60), out + 12);
  out[14] = ':';
  TwoDigits(static_cast<int>(of_day % 60), out + 15);
  out[17] = '\t';
}

std::string StampedCrashLogLine::StampAt(int64_t seconds) const {
  char stamp[kStampBytes];
  FormatStamp(seconds, stamp);
  return std::string(stamp, kStampBytes);
}

void StampedCrashLogLine::Hook(void* context) {
  const auto* self = static_cast<const StampedCrashLogLine*>(context);
  if (self == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Stamp and text share one stack buffer so the line goes out in a single write.
  char line[kStampBytes + kMaxTextBytes];
  self->FormatStamp(static_cast<int64_t>(now.tv_sec), line);
  std::memcpy(line + kStampBytes, self->m_Text.data(), self->m_Text.size());
  int fd = open(self->m_Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, line, kStampBytes + self->m_Text.size());
  close(fd);
}

}  // namespace platform
