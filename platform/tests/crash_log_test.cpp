#include "platform/crash_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// The stamp as the logger writes it, from the C library's local time.
std::string LibraryStamp(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  tm parts{};
  localtime_r(&t, &parts);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d/%02d/%02d:%02d:%02d:%02d\t", parts.tm_mon + 1, parts.tm_mday,
                parts.tm_year % 100, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Switches the process's time zone for one test.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// The line's stamps against the C library's, every 20 minutes for `days` from `start` and
// to the second around each offset change.
void ExpectLibraryStamps(const platform::StampedCrashLogLine& line, const char* zone, int64_t start, int days) {
  long prev_offset = 0;
  for (int64_t t = start; t < start + int64_t{days} * 86400; t += 1200) {
    time_t tt = static_cast<time_t>(t);
    tm parts{};
    localtime_r(&tt, &parts);
    if (t != start && parts.tm_gmtoff != prev_offset) {
      for (int64_t s = t - 1200; s <= t; ++s) ASSERT_EQ(line.StampAt(s), LibraryStamp(s)) << zone << " at " << s;
    }
    prev_offset = parts.tm_gmtoff;
    ASSERT_EQ(line.StampAt(t), LibraryStamp(t)) << zone << " at " << t;
  }
}

TEST(StampedCrashLogLineTest, StampMatchesLocalTimeAcrossOffsetChanges) {
  // Zones with an hour's and a half hour's daylight saving, and one with none and a
  // negative offset.
  for (const char* zone : {"Europe/Berlin", "Australia/Lord_Howe", "America/Phoenix", "UTC"}) {
    if (!fs::exists(std::string("/usr/share/zoneinfo/") + zone)) continue;
    ScopedTimeZone tz(zone);
    platform::StampedCrashLogLine line("/nonexistent/x.log", "text");
    ExpectLibraryStamps(line, zone, static_cast<int64_t>(time(nullptr)), 2 * 366);
  }
}

TEST(StampedCrashLogLineTest, StampMatchesLocalTimeInAnyYear) {
  // Zone files (their rule takes over after the listed changes) and rule texts in TZ: a
  // southern zone, a half-hour change, no change at all, and the rule forms J, n and M.
  const char* const zones[] = {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo", "America/New_York",
                               "<+0330>-3:30", "XST3XDT,J60/1,300/-1", "AAA-10BBB-11,M10.1.0,M4.1.0/3"};
  int tested = 0;
  for (const char* zone : zones) {
    if (zone[0] != '<' && std::string(zone).find(',') == std::string::npos &&
        !fs::exists(std::string("/usr/share/zoneinfo/") + zone)) {
      continue;
    }
    ScopedTimeZone tz(zone);
    platform::StampedCrashLogLine line("/nonexistent/x.log", "text");
    ++tested;
    for (int year : {2031, 2037, 2038, 2099, 2100, 2400, 2999}) {
      tm first{};
      first.tm_year = year - 1900;
      first.tm_mday = 1;
      ExpectLibraryStamps(line, zone, static_cast<int64_t>(timegm(&first)), 366);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_GE(tested, 3);
}

TEST(StampedCrashLogLineTest, HookAppendsOneStampedLineOwnerOnly) {
  std::string pattern = (fs::temp_directory_path() / "kestavo_crashlog_XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  const std::string path = dir + "/agent.log";
  ASSERT_EQ(platform::WriteFileAtomically(path, "earlier line\r\n", 0600), 0u);
  platform::StampedCrashLogLine line(path, "Error        \tcrashed.\r\n");
  const int64_t before = static_cast<int64_t>(time(nullptr));
  platform::StampedCrashLogLine::Hook(&line);
  const int64_t after = static_cast<int64_t>(time(nullptr));
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(path, &text), 0u);
  const std::string appended = text.substr(std::string("earlier line\r\n").size());
  EXPECT_TRUE(appended == LibraryStamp(before) + "Error        \tcrashed.\r\n" ||
              appended == LibraryStamp(after) + "Error        \tcrashed.\r\n")
      << appended;

  // A missing log is created owner-only.
  const std::string fresh = dir + "/fresh.log";
  platform::StampedCrashLogLine fresh_line(fresh, "x\r\n");
  platform::StampedCrashLogLine::Hook(&fresh_line);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

}  // namespace
