// Restarting the agent after Apply: its executable, found through the service manager,
// is run with "-restart" and does the stop and start itself; the console waits for it and
// shows what it said. A stopped service is started only when the user asks for it.
#pragma once

#include <string>

namespace platform {
class ServiceControl;
}  // namespace platform

// The service whose executable is run.
constexpr const char* kRestartQueryServiceName = "zrkestavos";
constexpr const char* kRestartFailureCaption = "Ambrelix Kestavo";
// The question Apply asks when the service is installed but stopped.
constexpr const char* kStartStoppedServiceQuestion =
    "The settings are saved. The Kestavo service is not running.\n\nStart it now?";

// The agent's executable as the service manager knows it; empty when the service is not
// installed or cannot be queried.
[[nodiscard]] std::string AgentExecutable(platform::ServiceControl& services);

// True when the service is installed and stopped.
[[nodiscard]] bool AgentServiceStopped(platform::ServiceControl& services);

// What one run of the agent's "-restart" gave.
struct RestartOutcome {
  bool shown = false;   // false: nothing to tell (no executable)
  bool failed = false;  // the run could not be made, or it ended with a non-zero status
  std::string message;  // for the user
};

// Runs `executable -restart`, waits for it and returns its own messages with its exit
// status ("Failed to start Service:<path> Error:<code>" when it cannot be run).
[[nodiscard]] RestartOutcome RunAgentRestart(const std::string& executable);

// Starts the stopped service through the service manager and says how that went.
[[nodiscard]] RestartOutcome StartStoppedAgent(platform::ServiceControl& services);
// The message when the user chose to leave the stopped service stopped.
[[nodiscard]] RestartOutcome LeftStopped();
// The message when the service manager knows no agent service: saved, nothing restarted.
[[nodiscard]] RestartOutcome NotInstalled();
