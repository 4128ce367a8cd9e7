#include "agent/service/Verbs.h"

#include <cstdio>

#include "agent/service/ntservice/NTServiceTexts.h"
#include "platform/errors.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kPollMs = 100;             // between two status queries
constexpr uint32_t kUninstallPolls = 10;      // 1 s for "kestavos" to stop before it is deleted
constexpr uint32_t kRestartPolls = 300;       // 30 s for the agent to stop before it is started
// A service still stopping after the uninstall polls is deleted once it has stopped (the
// service manager marks it for deletion); this bounds that wait.
constexpr uint32_t kDeleteWaitMs = 30000;

// The stop control was delivered: the service has stopped, or is on its way.
bool StopAccepted(uint32_t rc) { return rc == winerr::kSuccess || rc == winerr::kServiceRequestTimeout; }

bool IsOptionName(const std::string& arg) {
  return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && !(arg[1] >= '0' && arg[1] <= '9');
}

// The value of "-name", or of "/name" when "-name" gave none; `*given` tells whether
// either option appeared at all.
std::string OptionValue(const std::vector<std::string>& args, const std::string& name, bool* given) {
  auto value_of = [&](const std::string& option) {
    std::string value;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] != option) continue;
      *given = true;
      if (i + 1 < args.size() && !IsOptionName(args[i + 1])) value = args[i + 1];
      return value;
    }
    return value;
  };
  *given = false;
  std::string value = value_of("-" + name);
  bool dash_given = *given;
  if (value.empty()) value = value_of("/" + name);
  *given = *given || dash_given;
  return value;
}

}  // namespace

ResetOptions ParseResetOptions(const std::vector<std::string>& arguments) {
  ResetOptions options;
  bool given = false;
  options.qvmid = OptionValue(arguments, "qvmid", &given);
  options.qvmid_given_empty = given && options.qvmid.empty();
  options.pm_url = OptionValue(arguments, "pm_url", &given);
  options.lm_url = OptionValue(arguments, "lm_url", &given);
  return options;
}

CAgentVerbs::CAgentVerbs(platform::ServiceControl& services, platform::Registry& registry)
    : m_Services(services), m_Registry(registry) {}

void CAgentVerbs::ShowMessage(MessageKind kind, const std::string& text) {
  std::fprintf(stderr, "%s%s\n", kind == MessageKind::Error ? "Error: " : "Information: ", text.c_str());
  std::fflush(stderr);
}

void CAgentVerbs::Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void CAgentVerbs::Sleep(uint32_t ms) { platform::SleepMs(ms); }

std::string CAgentVerbs::ExecutablePath() { return platform::ModulePath(); }

void CAgentVerbs::QueryNow() {
  // Nobody may be waiting: an event that does not exist is no failure.
  (void)platform::SetNamedEventIfExists(kQueryNowEventName);
}

void CAgentVerbs::Reset(const std::vector<std::string>& arguments, const std::string& registryKey) {
  ResetOptions options = ParseResetOptions(arguments);
  if (options.qvmid_given_empty) return;
  const std::pair<const char*, const std::string*> values[] = {
      {"QVMID", &options.qvmid}, {"PM_URL", &options.pm_url}, {"LM_URL", &options.lm_url}};
  for (const auto& [name, value] : values) {
    if (value->empty()) continue;
    uint32_t rc = m_Registry.SetString(platform::RegistryHive::LocalMachine, registryKey, name, *value);
    if (rc != 0) ShowMessage(MessageKind::Error, "Failed to store " + std::string(name) + ", Error:" + std::to_string(rc));
  }
  (void)platform::SetNamedEventIfExists(kResetEventName);
}

void CAgentVerbs::InstallAgent() {
  std::string path = ExecutablePath();
  if (path.empty()) return;
  uint32_t rc = m_Services.CheckAccess();
  if (rc != 0) {
    Print("OpenSCManager failed (" + std::to_string(rc) + ")\n");
    return;
  }
  platform::ServiceDefinition d;
  d.name = kAgentServiceName;
  d.display_name = kAgentServiceDisplayName;
  d.binary_path = path;
  d.start_type = platform::ServiceStartType::Auto;
  // A failed creation (for example: already installed) is not reported.
  if (m_Services.Install(d) != 0) return;
  (void)m_Services.Start(kAgentServiceName);
}

void CAgentVerbs::UninstallAgent() {
  if (ExecutablePath().empty()) return;
  uint32_t rc = m_Services.CheckAccess();
  if (rc != 0) {
    Print("OpenSCManager failed (" + std::to_string(rc) + ")\n");
    return;
  }
  // Only a service that took the stop control is deleted: one that is missing or not
  // running stays as it is, and the administrator is told why it is still there.
  rc = m_Services.Stop(kAgentServiceName, 0);
  if (!StopAccepted(rc)) {
    const uint32_t text = rc == winerr::kServiceDoesNotExist ? ntservice::kUninstallOpenService
                                                            : ntservice::kUninstallStopFailed;
    ShowMessage(MessageKind::Error, ntservice::FailureText(text, rc));
    return;
  }
  rc = WaitUntilStopped(kAgentServiceName, kUninstallPolls);
  if (rc != 0 && rc != winerr::kServiceRequestTimeout) {
    ShowMessage(MessageKind::Error, "Kestavo service failed to restart!");
    return;
  }
  rc = m_Services.Uninstall(kAgentServiceName, kDeleteWaitMs);
  if (rc != 0) ShowMessage(MessageKind::Error, ntservice::FailureText(ntservice::kUninstallDeleteService, rc));
}

void CAgentVerbs::RestartService() {
  if (m_Services.CheckAccess() != 0) {
    ShowMessage(MessageKind::Error, "Failed to open Service Control Manager");
    return;
  }
  platform::ServiceDefinition definition;
  if (m_Services.QueryDefinition(kRestartServiceName, &definition) != 0) {
    ShowMessage(MessageKind::Error, "Failed to open Kestavo Service");
    return;
  }
  uint32_t rc = m_Services.Stop(kRestartServiceName, 0);
  if (rc == winerr::kServiceCannotAcceptCtrl || rc == winerr::kServiceNotActive) {
    ShowMessage(MessageKind::Information, "Kestavo service is not running.");
    return;
  }
  if (!StopAccepted(rc)) {
    ShowMessage(MessageKind::Error, "Kestavo service failed to restart!");
    return;
  }
  rc = WaitUntilStopped(kRestartServiceName, kRestartPolls);
  if (rc == winerr::kServiceRequestTimeout) {
    ShowMessage(MessageKind::Error, "Stop service timeout and fail to restart service!");
    return;
  }
  if (rc != 0 || m_Services.Start(kRestartServiceName) != 0) {
    ShowMessage(MessageKind::Error, "Kestavo service failed to restart!");
    return;
  }
  ShowMessage(MessageKind::Information, "Kestavo service successfully restarted.");
}

uint32_t CAgentVerbs::WaitUntilStopped(const std::string& name, uint32_t polls) {
  for (uint32_t made = 0;; ++made) {
    platform::ServiceState state{};
    uint32_t rc = m_Services.QueryStatus(name, &state);
    if (rc != 0) return rc;
    if (state == platform::ServiceState::Stopped) return 0;
    if (made == polls) return winerr::kServiceRequestTimeout;
    Sleep(kPollMs);
  }
}
