#include "logger/src/DebugOutput.h"

#include <cstdio>

#include "logger/src/LineFormat.h"
#include "logger/src/MessageTable.h"
#include "platform/errors.h"

namespace zrlogger {

void DebugOutput(const std::string& text) {
  // One call, so that lines from several threads do not interleave on the stream.
  fwrite(text.data(), 1, text.size(), stderr);
}

void SelfNote(const std::string& note) {
  std::string text = "LoggerSelf: " + note;
  if (text.size() > kMaxMessageBytes) text.resize(Utf8CutLength(text.data(), kMaxMessageBytes));
  DebugOutput(text);
}

std::string SystemErrorSuffix(uint32_t code) {
  std::string text = platform::SystemErrorText(code);
  if (text.empty()) return FormatMessageText(114, static_cast<unsigned long>(code));
  return text + "\n";
}

}  // namespace zrlogger
