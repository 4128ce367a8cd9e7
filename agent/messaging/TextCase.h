// Letter-case helpers for account and host names. Only ASCII letters are folded, so
// names compare the same whatever locale the process runs in.
#pragma once

#include <string>
#include <string_view>

inline char FoldAsciiCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

inline std::string ToLowerAscii(std::string text) {
  for (char& c : text) c = FoldAsciiCase(c);
  return text;
}
