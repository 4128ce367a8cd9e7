/*
 * Turns an agent restart into a RestartOutcome for the user. The service manager supplies the
 * executable path and the service state. RunAgentRestart runs that path with -restart and folds
 * its output, errors and exit status into one message, and the remaining functions give fixed
 * messages or the result of a start. An outcome with shown false means only that no executable was
 * known.
 */
#include "console/logic/AgentRestart.h"

#include <cstdio>

#include "platform/errors.h"
#include "platform/run_program.h"
#include "platform/service_control.h"

namespace {

// Only trailing newline, carriage return and space characters are removed; leading text stays.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string AgentExecutable(platform::ServiceControl& services) {
  platform::ServiceDefinition definition;
  if (services.QueryDefinition(kRestartQueryServiceName, &definition) != 0) return {};
  return definition.binary_path;
}

bool AgentServiceStopped(platform::ServiceControl& services) {
  platform::ServiceState state{};
  // A failed status query counts as not stopped.
  return services.QueryStatus(kRestartQueryServiceName, &state) == 0 && state == platform::ServiceState::Stopped;
}

RestartOutcome RunAgentRestart(const std::string& executable) {
  RestartOutcome outcome;
  // No executable: the default outcome, with shown false, tells the caller to say nothing.
  if (executable.empty()) return outcome;
  outcome.shown = true;
  platform::ProgramResult result;
  const uint32_t rc = platform::RunProgram({executable, "-restart"}, {}, &result);
  if (rc != 0) {
    char message[4200];
    std::snprintf(message, sizeof(message), "Failed to start Service:%s Error:%d", executable.c_str(),
                  static_cast<int>(rc));
    outcome.failed = true;
    outcome.message = message;
    return outcome;
  }
  std::string said = Trimmed(result.output);
  const std::string errors = Trimmed(result.errors);
  // Example: output "ok\n", no errors and exit code 0 give "ok\n\n<path> -restart ended with exit
  // status 0." with failed false.
  if (!errors.empty()) said += (said.empty() ? "" : "\n") + errors;
  if (said.empty()) said = "The agent printed nothing.";
  outcome.failed = result.exit_code != 0;
  // A negative exit code means the run was ended by a signal, so term_signal is reported instead.
  outcome.message = said + "\n\n" + executable + " -restart " +
                    (result.exit_code >= 0 ? "ended with exit status " + std::to_string(result.exit_code)
                                           : "was ended by signal " + std::to_string(result.term_signal)) +
                    ".";
  return outcome;
}

RestartOutcome StartStoppedAgent(platform::ServiceControl& services) {
  RestartOutcome outcome;
  outcome.shown = true;
  // Any non-zero start code counts as failure; its system text is trimmed and appended.
  const uint32_t rc = services.Start(kRestartQueryServiceName);
  if (rc == 0) {
    outcome.message = "Kestavo service started.";
  } else {
    outcome.failed = true;
    outcome.message = "Kestavo service failed to start. Error:" + std::to_string(rc) + " " +
                      Trimmed(platform::SystemErrorText(rc));
  }
  return outcome;
}

RestartOutcome NotInstalled() {
  RestartOutcome outcome;
  outcome.shown = true;
  outcome.message = std::string("The settings are saved. The Kestavo service (") + kRestartQueryServiceName +
                    ") is not installed, so nothing was restarted.";
  return outcome;
}

RestartOutcome LeftStopped() {
  RestartOutcome outcome;
  outcome.shown = true;
  outcome.message = "The settings are saved. The Kestavo service is not running and was left stopped; it reads "
                    "them when it starts.";
  return outcome;
}
