#include "logger/src/LineFormat.h"

#include <cctype>
#include <cstdio>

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
  if (lead_at == 0) return length;
  unsigned char lead = static_cast<unsigned char>(text[lead_at - 1]);
  if (lead < 0xC0) return length;  // ASCII, or bytes that were no UTF-8 to begin with
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return continuation + 1 < need ? lead_at - 1 : length;
}

std::string FormatBounded(const char* format, va_list args) {
  char buffer[kMaxMessageBytes + 1];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) <= kMaxMessageBytes) return std::string(buffer, static_cast<size_t>(n));
  return std::string(buffer, Utf8CutLength(buffer, kMaxMessageBytes));
}

std::string TimeStamp(const platform::LocalTime& t) {
  char text[40];
  snprintf(text, sizeof(text), "%02d/%02d/%02d:%02d:%02d:%02d\t", t.month, t.day, t.year % 100, t.hour, t.minute,
           t.second);
  return text;
}

const char* LevelPrefix(uint32_t level) {
  if (level > 7) return "";
  return MessageText(128 + level);
}

std::string ArchiveName(const std::string& path, const platform::LocalTime& t) {
  char stamp[40];
  snprintf(stamp, sizeof(stamp), "_%04d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute, t.second,
           t.millisecond);
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + stamp;
  return path.substr(0, dot) + stamp + path.substr(dot);
}

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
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
