// Pieces shared by the service manager backends (Linux side only).
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_control.h"

namespace platform::service_detail {

constexpr uint32_t kInvalidName = 123;              // ERROR_INVALID_NAME
constexpr uint32_t kProcessAborted = 1067;          // ERROR_PROCESS_ABORTED
constexpr uint32_t kPollIntervalMs = 50;

// The environment variable that tells a process the built-in controller started it; its
// value is the service name.
constexpr const char* kBuiltinMarker = "KESTAVO_STARTED_AS_SERVICE";

// 0 when the name is valid and every field can be stored on one line, else 123 or 87.
[[nodiscard]] uint32_t ValidateDefinition(const ServiceDefinition& definition);
[[nodiscard]] bool HasLineBreak(const std::string& text);
[[nodiscard]] std::string Lower(const std::string& text);

}  // namespace platform::service_detail
