// Restarting the agent after Apply: its executable, found through the service manager,
// is run with "-restart" and does the stop and start itself.
#pragma once

#include <string>

namespace platform {
class ServiceControl;
}  // namespace platform

// The service whose executable is run.
constexpr const char* kRestartQueryServiceName = "zrkestavos";
constexpr const char* kRestartFailureCaption = "Ambrelix Kestavo";

// The agent's executable as the service manager knows it; empty when the service is not
// installed or cannot be queried.
[[nodiscard]] std::string AgentExecutable(platform::ServiceControl& services);

// Starts `executable -restart` without waiting for it. Empty when it started or there is
// no executable (nothing to do, nothing shown); otherwise the failure message
// "Failed to start Service:<path> Error:<code>".
[[nodiscard]] std::string StartAgentRestart(const std::string& executable);
