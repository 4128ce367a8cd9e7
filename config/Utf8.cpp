/*
 * Decodes one UTF-8 sequence at a time; ValidUtf8 and IsValidUtf8 walk the text by the length each
 * decode returns, and ValidUtf8 steps one byte where decoding fails.
 */
#include "config/Utf8.h"

bool DecodeUtf8At(std::string_view text, size_t i, uint32_t* cp, size_t* len) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t b0 = byte(i);
  // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; continuation
  // bytes and F8-FF give 0 and fail.
  size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return false;
  uint32_t value = n == 1 ? b0 : b0 & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms fail the minimum: C0 80 decodes to 0, which is below 0x80 for two bytes.
  if (value < kMinForLength[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *len = n;
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    size_t len = 0;
    if (DecodeUtf8At(text, i, &cp, &len)) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = 0;
    if (!DecodeUtf8At(text, i, &cp, &len)) return false;
    i += len;
  }
  return true;
}
