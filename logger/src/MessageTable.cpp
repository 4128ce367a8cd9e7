/*
 * Keeps the library's fixed texts in one table searched by id, and formats either those texts or a
 * literal printf-style text into a string cut at 1023 bytes. Level labels, event type labels and
 * error texts all come from here, and the formatters share FormatBounded.
 */
#include "logger/src/MessageTable.h"

#include <cstdarg>

#include "logger/src/LineFormat.h"

namespace zrlogger {
namespace {

struct Message {
  uint32_t id;
  const char* text;
};

// Ids are not contiguous, and a missing id yields "". Texts ending in "Error: " are prefixes that
// SetErrorTextWithSystemError completes with the system text. Entries 128 to 135 are padded to 13
// columns before the tab, so messages line up.
constexpr Message kMessages[] = {
    {102, "No Error\n"},
    {103, "Error creating the Resource lock object!\n"},
    {106, "Error\t\t"},
    {107, "Warning\t\t"},
    {108, "Information\t"},
    {110, "RegisterSource failed.\n"},
    {111, "Failed to Allocate Event Object.!\n"},
    {112, "Win-sock init failed %s\n"},
    {113, "Failed to get local IP-address Error:%s\n"},
    {114, "Unknown error 0x%08lX\n"},
    {115, "Failed to get net mask %s\n"},
    {116, "LogTo Syslog was Called but SysLog-Server is not given.\n"},
    {118, "Failed to sent the packet.Error: %s\n"},
    {119, "Failed to Allocate Syslog Object.!\n"},
    {120, "socket() failed. %s\n"},
    {121, "Unknown host '%s'\n"},
    {122, "Host not reachable by ARP-request\n"},
    {123, "Max. size of Log File is achieved!Logging is disabled due to file Flag "
          "\"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n"},
    {124, "\"LOGGER_OUTPUT_FILE\" flag is given! But the Filename is not Given!"},
    {125, "Failed to open file \"%s\" Error: \n "},
    {126, "Failed to write Logfile: \"%s\" Error: "},
    {128, "Emergency    \t"},
    {129, "Alert        \t"},
    {130, "Critical     \t"},
    {131, "Error        \t"},
    {132, "Warning      \t"},
    {133, "Notice       \t"},
    {134, "Informational\t"},
    {135, "Debug        \t"},
    {136, "MAX Evt-log File Size is achieved!Stop at Full is 'Enabled'\n"},
    {137, "Failed to open Evt-file \"%s\" Error: \n"},
    {138, "Failed To Write in EvtLog Error: \n"},
    {139, "Max.size Evt-log file is achieved !Stopping loggging!due to "
          "\"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n"},
    {140, "Max.size log file is achieved !Stopping loggging!due to "
          "\"LOGGER_OUTPUT_FILE_FLAG_STOPWHENFULL\"\n"},
};

}  // namespace

// A linear search that returns the first entry with a matching id.
const char* MessageText(uint32_t id) {
  for (const Message& m : kMessages) {
    if (m.id == id) return m.text;
  }
  return "";
}

// The arguments must fit that id's text: message 125 takes one C string. A missing id formats ""
// and so yields an empty string.
std::string FormatMessageText(uint32_t id, ...) {
  va_list args;
  va_start(args, id);
  std::string text = FormatBounded(MessageText(id), args);
  va_end(args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatBounded(format, args);
  va_end(args);
  return text;
}

}  // namespace zrlogger
