// What the About page shows: the console's product name, version and copyright from its
// own version resource, and the agent service's status and version.
#pragma once

#include <string>

namespace platform {
class ServiceControl;
}

struct AboutTexts {
  bool version_read = false;  // false: the three console texts keep the page's own texts
  std::string product_name;
  std::string version_line;   // "Version 1.0.0.0"
  std::string copyright;
  std::string service_status;
  std::string service_version;
};

// Without a service manager (`services` null) the service texts stay empty.
[[nodiscard]] AboutTexts ReadAboutTexts(platform::ServiceControl* services, const std::string& service_key_name);
