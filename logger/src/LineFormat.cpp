/*
 * Builds the parts of a log line and of log file names. Messages are formatted into a bounded
 * buffer without splitting a UTF-8 character. Lines open with a per-thread cached time stamp and a
 * level prefix; the prefix and event type labels are message-table texts chosen by number. Archive
 * names get a millisecond stamp, and event file paths are joined from a folder and a name.
 */
#include "logger/src/LineFormat.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "logger/src/MessageTable.h"

namespace zrlogger {

size_t Utf8CutLength(const char* text, size_t length) {
  // Step back to the lead byte of the last character and see whether all of it is there.
  size_t lead_at = length;
  size_t continuation = 0;
  while (lead_at > 0 && continuation < 3 && (static_cast<unsigned char>(text[lead_at - 1]) & 0xC0) == 0x80) {
    --lead_at;
    ++continuation;
  }
  // Only continuation bytes give nothing to anchor a cut, so the length stays.
  if (lead_at == 0) return length;
  unsigned char lead = static_cast<unsigned char>(text[lead_at - 1]);
  if (lead < 0xC0) return length;  // ASCII, or bytes that were no UTF-8 to begin with
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Example: a buffer ending E2 82 has continuation 1 and need 3, so the length drops to before
  // E2; one ending E2 82 AC is kept whole.
  return continuation + 1 < need ? lead_at - 1 : length;
}

size_t FormatInto(char (&buffer)[kMaxMessageBytes + 1], const char* format, va_list args) {
  va_list copy;
  // The copy leaves the caller's list usable afterwards.
  va_copy(copy, args);
  int n;
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    // The most common format, a ready text, is copied without the printf machinery.
    const char* text = va_arg(copy, const char*);
    if (text == nullptr) text = "(null)";
    // strnlen stops one past the limit, so an n above kMaxMessageBytes marks a too-long text, as
    // vsnprintf's count does.
    size_t length = strnlen(text, kMaxMessageBytes + 1);
    n = static_cast<int>(length);
    memcpy(buffer, text, std::min(length, kMaxMessageBytes));
  } else {
    n = vsnprintf(buffer, sizeof(buffer), format, copy);
  }
  va_end(copy);
  size_t length = 0;
  // A negative n, a vsnprintf failure, gives an empty message.
  if (n > 0) {
    length = static_cast<size_t>(n) <= kMaxMessageBytes ? static_cast<size_t>(n)
                                                        : Utf8CutLength(buffer, kMaxMessageBytes);
  }
  buffer[length] = '\0';
  return length;
}

std::string FormatBounded(const char* format, va_list args) {
  char buffer[kMaxMessageBytes + 1];
  size_t length = FormatInto(buffer, format, args);
  return std::string(buffer, length);
}

std::string TimeStamp(const platform::LocalTime& t) {
  char text[40];
  snprintf(text, sizeof(text), "%02d/%02d/%02d:%02d:%02d:%02d\t", t.month, t.day, t.year % 100, t.hour, t.minute,
           t.second);
  return text;
}

const std::string& CurrentTimeStamp() {
  struct Cached {
    int64_t second = -1;
    std::string stamp;
  };
  // Being per thread needs no lock; the reference holds until this thread's next call in a later
  // second.
  thread_local Cached cached;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  if (now != cached.second) {
    cached.stamp = TimeStamp(platform::LocalTimeNow());
    cached.second = now;
  }
  return cached.stamp;
}

const char* LevelPrefix(uint32_t level) {
  if (level > 7) return "";
  return MessageText(128 + level);
}

std::string ArchiveName(const std::string& path, const platform::LocalTime& t) {
  char stamp[40];
  snprintf(stamp, sizeof(stamp), "_%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
           t.millisecond);
  // The stamp goes before the last dot, keeping the extension; with no dot it is appended.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + stamp;
  return path.substr(0, dot) + stamp + path.substr(dot);
}

std::string EventFilePath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};
  if (folder.back() == '/') return folder + name;
  return folder + '/' + name;
}

uint32_t EventTypeLabelId(uint32_t level) {
  if (level <= 3) return 106;
  if (level <= 5) return 107;
  return 108;
}

}  // namespace zrlogger
