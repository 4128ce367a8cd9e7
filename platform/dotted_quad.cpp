/*
 * Checks the shape with IsDottedQuad, then folds each group into the address eight bits at a time,
 * refusing groups above 255 and, when asked, leading zeros.
 */
#include "platform/dotted_quad.h"

namespace platform {

bool IsDottedQuad(std::string_view text) {
  int groups = 1;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;  // leading point or two in a row
      ++groups;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return groups == 4 && digits != 0;
}

bool ParseDottedQuad(std::string_view text, uint32_t* out, LeadingZeros leading_zeros) {
  if (!IsDottedQuad(text)) return false;
  uint32_t address = 0;
  uint32_t group = 0;
  char previous = '.';
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool group_start = previous == '.';
    previous = c;
    if (leading_zeros == LeadingZeros::Rejected && group_start && c == '0' && i + 1 < text.size() &&
        text[i + 1] != '.') {
      return false;
    }
    if (c == '.') {
      address = address << 8 | group;
      group = 0;
      continue;
    }
    group = group * 10 + static_cast<uint32_t>(c - '0');
    if (group > 255) return false;
  }
  *out = address << 8 | group;
  return true;
}

}  // namespace platform
