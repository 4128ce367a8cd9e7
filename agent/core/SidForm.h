// The two forms of a security identifier: binary (revision 1, a count of sub-authorities
// (at most 15), a 6-byte big-endian identifier authority, then each sub-authority as a
// little-endian 32-bit value) and text ("S-1-5-18"). One place for both conversions, used
// by the agent's identifier object and by the snoop record codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kSidMaxSubAuthorities = 15;
constexpr size_t kSidFixedLength = 8;
constexpr size_t kSidMaxLength = kSidFixedLength + 4 * kSidMaxSubAuthorities;

// Length of the identifier at `data` (its own count says how long it is), or 0 when fewer
// than 8 bytes are given, the revision is not 1 or the count is above 15. The caller
// checks that `available` covers the returned length.
[[nodiscard]] size_t SidDeclaredLength(const uint8_t* data, size_t available);

// "S-1-22-1-1000" (authorities beyond 32 bits in hex, as the system shows them); empty
// when the bytes are not a whole identifier.
[[nodiscard]] std::string SidToText(const uint8_t* data, size_t length);

// Parses "S-1-<authority>-<sub>..." into `out` (kSidMaxLength bytes); false, with `out`
// and `length` unchanged, when the text is malformed.
[[nodiscard]] bool SidFromText(std::string_view text, uint8_t* out, size_t* length);
