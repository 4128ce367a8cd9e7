// Strict UTF-8 checks: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code point of the valid sequence starting at text[i] and its length in bytes,
// or false when the bytes there are not valid UTF-8.
bool DecodeUtf8At(std::string_view text, size_t i, uint32_t* cp, size_t* len);
[[nodiscard]] bool IsValidUtf8(std::string_view text);
// The text with each byte that is not part of a valid sequence replaced by U+FFFD.
[[nodiscard]] std::string ValidUtf8(std::string_view text);
