// What the console's windows work with, made once by the program's start-up (or by a
// test) and handed down: the program folder and the system facilities.
#pragma once

#include <string>

#include "console/logic/FirewallHelper.h"

namespace platform {
class HostInfo;
class NamedEventFactory;
class Registry;
class ServiceControl;
}  // namespace platform

struct ConsoleContext {
  std::string programDir;  // with its trailing separator: configuration, state file, logs
  platform::Registry* registry = nullptr;
  platform::ServiceControl* services = nullptr;
  platform::HostInfo* host = nullptr;
  platform::NamedEventFactory* namedEvents = nullptr;  // the sheet's raise event
  CFirewallHelper::Factory makeFirewall;
  bool administrator = true;  // runs with the rights it needs (root)

  [[nodiscard]] std::string ConfigPath() const { return programDir + "KestavoConfig.xml"; }
};
