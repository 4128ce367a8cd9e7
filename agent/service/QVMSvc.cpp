#include "agent/service/QVMSvc.h"

#include <algorithm>

#include "config/KestavoConfig.h"
#include "platform/driver_channel.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/session_watcher.h"
#include "platform/thread.h"

namespace {
constexpr unsigned kRuntimeDirectoryMode = 0755;
// ERROR_SERVICE_SPECIFIC_ERROR: the start failed without a system code to tell why.
constexpr uint32_t kStartFailedCode = 1066;
// After a state file write, requests are not heard for this long: those that come in the
// meantime are answered by one write. Well within the second the console waits before
// it reads the file.
constexpr uint32_t kStateRequestPauseMs = 250;
}  // namespace

CQVMSvc::CQVMSvc(const AgentServices& services, platform::ServiceControl& control,
                 platform::NamedEventFactory& namedEvents, platform::SessionWatcher* sessions)
    : CNTService(kQVMSvcName, kQVMSvcDisplayName, kQVMSvcDescription, control, services.registry, services.clock),
      m_Services(services),
      m_NamedEvents(namedEvents),
      m_pSessionWatcher(sessions),
      m_Snooper(services) {
  SetControlsAccepted(kServiceAcceptStop | kServiceAcceptSessionChange);
  SetStartType(platform::ServiceStartType::Auto);
}

CQVMSvc::~CQVMSvc() = default;

void CQVMSvc::OnStop() { m_StopEvent.Set(); }

void CQVMSvc::OnHangUp() { m_HangUpEvent.Set(); }

uint32_t CQVMSvc::OnSessionChange(uint32_t eventType, uint32_t sessionId) {
  m_Snooper.handleSessionChange(eventType, sessionId);
  return 0;
}

void CQVMSvc::ServiceMain() {
  // An open bind address becomes a local address of this host (empty when none is usable).
  CKestavoConfigBase& config = CurrentConfig();
  int32_t bindChoice = 0;
  if (config.m_BindIP == "0.0.0.0") {
    std::string chosen;
    bindChoice = GetLocalIPAddress(m_Services.host, chosen);
    config.m_BindIP = chosen;
  }
  // The configuration file is rewritten at every start.
  KestavoConfigXML(DefaultConfigPath()).Save();

  (void)ReportStatus(platform::ServiceState::StartPending, 1, 1000);
  m_Logger.Init();
  m_Logger.AddFile((platform::ModuleDirectory() + kAgentLogName).c_str(), kAgentLogSizeLimit, kAgentLogFlags);
  if (m_bVerbose) m_Logger.AddDebugger();
  m_Logger.Log(LOGGER_LEVEL_INFORMATIONAL, "Ambrelix Kestavo is starting..");
  // The one place where the host's own name matters: it chooses the bind address.
  if (bindChoice != 0) {
    m_Logger.Log(LOGGER_LEVEL_WARNING,
                 "BIND_IP 0.0.0.0: no local address found through this host's own name, bind address left empty "
                 "Error:%d",
                 static_cast<int>(bindChoice));
  }
  if (uint32_t rc = m_CrashHook.Install(); rc != 0) {
    m_Logger.Log(LOGGER_LEVEL_WARNING, "Crash handler could not be installed Error:%d", static_cast<int>(rc));
  }

  (void)platform::EnsureDirectory(platform::RuntimeDirectory(), kRuntimeDirectoryMode);
  m_pStateRequestEvent = m_NamedEvents.Create(kStateRequestEventName);
  if (!m_StopEvent.Valid() || !m_HangUpEvent.Valid() || m_pStateRequestEvent == nullptr) {
    const uint32_t code = platform::GetLastError();
    m_pStateRequestEvent.reset();
    m_Logger.Log(LOGGER_LEVEL_ERROR, "Event handles creation failed - cannot continue");
    // A start that cannot go on is a failure for the service manager, not a clean stop.
    SetServiceExitCode(code != 0 ? code : kStartFailedCode);
    return;
  }

  (void)ReportStatus(platform::ServiceState::Running);
  m_Snooper.SetLogger(&m_Logger);
  if (const uint32_t code = m_Snooper.Initialize(); code != 0) {
    m_Logger.Log(LOGGER_LEVEL_ERROR, "Failed to initialize internal component - cannot continue");
    SetServiceExitCode(code);
    return;
  }
  ReportEvent(ServiceEventType::Information, kEventAgentStarted, {DisplayName()});
  StartSessionEvents();
  m_Snooper.StartSnooping();

  WaitLoop();
  ShutDown();
}

void CQVMSvc::StartSessionEvents() {
  if (m_pSessionWatcher == nullptr) return;
  uint32_t rc = m_pSessionWatcher->Start(
      [this](uint32_t eventType, uint32_t sessionId) { PostSessionChange(eventType, sessionId); });
  if (rc != 0) {
    m_Logger.Log(LOGGER_LEVEL_WARNING, "Session log-on and log-off events are not available Error:%d",
                 static_cast<int>(rc));
  }
}

void CQVMSvc::WaitLoop() {
  platform::Event unheard(platform::Event::Kind::ManualReset);  // stands in for the request event in its pause
  uint64_t hearRequestsAt = 0;  // tick count
  for (;;) {
    // A lost driver channel is opened again when its back-off has passed.
    m_Snooper.RetryDriverIfDue();
    m_Snooper.ResumeHeldReadIfRoom();
    if (m_Snooper.RecordsWaiting()) HandleDriverRecords();
    uint32_t timeout = std::min(m_Snooper.DriverRetryWaitMs(), m_Snooper.HeldReadWaitMs());
    platform::Waitable* requests = m_pStateRequestEvent.get();
    if (const uint64_t now = m_Services.clock.NowMs(); now < hearRequestsAt) {
      requests = &unheard;
      timeout = std::min(timeout, static_cast<uint32_t>(hearRequestsAt - now));
    }
    const int signalled =
        platform::WaitAny({&m_StopEvent, m_Snooper.DriverEvent(), requests, &m_HangUpEvent}, timeout);
    const int tid = static_cast<int>(platform::CurrentThreadId());
    if (signalled == 0) return;
    if (signalled == 1) {
      if (m_bVerbose) m_Logger.Log(LOGGER_LEVEL_DEBUG, "Id:%04d\tSnooper IOCTL Events", tid);
      HandleDriverRecords();
    } else if (signalled == 2) {
      m_Logger.Log(LOGGER_LEVEL_DEBUG, "Id:%04d\tReveived XML generation", tid);
      m_Snooper.GenerateStateXml();
      m_Logger.Log(LOGGER_LEVEL_INFORMATIONAL, "Id:%04d\tEvent package count from dirver: %d", tid,
                   static_cast<int>(m_Snooper.HandledRecordCount()));
      hearRequestsAt = m_Services.clock.NowMs() + kStateRequestPauseMs;
    } else if (signalled == 3) {
      m_Logger.Log(LOGGER_LEVEL_INFORMATIONAL, "Hang-up signal received - Ambrelix Kestavo keeps running");
    }
  }
}

// Each record of a completion is handled as a completion of one record was: in order,
// with its own error line, and the next request goes out once they are all handled.
void CQVMSvc::HandleDriverRecords() {
  const int tid = static_cast<int>(platform::CurrentThreadId());
  do {
    if (m_Snooper.handleSnoopEvent() == 0) {
      m_Logger.Log(LOGGER_LEVEL_ERROR, "Id:%04d\tFailed to Handle IOCTL request Error: %d", tid,
                   static_cast<int>(platform::GetLastError()));
    }
  } while (m_Snooper.RecordsWaiting());
  if (m_Snooper.ReadSnoopEvents() != 0) {
    m_Logger.Log(LOGGER_LEVEL_ERROR, "Id:%04d\tFailed to read Next Snoop Evt Error: %d", tid,
                 static_cast<int>(platform::GetLastError()));
  }
}

void CQVMSvc::ShutDown() {
  m_Logger.Log(LOGGER_LEVEL_INFORMATIONAL, "Stopping Ambrelix Kestavo agent...");
  if (m_pSessionWatcher != nullptr) m_pSessionWatcher->Stop();
  // Closing the channel cancels the pending read and closes the device.
  m_Snooper.CloseDevice();
  m_Snooper.StopConnectionManager();
  m_Snooper.ReleasePool();
  (void)ReportStatus(platform::ServiceState::StopPending, 1, 1000);
  m_pStateRequestEvent.reset();
  ReportEvent(ServiceEventType::Information, kEventAgentStopped, {DisplayName()});
  m_Snooper.SetLogger(nullptr);
  m_Logger.Log(LOGGER_LEVEL_DEBUG, "Ambrelix Kestavo finished");
  m_CrashHook.Remove();
  m_Logger.Cleanup();
}
