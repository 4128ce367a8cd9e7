// A log line for the crash handler's log hook, stamped with the local time of the crash.
// The time zone cannot be read inside a signal handler, so the local-time offsets of the
// coming years (daylight-saving changes included) are worked out when the line is made,
// and any other moment follows the zone's lasting rule (its POSIX TZ form), evaluated with
// plain arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace tz {
struct Rule;
}

class StampedCrashLogLine {
 public:
  // Longest text the hook writes after the stamp; a longer one is cut.
  static constexpr size_t kMaxTextBytes = 1000;

  // `text` follows the "MM/DD/YY:HH:MM:SS\t" stamp as it stands (level prefix, message,
  // line end). The file is appended to, or created owner-only.
  StampedCrashLogLine(std::string path, std::string text);
  ~StampedCrashLogLine();

  // A CrashLogHook (platform/crash_handler.h): `context` is the object. Async-signal-safe:
  // reads the clock, formats into a stack buffer and appends with one write(2).
  static void Hook(void* context);

  // The stamp the hook writes for a moment (seconds since the epoch).
  [[nodiscard]] std::string StampAt(int64_t seconds) const;

 private:
  struct Offset {
    int64_t from;        // first second this offset applies to
    int32_t east_seconds; // local time minus UTC
  };
  // Writes the 18-byte stamp for `seconds` to `out`; signal-safe.
  void FormatStamp(int64_t seconds, char* out) const;

  std::vector<Offset> m_Offsets;  // ascending by `from`, never empty
  int64_t m_TableFrom = 0;        // the seconds the offsets were worked out for
  int64_t m_TableTo = 0;
  // The zone's rule, when it agrees with the C library over the whole table; outside the
  // table it gives the offset. Without it the nearest end of the table does.
  std::unique_ptr<tz::Rule> m_Rule;
  std::string m_Path;
  std::string m_Text;
};

}  // namespace platform
