// The debugger output of the library (standard error): failure reports, the logger's
// notes about itself, and the debugger target's lines.
#pragma once

#include <cstdint>
#include <string>

namespace zrlogger {

// Writes the text as it stands, in one piece.
void DebugOutput(const std::string& text);
// "LoggerSelf: " and the note.
void SelfNote(const std::string& note);
// The system's text for a code and a newline; message 114 when it has none.
[[nodiscard]] std::string SystemErrorSuffix(uint32_t code);

}  // namespace zrlogger
