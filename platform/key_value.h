// "KEY=value" text, one assignment a line (logind session files, os-release, the built-in
// service definitions).
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Calls `take` with the text before and after the first '=' of each line, in order. Lines
// without '=' and lines starting with '#' are skipped; nothing is trimmed, so a CR of a
// CRLF line stays at the end of its value.
void ForEachAssignment(std::string_view text, const std::function<void(std::string_view key, std::string_view value)>& take);

}  // namespace platform
