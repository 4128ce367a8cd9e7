/*
 * Reads and writes registry export text as a Document made of preamble lines and keys, each key
 * holding value entries. Parse splits the input into lines, drops a UTF-8 byte order mark and the
 * leading header, joins backslash-continued hex lines, and turns value lines into typed entries. A
 * line it cannot parse becomes a fresh Entry that holds the whole line in name. Write always emits
 * the newer header, then each key with strings quoted and escaped and with numbers and bytes as
 * lowercase hex. Multi-string values are converted between UTF-8 texts and zero-terminated
 * little-endian UTF-16.
 */
#include "platform/posix/reg_file.h"

#include <cstdio>

#include "platform/text_case.h"

namespace platform::regfile {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and CR, so a file with CRLF line ends parses like one with LF.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A quoted text at the start of `s` with \\ and \" escapes (any other backslash stands
// for itself); `s` is advanced past the closing quote.
bool ParseQuoted(std::string_view& s, std::string* out) {
  if (s.empty() || s.front() != '"') return false;
  std::string text;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      *out = std::move(text);
      return true;
    }
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) c = s[++i];
    text += c;
  }
  // Without a closing quote the parse fails and s is left as it was.
  return false;
}

bool ParseDword(std::string_view data, uint32_t* out) {
  // One to eight hex digits, so ffffffff is the largest value; "1a" gives 26.
  if (data.empty() || data.size() > 8) return false;
  uint32_t value = 0;
  for (char c : data) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *out = value;
  return true;
}

bool ParseHexBytes(std::string_view data, std::vector<uint8_t>* out) {
  std::vector<uint8_t> bytes;
  data = TrimLeft(data);
  while (!data.empty()) {
    size_t comma = data.find(',');
    std::string_view item = TrimRight(TrimLeft(data.substr(0, comma)));
    // Each item between commas is one or two hex digits, with blanks allowed around it: " 0a, ff"
    // gives {10, 255}, and an empty item as in "1,,2" fails.
    if (item.empty() || item.size() > 2) return false;
    int value = 0;
    for (char c : item) {
      int d = HexDigit(c);
      if (d < 0) return false;
      value = value * 16 + d;
    }
    bytes.push_back(static_cast<uint8_t>(value));
    if (comma == std::string_view::npos) break;
    data = TrimLeft(data.substr(comma + 1));
    if (data.empty()) return false;  // a trailing comma means a cut-off list
  }
  *out = std::move(bytes);
  return true;
}

// One value line; false when it is not one (the caller keeps it as a raw line).
bool ParseValue(std::string_view line, Entry* entry) {
  std::string_view s = line;
  // @ stands for the default value and gets an empty name; Write turns any empty name back into @,
  // so a quoted empty name also comes back as @.
  if (!s.empty() && s.front() == '@') {
    entry->name.clear();
    s.remove_prefix(1);
  } else if (!ParseQuoted(s, &entry->name)) {
    return false;
  }
  s = TrimLeft(s);
  if (s.empty() || s.front() != '=') return false;
  std::string_view data = TrimRight(TrimLeft(s.substr(1)));
  if (!data.empty() && data.front() == '"') {
    // Anything other than blanks after the closing quote means the line is not a value.
    if (!ParseQuoted(data, &entry->text) || !TrimRight(data).empty()) return false;
    entry->type = ValueType::String;
    return true;
  }
  if (StartsWithNoCase(data, "dword:")) {
    if (!ParseDword(data.substr(6), &entry->dword)) return false;
    entry->type = ValueType::Dword;
    return true;
  }
  if (StartsWithNoCase(data, "hex:")) {
    if (!ParseHexBytes(data.substr(4), &entry->bytes)) return false;
    entry->type = ValueType::Binary;
    return true;
  }
  // A hex(7) list that fails to decode falls through to the generic hex( branch and is kept as
  // Other text.
  if (StartsWithNoCase(data, "hex(7):")) {
    std::vector<uint8_t> bytes;
    if (ParseHexBytes(data.substr(7), &bytes) && DecodeMultiString(bytes, &entry->texts)) {
      entry->type = ValueType::MultiString;
      return true;
    }
  }
  // Other keeps the data exactly as written, for example hex(2):41,00, and Write puts it back
  // after the =.
  if (StartsWithNoCase(data, "hex(")) {
    entry->type = ValueType::Other;
    entry->text = std::string(data);
    return true;
  }
  return false;
}

// A value line whose data is a hex list wraps with a trailing backslash and indented
// continuation lines.
bool IsHexValueLine(std::string_view line) {
  // Looks at the text after the first '='; this is true for hex:, hex(7): and any other hex(n):
  // data.
  size_t eq = line.find('=');
  return eq != std::string_view::npos && StartsWithNoCase(TrimLeft(line.substr(eq + 1)), "hex");
}

void AppendHexBytes(std::string* out, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    // Bytes are written as two lowercase digits joined by commas with no spaces: {10, 255} gives
    // 0a,ff. Long lists stay on one line.
    std::snprintf(buf, sizeof(buf), i == 0 ? "%02x" : ",%02x", bytes[i]);
    *out += buf;
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of UTF-8 text; a malformed sequence gives U+FFFD and skips a byte.
char32_t NextCodePoint(std::string_view text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(*at);
  // The lead byte sets the length: one byte below 0x80, two for 110xxxxx, three for 1110xxxx and
  // four for 11110xxx. A continuation byte or any other lead byte gets length 0.
  size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3 : (first >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return kReplacement;
  }
  // 0x7F >> length keeps the payload bits of the lead byte; for length 2 that is 0x1F, five bits.
  char32_t cp = length == 1 ? first : first & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      ++*at;
      return kReplacement;
    }
    cp = cp << 6 | (byte(*at + i) & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  *at += length;
  // Overlong forms, values above U+10FFFF and surrogate code points are refused after the whole
  // sequence is consumed; C0 80 decodes to 0, which is below 0x80, and gives U+FFFD.
  if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | cp >> 18);
    *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Low byte first (little-endian): U+00E9 gives E9 00.
void AppendUnit(std::vector<uint8_t>* out, char32_t unit) {
  out->push_back(static_cast<uint8_t>(unit & 0xFF));
  out->push_back(static_cast<uint8_t>(unit >> 8));
}

void AppendQuoted(std::string* out, std::string_view text) {
  *out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') *out += '\\';
    *out += c;
  }
  *out += '"';
}

}  // namespace

bool DecodeMultiString(const std::vector<uint8_t>& bytes, std::vector<std::string>* texts) {
  if (bytes.size() % 2 != 0) return false;
  std::vector<std::string> out;
  std::string text;
  bool ended = false;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // Bytes are paired little-endian: 41 00 gives U+0041.
    char32_t unit = bytes[i] | char32_t{bytes[i + 1]} << 8;
    if (ended) return false;  // data after the final zero
    // A zero after a text ends that text; a zero with no pending text marks the end of the list,
    // and any unit after it fails the decode.
    if (unit == 0) {
      if (text.empty()) {
        ended = true;
      } else {
        out.push_back(std::move(text));
        text.clear();
      }
      continue;
    }
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = bytes[i + 2] | char32_t{bytes[i + 3]} << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(&text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A lone surrogate is stored as U+FFFD.
    AppendUtf8(&text, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  // The final zero may be missing (some writers leave it out), a text's own zero not.
  if (!text.empty()) return false;
  *texts = std::move(out);
  return true;
}

std::vector<uint8_t> EncodeMultiString(const std::vector<std::string>& texts) {
  std::vector<uint8_t> out;
  for (const std::string& text : texts) {
    for (size_t at = 0; at < text.size();) {
      char32_t cp = NextCodePoint(text, &at);
      // Code points above U+FFFF become a surrogate pair; malformed UTF-8 is encoded as U+FFFD.
      if (cp >= 0x10000) {
        AppendUnit(&out, 0xD800 + ((cp - 0x10000) >> 10));
        AppendUnit(&out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        AppendUnit(&out, cp);
      }
    }
    // Each text ends with one zero unit and the list with another, so {"A"} gives 41 00 00 00 00
    // 00 and an empty list gives 00 00.
    AppendUnit(&out, 0);
  }
  AppendUnit(&out, 0);
  return out;
}

bool NamesEqual(std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); }

Document Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Lines are views into the caller's text and stay valid for the whole call; each is
    // right-trimmed of blanks and CR.
    lines.push_back(TrimRight(text.substr(0, nl)));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }

  Document doc;
  bool header_seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line(TrimLeft(lines[i]));
    // A hex value ending in a backslash is joined with the next line when that line starts with a
    // blank. The backslash and the next line's leading blanks are dropped: "hex:01,\" followed by
    // "  02" gives "hex:01,02".
    while (!line.empty() && line.back() == '\\' && IsHexValueLine(line) && i + 1 < lines.size() &&
           !lines[i + 1].empty() && IsBlank(lines[i + 1].front())) {
      line.pop_back();
      line += TrimLeft(lines[++i]);
    }
    if (line.empty()) continue;
    // The header is skipped only when it is the first non-empty line; anywhere later it is handled
    // like any other line.
    if (!header_seen && (line == kHeader || line == kOldHeader)) {
      header_seen = true;
      continue;
    }
    header_seen = true;
    // A [-...] line is not a key: before any key it goes to the preamble, and after one it becomes
    // an unparsed entry. "[]" is refused as well, because the size must be above 2.
    if (line.front() == '[' && line.back() == ']' && line.size() > 2 && line[1] != '-') {
      doc.keys.push_back(Key{line.substr(1, line.size() - 2), {}});
      continue;
    }
    if (doc.keys.empty()) {
      doc.preamble.push_back(line);
      continue;
    }
    Entry entry;
    if (!ParseValue(line, &entry)) {
      // A refused line discards any fields ParseValue partly filled and is kept whole as the name
      // of a fresh Entry.
      entry = Entry{};
      entry.name = line;
    }
    doc.keys.back().entries.push_back(std::move(entry));
  }
  return doc;
}

std::string Write(const Document& doc) {
  // The newer header is written even when the input used the REGEDIT4 one.
  std::string out(kHeader);
  out += "\n\n";
  for (const std::string& line : doc.preamble) out += line + "\n";
  if (!doc.preamble.empty()) out += "\n";
  for (const Key& key : doc.keys) {
    out += "[" + key.path + "]\n";
    for (const Entry& e : key.entries) {
      if (e.type == ValueType::Raw) {
        out += e.name + "\n";
        continue;
      }
      if (e.name.empty()) {
        out += "@";
      } else {
        AppendQuoted(&out, e.name);
      }
      out += "=";
      switch (e.type) {
        case ValueType::String:
          AppendQuoted(&out, e.text);
          break;
        case ValueType::Dword: {
          char buf[16];
          // Eight lowercase hex digits, zero-padded: 26 gives dword:0000001a.
          std::snprintf(buf, sizeof(buf), "dword:%08x", e.dword);
          out += buf;
          break;
        }
        case ValueType::Binary:
          out += "hex:";
          AppendHexBytes(&out, e.bytes);
          break;
        case ValueType::MultiString:
          out += "hex(7):";
          AppendHexBytes(&out, EncodeMultiString(e.texts));
          break;
        case ValueType::Other:
          out += e.text;
          break;
        case ValueType::Raw:
          break;
      }
      out += "\n";
    }
    // A blank line follows each key's block.
    out += "\n";
  }
  return out;
}

}  // namespace platform::regfile
