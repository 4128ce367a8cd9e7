// Texts the targets build around a message: time stamps, level prefixes, archive names,
// and the bounded formatting of a message.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/local_time.h"

namespace zrlogger {

// Formatted messages are cut to this many bytes (a buffer of 1024 with its terminator).
constexpr size_t kMaxMessageBytes = 1023;

// printf-style formatting cut to kMaxMessageBytes; a cut never splits a UTF-8 character.
[[nodiscard]] std::string FormatBounded(const char* format, va_list args);
// The same into a caller's buffer, NUL-terminated; returns the length.
size_t FormatInto(char (&buffer)[kMaxMessageBytes + 1], const char* format, va_list args);
// For `length` bytes cut from a longer text: the length without a last UTF-8 character
// that the cut split.
[[nodiscard]] size_t Utf8CutLength(const char* text, size_t length);

// "MM/DD/YY:HH:MM:SS\t"
[[nodiscard]] std::string TimeStamp(const platform::LocalTime& t);
// The time stamp of now; formatted once per second and thread.
[[nodiscard]] const std::string& CurrentTimeStamp();
// The padded level name and a tab; "" above level 7.
[[nodiscard]] const char* LevelPrefix(uint32_t level);
// The path with "_YYYYMMDDhhmmssmmm" before its last '.', or at the end without one.
[[nodiscard]] std::string ArchiveName(const std::string& path, const platform::LocalTime& t);

// The event file's path: the folder, a '/' unless it ends with one, the name; "" when
// the folder is empty.
[[nodiscard]] std::string EventFilePath(const std::string& folder, const std::string& name);
// Message id of the event file's type label for a level (error, warning, information).
[[nodiscard]] uint32_t EventTypeLabelId(uint32_t level);

}  // namespace zrlogger
