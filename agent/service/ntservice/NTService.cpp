/*
 * Implements the service framework's command-line actions and its run loop. ProcessShellCommand
 * first applies any name overrides, then installs, uninstalls, starts, stops, runs or prints help.
 * Every failure goes through Fail, which shows a framework text unless silent, sets the last error
 * and returns the code. Install and Uninstall also add or remove the event-log source: its own key
 * under the Application log, and its entry in that log's "Sources" list. Run executes ServiceMain
 * on a second thread while the calling thread serves queued controls until the body posts
 * BodyEnded; m_lock guards the queue and m_bRunning.
 */
#include "agent/service/ntservice/NTService.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "agent/service/ntservice/NTServiceTexts.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
#include "platform/syslog_sink.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kStatePollMs = 100;
constexpr uint32_t kProcessAborted = 1067;  // ERROR_PROCESS_ABORTED
constexpr uint32_t kEventTypesSupported = 7;  // error, warning, information
// EventSourceKey appends the service name to this prefix, so the trailing backslash is part of the
// key path.
constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// The log's own key, whose "Sources" value lists every source that writes to it.
constexpr const char* kApplicationLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr const char* kSourcesValue = "Sources";

// Used to match "Sources" entries against the service name. Converting through unsigned char keeps
// std::tolower defined for bytes above 127.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The SCL: value split into arguments at blanks; double quotes group, and are removed.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  // `any` lets a quoted empty word count, so `a "" b` yields "a", "", "b", while runs of blanks
  // yield nothing. Quotes inside a word join its parts: `x"y z"` gives "xy z".
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // An unclosed quote makes the rest of the text, blanks included, the last argument.
  if (any) words.push_back(word);
  return words;
}

// The message file the event source names: the executable with its extension replaced
// by "DLL" (the program carries no message file of its own).
std::string MessageFilePath(const std::string& module) {
  // The dot must follow the last slash. "/usr/bin/agent.exe" gives "/usr/bin/agent.DLL", but
  // "/opt/a.b/agent" has its dot in a folder name and gives "/opt/a.b/agent.DLL".
  size_t slash = module.rfind('/');
  size_t dot = module.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return module.substr(0, dot + 1) + "DLL";
  return module + ".DLL";
}

}  // namespace

CNTService::CNTService(std::string serviceName, std::string displayName, std::string description,
                       platform::ServiceControl& control, platform::Registry& registry,
                       const platform::Clock& clock)
    : m_sServiceName(std::move(serviceName)),
      m_sDisplayName(std::move(displayName)),
      m_sDescription(std::move(description)),
      m_Control(control),
      m_Registry(registry),
      m_Clock(clock) {}

CNTService::~CNTService() = default;

std::string CNTService::HelpText() const {
  return "Usage: ZRKESTAVO [ -install | -uninstall | -remove | -start | -stop | -help | -? ]\n";
}

void CNTService::DisplayMessage(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }

std::string CNTService::EventSourceKey() const { return kEventLogKey + m_sServiceName; }

void CNTService::ApplyIdentity(const CNTServiceCommandLineInfo& info) {
  // A value replaces the built-in one only when its change is allowed and the command line gave a
  // non-empty value.
  if (m_bAllowNameChange && !info.m_sServiceName.empty()) m_sServiceName = info.m_sServiceName;
  if (m_bAllowDisplayNameChange && !info.m_sServiceDisplayName.empty()) m_sDisplayName = info.m_sServiceDisplayName;
  if (m_bAllowDescriptionChange && !info.m_sServiceDescription.empty()) m_sDescription = info.m_sServiceDescription;
}

// Silent mode suppresses only the message; the last error is still set and the same code returned.
uint32_t CNTService::Fail(const CNTServiceCommandLineInfo& info, uint32_t textId, uint32_t code) {
  if (!info.m_bSilent) DisplayMessage(ntservice::FailureText(textId, code));
  platform::SetLastError(code);
  return code;
}

int CNTService::ProcessShellCommand(CNTServiceCommandLineInfo& info) {
  ApplyIdentity(info);
  switch (info.m_nShellCommand) {
    case CNTServiceCommandLineInfo::RunAsService:
      // A plain run from a terminal is refused with the controller-connect error and runs nothing;
      // the debug command runs the body in a console instead.
      if (platform::CurrentServiceLaunch() == platform::ServiceLaunch::Console) {
        platform::SetLastError(winerr::kFailedServiceControllerConnect);
        return static_cast<int>(winerr::kFailedServiceControllerConnect);
      }
      return static_cast<int>(Run(false));
    case CNTServiceCommandLineInfo::InstallService:
      return static_cast<int>(Install(info));
    case CNTServiceCommandLineInfo::UninstallService:
      return static_cast<int>(Uninstall(info));
    case CNTServiceCommandLineInfo::StartTheService:
      return static_cast<int>(StartTheService(info));
    case CNTServiceCommandLineInfo::StopTheService:
      return static_cast<int>(StopTheService(info));
    case CNTServiceCommandLineInfo::PauseService:
      // The service accepts no pause: the request is refused as the manager would.
      return static_cast<int>(Fail(info, ntservice::kPauseFailed, kErrorInvalidServiceControl));
    case CNTServiceCommandLineInfo::ContinueService:
      return static_cast<int>(Fail(info, ntservice::kContinueFailed, kErrorInvalidServiceControl));
    case CNTServiceCommandLineInfo::DebugService:
      // In debug mode ReportStatus skips the manager, and a hang-up stops the service instead of
      // going to OnHangUp.
      return static_cast<int>(Run(true));
    case CNTServiceCommandLineInfo::ShowServiceHelp:
      std::fputs(HelpText().c_str(), stdout);
      std::fflush(stdout);
      return 0;
    case CNTServiceCommandLineInfo::Nothing:
      return 0;
  }
  // Reached only for a value outside the listed commands, which exits with 0.
  return 0;
}

uint32_t CNTService::Install(const CNTServiceCommandLineInfo& info) {
  uint32_t rc = Manager().CheckAccess();
  if (rc != 0) return Fail(info, ntservice::kInstallOpenScm, rc);
  platform::ServiceDefinition d;
  d.name = m_sServiceName;
  d.display_name = m_sDisplayName;
  d.description = m_sDescription;
  d.binary_path = platform::ModulePath();
  // Names given on the command line go into the installed command line, so the service
  // knows them when the manager starts it.
  if (m_bAllowNameChange && !info.m_sServiceName.empty()) d.arguments.push_back("/SN:" + info.m_sServiceName);
  if (m_bAllowDisplayNameChange && !info.m_sServiceDisplayName.empty()) {
    d.arguments.push_back("/SDN:" + info.m_sServiceDisplayName);
  }
  if (m_bAllowDescriptionChange && !info.m_sServiceDescription.empty()) {
    d.arguments.push_back("/SD:" + info.m_sServiceDescription);
  }
  // Extra words are split as SplitCommandLine does, so `-x "a b"` adds "-x" and "a b" after the
  // name options.
  if (m_bAllowCommandLine) {
    for (std::string& word : SplitCommandLine(info.m_sServiceCommandLine)) d.arguments.push_back(std::move(word));
  }
  // The command line's auto-start request overrides the class's configured start type.
  d.start_type = info.m_bAutoStart ? platform::ServiceStartType::Auto : m_StartType;
  d.account = info.m_sUserName;
  rc = Manager().Install(d);
  if (rc != 0) return Fail(info, ntservice::kInstallCreateService, rc);

  // The event source is registered only after the service exists. If a later step fails, the
  // service stays installed and the failure is reported with the event-source text.
  rc = Registry().SetString(platform::RegistryHive::LocalMachine, EventSourceKey(), "EventMessageFile",
                            MessageFilePath(d.binary_path));
  if (rc == 0) {
    rc = Registry().SetDword(platform::RegistryHive::LocalMachine, EventSourceKey(), "TypesSupported",
                             kEventTypesSupported);
  }
  if (rc == 0) rc = UpdateEventSourceList(true);
  if (rc != 0) return Fail(info, ntservice::kInstallEventSource, rc);
  return 0;
}

uint32_t CNTService::UpdateEventSourceList(bool listed) {
  std::vector<std::string> sources;
  uint32_t rc = Registry().GetMultiString(platform::RegistryHive::LocalMachine, kApplicationLogKey, kSourcesValue,
                                          &sources);
  // A missing "Sources" value is treated as an empty list; any other read error stops the update
  // before anything is written.
  if (rc != 0 && rc != winerr::kFileNotFound) return rc;
  const auto ours = [this](const std::string& name) { return SameNameIgnoringCase(name, m_sServiceName); };
  const bool present = std::any_of(sources.begin(), sources.end(), ours);
  // No write happens when the list already matches. Removal drops every entry that equals the name
  // in any case.
  if (present == listed) return 0;
  if (listed) {
    sources.push_back(m_sServiceName);
  } else {
    std::erase_if(sources, ours);
  }
  return Registry().SetMultiString(platform::RegistryHive::LocalMachine, kApplicationLogKey, kSourcesValue, sources);
}

uint32_t CNTService::Uninstall(const CNTServiceCommandLineInfo& info) {
  uint32_t rc = Manager().CheckAccess();
  if (rc != 0) return Fail(info, ntservice::kUninstallOpenScm, rc);
  platform::ServiceState state{};
  rc = Manager().QueryStatus(m_sServiceName, &state);
  if (rc != 0) return Fail(info, ntservice::kUninstallOpenService, rc);
  // A service found stopped is deleted directly. A stop refused because it already became inactive
  // also counts as stopped.
  if (state != platform::ServiceState::Stopped) {
    rc = Manager().Stop(m_sServiceName, info.m_dwTimeout);
    if (rc == winerr::kServiceRequestTimeout) return Fail(info, ntservice::kUninstallWaitForStop, rc);
    if (rc != 0 && rc != winerr::kServiceNotActive) return Fail(info, ntservice::kUninstallStopFailed, rc);
  }
  rc = Manager().Uninstall(m_sServiceName, info.m_dwTimeout);
  if (rc != 0) return Fail(info, ntservice::kUninstallDeleteService, rc);
  rc = Registry().DeleteKey(platform::RegistryHive::LocalMachine, EventSourceKey());
  // A missing event-source key is not an error, so the "Sources" list is still cleaned up.
  if (rc == winerr::kFileNotFound) rc = 0;
  if (rc == 0) rc = UpdateEventSourceList(false);
  if (rc != 0) return Fail(info, ntservice::kUninstallEventSource, rc);
  return 0;
}

uint32_t CNTService::StartTheService(const CNTServiceCommandLineInfo& info) {
  uint32_t rc = Manager().Start(m_sServiceName);
  if (rc != 0) return Fail(info, ntservice::kStartFailed, rc);
  // Wait for the service to report that it runs.
  uint64_t deadline = m_Clock.NowMs() + info.m_dwTimeout;
  for (;;) {
    platform::ServiceState state{};
    rc = Manager().QueryStatus(m_sServiceName, &state);
    if (rc != 0) return Fail(info, ntservice::kStartFailed, rc);
    if (state == platform::ServiceState::Running) return 0;
    if (state == platform::ServiceState::Stopped) return Fail(info, ntservice::kStartFailed, kProcessAborted);
    if (m_Clock.NowMs() >= deadline) return Fail(info, ntservice::kStartFailed, winerr::kServiceRequestTimeout);
    platform::SleepMs(kStatePollMs);
  }
}

uint32_t CNTService::StopTheService(const CNTServiceCommandLineInfo& info) {
  uint32_t rc = Manager().Stop(m_sServiceName, info.m_dwTimeout);
  if (rc != 0) return Fail(info, ntservice::kStopFailed, rc);
  return 0;
}

void CNTService::Post(ControlRequest control) {
  platform::LockGuard hold(m_lock);
  // Controls are dropped outside Run's window, before m_bRunning is set and after it is cleared,
  // so a late signal never reaches a finished body.
  if (!m_bRunning) return;
  m_controls.push_back(control);
  m_controlPosted.notify_one();
}

void CNTService::PostStop() {
  // Requests the service did not declare in m_dwControlsAccepted are ignored, as the manager would
  // ignore them.
  if ((m_dwControlsAccepted & kServiceAcceptStop) == 0) return;
  Post({ControlRequest::Stop});
}

void CNTService::PostSessionChange(uint32_t eventType, uint32_t sessionId) {
  if ((m_dwControlsAccepted & kServiceAcceptSessionChange) == 0) return;
  Post({ControlRequest::SessionChange, eventType, sessionId});
}

uint32_t CNTService::Run(bool debug) {
  m_bDebug = debug;
  m_dwServiceExitCode = 0;
  // As a service only the manager's stop (SIGTERM) and an interrupt stop it; a hang-up
  // is caught too (its default action would end the service silently) and passed to
  // OnHangUp. In the console the terminal going away stops it as well.
  // Controls are taken before the signals are caught, so a stop that arrives at once is
  // queued for the body rather than dropped.
  {
    platform::LockGuard hold(m_lock);
    m_controls.clear();
    m_bRunning = true;
  }
  auto signals = platform::ListenForStopSignals(platform::kConsoleStopSignals, [this](platform::StopSignal signal) {
    // A hang-up as a service goes to OnHangUp; in debug mode it stops the run like an interrupt.
    if (signal == platform::kStopHangUp && !m_bDebug) {
      Post({ControlRequest::HangUp});
    } else {
      PostStop();
    }
  });
  // If the signals cannot be caught, nothing runs. The window is closed again and the platform's
  // last error is returned.
  if (signals == nullptr) {
    const uint32_t rc = platform::GetLastError();
    platform::LockGuard hold(m_lock);
    m_bRunning = false;
    m_controls.clear();
    return rc;
  }
  std::thread body([this] {
    ServiceMain();
    platform::LockGuard hold(m_lock);
    // Posted after ServiceMain returns. Controls queued before this are still served in order; any
    // queued after it are discarded when the window closes.
    m_controls.push_back({ControlRequest::BodyEnded});
    m_controlPosted.notify_one();
  });
  for (bool ended = false; !ended;) {
    ControlRequest control{};
    {
      platform::UniqueLock hold(m_lock);
      while (m_controls.empty()) hold.Wait(m_controlPosted);
      control = m_controls.front();
      m_controls.pop_front();
    }
    // Handlers run outside the lock on this thread, so they may post further controls without
    // deadlock.
    switch (control.kind) {
      case ControlRequest::Stop:
        OnStop();
        break;
      case ControlRequest::SessionChange:
        (void)OnSessionChange(control.eventType, control.sessionId);
        break;
      case ControlRequest::HangUp:
        OnHangUp();
        break;
      case ControlRequest::BodyEnded:
        ended = true;
        break;
    }
  }
  body.join();
  {
    platform::LockGuard hold(m_lock);
    m_bRunning = false;
    m_controls.clear();
  }
  // The signal listener is released only after the window closes, so a signal arriving in between
  // is dropped by Post.
  signals.reset();
  (void)ReportStatus(platform::ServiceState::Stopped);
  return m_dwServiceExitCode;
}

bool CNTService::ReportStatus(platform::ServiceState state, uint32_t checkpoint, uint32_t waitHint) {
  // Debug runs have no manager to report to, so every report counts as delivered.
  if (m_bDebug) return true;
  return platform::ReportServiceState(state, checkpoint, waitHint) == 0;
}

void CNTService::ReportEvent(ServiceEventType type, uint32_t eventId, const std::vector<std::string>& strings) {
  // These are the syslog levels err (3), warning (4) and info (6).
  int severity = 6;  // informational
  if (type == ServiceEventType::Error) severity = 3;
  if (type == ServiceEventType::Warning) severity = 4;
  char id[16];
  // "0x" plus eight hex digits and the terminator fits in 16 bytes; an id of 42 gives the message
  // "Event 0x0000002A:" followed by each string after a blank.
  std::snprintf(id, sizeof(id), "0x%08X", eventId);
  std::string message = std::string("Event ") + id + ":";
  for (const std::string& s : strings) message += " " + s;
  // A sink is opened for each event under the service's current name and closed after one write.
  platform::SyslogSink sink;
  sink.Open(m_sServiceName);
  sink.Write(severity, message);
  sink.Close();
}
