/*
 * Holds the failure texts and fills them in. RawText looks a text up by id, FormatText replaces
 * its numbered marks with the given strings, and FailureText builds the single insert from a
 * system error code.
 */
#include "agent/service/ntservice/NTServiceTexts.h"

#include "platform/errors.h"

namespace ntservice {

const char* RawText(uint32_t id) {
  // Position 0 holds an empty entry so that each TextId value from 1 to 24 indexes its own text
  // directly.
  static const char* const kTexts[] = {
      "",
      "ZR Kestavo Install, Failed call to open SCM, Error:%1",
      "ZR Kestavo Install, Failed call to lock SCM, Error:%1",
      "ZR Kestavo Install, Failed call to CreateService, Error:%1",
      "ZR Kestavo Install, Failed call to install service as an event log source, Error:%1",
      "ZR Kestavo Uninstall, Failed call to open SCM, Error:%1",
      "ZR Kestavo Uninstall, Failed call to OpenService, Error:%1",
      "ZR Kestavo Uninstall, Failed call to WaitForStop, Error:%1",
      "ZR Kestavo Uninstall, Failed call to DeleteService, Error:%1",
      "ZR Kestavo Uninstall, Failed call to remove service as an event log source, Error:%1",
      "ZR Kestavo, Failed to start the service, Error:%1",
      "ZR Kestavo, Failed to stop the service, Error:%1",
      "ZR Kestavo, Failed to continue the service, Error:%1",
      "ZR Kestavo, Failed to pause the service, Error:%1",
      "ZR Kestavo, Failed to start the service, Error:%1",
      "ZR Kestavo: %1, %2",
      "ZR Kestavo Uninstall, Failed to stop service, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed call to open SCM, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed call to OpenService, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to start the service, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to continue the service, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to pause the service, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to stop the service, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to wait for the service to change state, Error:%1",
      "ZR Kestavo SetServiceToStatus, Failed to check the service status, Error:%1",
  };
  // Any id past the table, e.g. 25, gives the empty text instead of reading beyond the array.
  if (id >= sizeof(kTexts) / sizeof(kTexts[0])) return "";
  return kTexts[id];
}

std::string FormatText(uint32_t id, const std::vector<std::string>& inserts) {
  std::string out;
  for (const char* p = RawText(id); *p != '\0'; ++p) {
    // Only a single digit from 1 to 9 counts as a mark. "%0" is copied as is, and so is a '%' at
    // the very end, because p[1] is then the terminator.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      size_t index = static_cast<size_t>(p[1] - '1');
      // A mark with no matching insert is dropped. The extra ++p skips its digit, so neither
      // character is copied.
      if (index < inserts.size()) out += inserts[index];
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string FailureText(uint32_t id, uint32_t code) {
  std::string text = platform::SystemErrorText(code);
  // When the system has no text, the decimal code is inserted, e.g. code 1052 ends the pause text
  // with "Error:1052".
  if (text.empty()) text = std::to_string(code);
  return FormatText(id, {text});
}

}  // namespace ntservice
