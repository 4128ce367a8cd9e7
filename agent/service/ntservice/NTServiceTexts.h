// The framework's string table: the texts it shows when one of its operations fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ntservice {

// Text ids 1-24.
enum TextId : uint32_t {
  kInstallOpenScm = 1,
  kInstallLockScm = 2,
  kInstallCreateService = 3,
  kInstallEventSource = 4,
  kUninstallOpenScm = 5,
  kUninstallOpenService = 6,
  kUninstallWaitForStop = 7,
  kUninstallDeleteService = 8,
  kUninstallEventSource = 9,
  kStartFailed = 10,
  kStopFailed = 11,
  kContinueFailed = 12,
  kPauseFailed = 13,
  kStartFailed2 = 14,
  kGeneric = 15,
  kUninstallStopFailed = 16,
  kSetStatusOpenScm = 17,
  kSetStatusOpenService = 18,
  kSetStatusStart = 19,
  kSetStatusContinue = 20,
  kSetStatusPause = 21,
  kSetStatusStop = 22,
  kSetStatusWait = 23,
  kSetStatusQuery = 24,
};

// The raw text with its %1 (and %2) insertion marks; empty for an unknown id.
[[nodiscard]] const char* RawText(uint32_t id);
// The text with %1, %2, ... replaced by `inserts` in order.
[[nodiscard]] std::string FormatText(uint32_t id, const std::vector<std::string>& inserts);
// The text for a failure: %1 is the system's text for `code`, or the code when it has none.
[[nodiscard]] std::string FailureText(uint32_t id, uint32_t code);

}  // namespace ntservice
