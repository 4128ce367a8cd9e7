// Unicode simple case folding and the comparisons built on it. The table holds every
// mapping of status C and S in CaseFolding.txt (Unicode 14.0), as runs of code points
// that move by the same distance; text_case_table.py writes it again from a Python
// built with a newer Unicode.
#include "platform/text_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {
namespace {

// One entry of the fold table. The code points from `first` to `last` inclusive, stepped by
// `stride`, each fold to themselves plus `delta`; a single mapping is a run with first == last.
struct FoldRun {
  char32_t first;
  char32_t last;
  int32_t delta;   // folded = code point + delta
  uint8_t stride;  // 1: every code point of the run; 2: every other one, from `first`
};

// FoldCase(char32_t) finds a run by binary search on `first`, so entries must stay sorted by
// `first` with no two runs overlapping. Code points in a gap, or off the step of a stride-2 run,
// have no folding. Example: {0x00100, 0x0012E, 1, 2} folds 0x100 to 0x101 and 0x12E to 0x12F, but
// leaves 0x101 as it is.
constexpr FoldRun kFoldRuns[] = {
    {0x00041, 0x0005A, 32, 1},
    {0x000B5, 0x000B5, 775, 1},
    {0x000C0, 0x000D6, 32, 1},
    {0x000D8, 0x000DE, 32, 1},
    {0x00100, 0x0012E, 1, 2},
    {0x00132, 0x00136, 1, 2},
    {0x00139, 0x00147, 1, 2},
    {0x0014A, 0x00176, 1, 2},
    {0x00178, 0x00178, -121, 1},
    {0x00179, 0x0017D, 1, 2},
    {0x0017F, 0x0017F, -268, 1},
    {0x00181, 0x00181, 210, 1},
    {0x00182, 0x00184, 1, 2},
    {0x00186, 0x00186, 206, 1},
    {0x00187, 0x00187, 1, 1},
    {0x00189, 0x0018A, 205, 1},
    {0x0018B, 0x0018B, 1, 1},
    {0x0018E, 0x0018E, 79, 1},
    {0x0018F, 0x0018F, 202, 1},
    {0x00190, 0x00190, 203, 1},
    {0x00191, 0x00191, 1, 1},
    {0x00193, 0x00193, 205, 1},
    {0x00194, 0x00194, 207, 1},
    {0x00196, 0x00196, 211, 1},
    {0x00197, 0x00197, 209, 1},
    {0x00198, 0x00198, 1, 1},
    {0x0019C, 0x0019C, 211, 1},
    {0x0019D, 0x0019D, 213, 1},
    {0x0019F, 0x0019F, 214, 1},
    {0x001A0, 0x001A4, 1, 2},
    {0x001A6, 0x001A6, 218, 1},
    {0x001A7, 0x001A7, 1, 1},
    {0x001A9, 0x001A9, 218, 1},
    {0x001AC, 0x001AC, 1, 1},
    {0x001AE, 0x001AE, 218, 1},
    {0x001AF, 0x001AF, 1, 1},
    {0x001B1, 0x001B2, 217, 1},
    {0x001B3, 0x001B5, 1, 2},
    {0x001B7, 0x001B7, 219, 1},
    {0x001B8, 0x001B8, 1, 1},
    {0x001BC, 0x001BC, 1, 1},
    {0x001C4, 0x001C4, 2, 1},
    {0x001C5, 0x001C5, 1, 1},
    {0x001C7, 0x001C7, 2, 1},
    {0x001C8, 0x001C8, 1, 1},
    {0x001CA, 0x001CA, 2, 1},
    {0x001CB, 0x001DB, 1, 2},
    {0x001DE, 0x001EE, 1, 2},
    {0x001F1, 0x001F1, 2, 1},
    {0x001F2, 0x001F4, 1, 2},
    {0x001F6, 0x001F6, -97, 1},
    {0x001F7, 0x001F7, -56, 1},
    {0x001F8, 0x0021E, 1, 2},
    {0x00220, 0x00220, -130, 1},
    {0x00222, 0x00232, 1, 2},
    {0x0023A, 0x0023A, 10795, 1},
    {0x0023B, 0x0023B, 1, 1},
    {0x0023D, 0x0023D, -163, 1},
    {0x0023E, 0x0023E, 10792, 1},
    {0x00241, 0x00241, 1, 1},
    {0x00243, 0x00243, -195, 1},
    {0x00244, 0x00244, 69, 1},
    {0x00245, 0x00245, 71, 1},
    {0x00246, 0x0024E, 1, 2},
    {0x00345, 0x00345, 116, 1},
    {0x00370, 0x00372, 1, 2},
    {0x00376, 0x00376, 1, 1},
    {0x0037F, 0x0037F, 116, 1},
    {0x00386, 0x00386, 38, 1},
    {0x00388, 0x0038A, 37, 1},
    {0x0038C, 0x0038C, 64, 1},
    {0x0038E, 0x0038F, 63, 1},
    {0x00391, 0x003A1, 32, 1},
    {0x003A3, 0x003AB, 32, 1},
    {0x003C2, 0x003C2, 1, 1},
    {0x003CF, 0x003CF, 8, 1},
    {0x003D0, 0x003D0, -30, 1},
    {0x003D1, 0x003D1, -25, 1},
    {0x003D5, 0x003D5, -15, 1},
    {0x003D6, 0x003D6, -22, 1},
    {0x003D8, 0x003EE, 1, 2},
    {0x003F0, 0x003F0, -54, 1},
    {0x003F1, 0x003F1, -48, 1},
    {0x003F4, 0x003F4, -60, 1},
    {0x003F5, 0x003F5, -64, 1},
    {0x003F7, 0x003F7, 1, 1},
    {0x003F9, 0x003F9, -7, 1},
    {0x003FA, 0x003FA, 1, 1},
    {0x003FD, 0x003FF, -130, 1},
    {0x00400, 0x0040F, 80, 1},
    {0x00410, 0x0042F, 32, 1},
    {0x00460, 0x00480, 1, 2},
    {0x0048A, 0x004BE, 1, 2},
    {0x004C0, 0x004C0, 15, 1},
    {0x004C1, 0x004CD, 1, 2},
    {0x004D0, 0x0052E, 1, 2},
    {0x00531, 0x00556, 48, 1},
    {0x010A0, 0x010C5, 7264, 1},
    {0x010C7, 0x010C7, 7264, 1},
    {0x010CD, 0x010CD, 7264, 1},
    {0x013F8, 0x013FD, -8, 1},
    {0x01C80, 0x01C80, -6222, 1},
    {0x01C81, 0x01C81, -6221, 1},
    {0x01C82, 0x01C82, -6212, 1},
    {0x01C83, 0x01C84, -6210, 1},
    {0x01C85, 0x01C85, -6211, 1},
    {0x01C86, 0x01C86, -6204, 1},
    {0x01C87, 0x01C87, -6180, 1},
    {0x01C88, 0x01C88, 35267, 1},
    {0x01C90, 0x01CBA, -3008, 1},
    {0x01CBD, 0x01CBF, -3008, 1},
    {0x01E00, 0x01E94, 1, 2},
    {0x01E9B, 0x01E9B, -58, 1},
    {0x01E9E, 0x01E9E, -7615, 1},
    {0x01EA0, 0x01EFE, 1, 2},
    {0x01F08, 0x01F0F, -8, 1},
    {0x01F18, 0x01F1D, -8, 1},
    {0x01F28, 0x01F2F, -8, 1},
    {0x01F38, 0x01F3F, -8, 1},
    {0x01F48, 0x01F4D, -8, 1},
    {0x01F59, 0x01F5F, -8, 2},
    {0x01F68, 0x01F6F, -8, 1},
    {0x01F88, 0x01F8F, -8, 1},
    {0x01F98, 0x01F9F, -8, 1},
    {0x01FA8, 0x01FAF, -8, 1},
    {0x01FB8, 0x01FB9, -8, 1},
    {0x01FBA, 0x01FBB, -74, 1},
    {0x01FBC, 0x01FBC, -9, 1},
    {0x01FBE, 0x01FBE, -7173, 1},
    {0x01FC8, 0x01FCB, -86, 1},
    {0x01FCC, 0x01FCC, -9, 1},
    {0x01FD8, 0x01FD9, -8, 1},
    {0x01FDA, 0x01FDB, -100, 1},
    {0x01FE8, 0x01FE9, -8, 1},
    {0x01FEA, 0x01FEB, -112, 1},
    {0x01FEC, 0x01FEC, -7, 1},
    {0x01FF8, 0x01FF9, -128, 1},
    {0x01FFA, 0x01FFB, -126, 1},
    {0x01FFC, 0x01FFC, -9, 1},
    {0x02126, 0x02126, -7517, 1},
    {0x0212A, 0x0212A, -8383, 1},
    {0x0212B, 0x0212B, -8262, 1},
    {0x02132, 0x02132, 28, 1},
    {0x02160, 0x0216F, 16, 1},
    {0x02183, 0x02183, 1, 1},
    {0x024B6, 0x024CF, 26, 1},
    {0x02C00, 0x02C2F, 48, 1},
    {0x02C60, 0x02C60, 1, 1},
    {0x02C62, 0x02C62, -10743, 1},
    {0x02C63, 0x02C63, -3814, 1},
    {0x02C64, 0x02C64, -10727, 1},
    {0x02C67, 0x02C6B, 1, 2},
    {0x02C6D, 0x02C6D, -10780, 1},
    {0x02C6E, 0x02C6E, -10749, 1},
    {0x02C6F, 0x02C6F, -10783, 1},
    {0x02C70, 0x02C70, -10782, 1},
    {0x02C72, 0x02C72, 1, 1},
    {0x02C75, 0x02C75, 1, 1},
    {0x02C7E, 0x02C7F, -10815, 1},
    {0x02C80, 0x02CE2, 1, 2},
    {0x02CEB, 0x02CED, 1, 2},
    {0x02CF2, 0x02CF2, 1, 1},
    {0x0A640, 0x0A66C, 1, 2},
    {0x0A680, 0x0A69A, 1, 2},
    {0x0A722, 0x0A72E, 1, 2},
    {0x0A732, 0x0A76E, 1, 2},
    {0x0A779, 0x0A77B, 1, 2},
    {0x0A77D, 0x0A77D, -35332, 1},
    {0x0A77E, 0x0A786, 1, 2},
    {0x0A78B, 0x0A78B, 1, 1},
    {0x0A78D, 0x0A78D, -42280, 1},
    {0x0A790, 0x0A792, 1, 2},
    {0x0A796, 0x0A7A8, 1, 2},
    {0x0A7AA, 0x0A7AA, -42308, 1},
    {0x0A7AB, 0x0A7AB, -42319, 1},
    {0x0A7AC, 0x0A7AC, -42315, 1},
    {0x0A7AD, 0x0A7AD, -42305, 1},
    {0x0A7AE, 0x0A7AE, -42308, 1},
    {0x0A7B0, 0x0A7B0, -42258, 1},
    {0x0A7B1, 0x0A7B1, -42282, 1},
    {0x0A7B2, 0x0A7B2, -42261, 1},
    {0x0A7B3, 0x0A7B3, 928, 1},
    {0x0A7B4, 0x0A7C2, 1, 2},
    {0x0A7C4, 0x0A7C4, -48, 1},
    {0x0A7C5, 0x0A7C5, -42307, 1},
    {0x0A7C6, 0x0A7C6, -35384, 1},
    {0x0A7C7, 0x0A7C9, 1, 2},
    {0x0A7D0, 0x0A7D0, 1, 1},
    {0x0A7D6, 0x0A7D8, 1, 2},
    {0x0A7F5, 0x0A7F5, 1, 1},
    {0x0AB70, 0x0ABBF, -38864, 1},
    {0x0FF21, 0x0FF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},
    {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},
    {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

// Not a code point: a byte that is not part of well-formed UTF-8 stands for itself.
constexpr char32_t kRawByte = 0x110000;

// Decodes one character at text[*at] and moves past it; a malformed sequence yields
// kRawByte + its first byte and moves one byte.
char32_t NextCodePoint(std::string_view text, size_t* at) {
  // Bytes are read as unsigned, so the lead ranges below compare as 0x00 to 0xFF even where char
  // is signed.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  size_t length = 0;
  char32_t c = 0;
  char32_t lowest = 0;  // overlong forms are malformed
  // ASCII returns at once. For other leads, the branches below pick the length, the lead's payload
  // bits and the smallest value that length may encode. Leads 0x80 to 0xC1 and 0xF5 to 0xFF match
  // no branch, so length stays 0 and the byte is malformed.
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, lowest = 0x10000;
  }
  // A sequence cut off by the end of the text is malformed without being read past the end. Each
  // continuation byte must be 10xxxxxx and adds six bits; the loop stops at the first one that is
  // not, and `c` is then discarded.
  bool whole = length != 0 && *at + length <= text.size();
  for (size_t i = 1; whole && i < length; ++i) {
    const uint8_t next = byte(*at + i);
    whole = (next & 0xC0) == 0x80;
    c = c << 6 | (next & 0x3F);
  }
  // Rejects overlong, out-of-range and surrogate values: E0 80 80 decodes to 0, below 0x800; ED A0
  // 80 decodes to 0xD800; F4 90 80 80 decodes to 0x110000. Each moves on by one byte only, so the
  // bytes after the lead are decoded again on their own.
  if (!whole || c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*at;
    // Results 0x110000 to 0x1100FF lie above every code point, so callers test c >= kRawByte and
    // subtract kRawByte to get the byte back.
    return kRawByte + lead;
  }
  *at += length;
  return c;
}

// Writes `c` as 1 to 4 bytes by its size; no range check is made here. Example: 0xFC becomes 0xC3
// (0xC0 | 3) then 0xBC (0x80 | 0x3C).
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t FoldCase(char32_t c) {
  // ASCII skips the search; only A to Z change, each by 32.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // The last run starting at or before c.
  const FoldRun* run = std::upper_bound(std::begin(kFoldRuns), std::end(kFoldRuns), c,
                                        [](char32_t value, const FoldRun& r) { return value < r.first; });
  // Guards the decrement below for a `c` that comes before the first run.
  if (run == std::begin(kFoldRuns)) return c;
  --run;
  // Example: c = 0x105 lands in the run 0x100 to 0x12E, and (0x105 - 0x100) % 2 is 1, so it is
  // unchanged, while 0x104 folds to 0x105. c = 0x130 lands in the same run but lies past `last`,
  // so it is unchanged. The unsigned subtraction cannot wrap, because the search gives run->first
  // <= c.
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  // Signed arithmetic, because deltas may be negative: 0x178 with delta -121 gives 0xFF.
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

std::string FoldCase(std::string_view text) {
  std::string folded;
  // Only a size hint, since a fold can change the encoded length. 0x23A (two bytes) plus 10795
  // gives 0x2C65 (three bytes); 0x1E9E (three bytes) minus 7615 gives 0xDF (two bytes).
  folded.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t c = NextCodePoint(text, &at);
    // A malformed byte is copied through as it is, so folding never drops or alters bytes it
    // cannot decode.
    if (c >= kRawByte) {
      folded.push_back(static_cast<char>(c - kRawByte));
    } else {
      AppendUtf8(folded, FoldCase(c));
    }
  }
  return folded;
}

// Decodes both texts in step and compares one code point at a time, with no folded copies built.
// Byte lengths need not agree: 0x1E9E folds to 0xDF, which folds to itself, so their three-byte
// and two-byte encodings match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = NextCodePoint(a, &i);
    const char32_t y = NextCodePoint(b, &j);
    // Identical values match at once, and that is the only way two raw bytes match. A raw byte
    // against anything different fails; other pairs match when their foldings agree.
    if (x != y && (x >= kRawByte || y >= kRawByte || FoldCase(x) != FoldCase(y))) return false;
  }
  // The loop stops when either side runs out, so a text that is a proper prefix of the other fails
  // here. Two empty texts are equal.
  return i == a.size() && j == b.size();
}

}  // namespace platform
