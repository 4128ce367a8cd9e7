// The library's own message texts, looked up by id.
#pragma once

#include <cstdint>
#include <string>

namespace zrlogger {

// The text of a message id; "" for an id the table lacks.
[[nodiscard]] const char* MessageText(uint32_t id);
// The message formatted with printf-style arguments, at most 1023 bytes.
[[nodiscard]] std::string FormatMessageText(uint32_t id, ...);
// A literal text formatted the same way.
[[nodiscard]] std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zrlogger
