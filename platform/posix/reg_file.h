// The ".reg" text format (Windows Registry Editor 5.00 syntax) that holds the registry
// here. Parsing is tolerant: a line it cannot read is kept as it stands and written back,
// so rewriting a file never drops what someone else put in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regfile {

enum class ValueType {
  String,  // "name"="text"
  Dword,   // "name"=dword:0000000a
  Binary,  // "name"=hex:01,02
  MultiString,  // "name"=hex(7):41,00,00,00,00,00 (UTF-16LE texts, each ended by a zero, then a zero)
  Other,   // another type (hex(2):..., hex(b):...), kept as its data text
  Raw,     // a line that is not a value (comment, damaged line), kept as it stands
};

struct Entry {
  ValueType type = ValueType::Raw;
  std::string name;  // value name ("" for the default value "@"); the whole line for Raw
  std::string text;  // String: the text; Other: the data text after "="
  uint32_t dword = 0;
  std::vector<uint8_t> bytes;
  std::vector<std::string> texts;  // MultiString: the texts, UTF-8, none of them empty
};

struct Key {
  std::string path;  // "HKEY_LOCAL_MACHINE\\SOFTWARE\\..."
  std::vector<Entry> entries;
};

struct Document {
  std::vector<std::string> preamble;  // lines before the first key, kept as they stand
  std::vector<Key> keys;
};

[[nodiscard]] Document Parse(std::string_view text);
[[nodiscard]] std::string Write(const Document& doc);

// A multi-string's bytes and back. Decoding fails on an odd length, a text without its
// ending zero or data after the final zero; characters that UTF-16 or UTF-8 cannot carry
// become U+FFFD.
[[nodiscard]] bool DecodeMultiString(const std::vector<uint8_t>& bytes, std::vector<std::string>* texts);
[[nodiscard]] std::vector<uint8_t> EncodeMultiString(const std::vector<std::string>& texts);

// Key and value names compare without regard to case (Unicode simple case folding).
[[nodiscard]] bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace platform::regfile
