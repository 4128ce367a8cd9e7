// What the console tells about the agent's service: its status, its executable's version
// and its display name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class ServiceControl;
}

struct ServiceInformation {
  std::string status;        // "Running", "Not running", "Not installed" or "Failed to get"
  std::string version;       // file version of the service executable; empty when unreadable
  std::string display_name;  // empty when the service cannot be queried
};

// Queries the service's state: 0 and `*running` set, or the Windows code of the failure
// (1060 when the service is not installed), which is also passed to the error report.
[[nodiscard]] uint32_t TSRGetServiceStatus(platform::ServiceControl& services, const std::string& key_name,
                                           bool* running);

[[nodiscard]] ServiceInformation QueryServiceInformation(platform::ServiceControl& services,
                                                         const std::string& key_name);

// The three service lines of the report, without a final line end.
[[nodiscard]] std::string ServiceSection(platform::ServiceControl& services, const std::string& key_name);
