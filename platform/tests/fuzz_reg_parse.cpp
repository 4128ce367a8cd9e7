// Any bytes parse; the typed values of a parsed file survive writing and parsing again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/posix/reg_file.h"

namespace {
using platform::regfile::Document;
using platform::regfile::ValueType;

// Pairs each non-Raw entry of a with the next non-Raw entry of b, key by key in order. Raw entries
// hold lines kept as they stand, so they are skipped on both sides, and only names, types and
// decoded values must match.
bool SameTypedValues(const Document& a, const Document& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t k = 0; k < a.keys.size(); ++k) {
    if (a.keys[k].path != b.keys[k].path) return false;
    size_t j = 0;
    for (const auto& e : a.keys[k].entries) {
      if (e.type == ValueType::Raw) continue;
      while (j < b.keys[k].entries.size() && b.keys[k].entries[j].type == ValueType::Raw) ++j;
      if (j == b.keys[k].entries.size()) return false;
      const auto& f = b.keys[k].entries[j++];
      if (e.type != f.type || e.name != f.name || e.text != f.text || e.dword != f.dword || e.bytes != f.bytes) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace

// Parses arbitrary bytes, writes the result and parses that text again; abort() turns any typed
// value that did not survive into a fuzzer crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Document doc = platform::regfile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  Document again = platform::regfile::Parse(platform::regfile::Write(doc));
  if (!SameTypedValues(doc, again)) std::abort();
  return 0;
}
