/*
 * Walks the text line by line, a last line without a newline included, passing each assignment's
 * two halves to `take`.
 */
#include "platform/key_value.h"

namespace platform {

void ForEachAssignment(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& take) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t equals = line.find('=');
    // An empty line has no '=', so front() is only reached on a non-empty line.
    if (equals == std::string_view::npos || line.front() == '#') continue;
    take(line.substr(0, equals), line.substr(equals + 1));
  }
}

}  // namespace platform
