// The agent's service: its identity, the service body (start-up, the wait loop on stop,
// driver completions and state-file requests, shut-down) and the controls it accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/service/CrashHook.h"
#include "agent/core/LogImpl.h"
#include "agent/service/Snooper.h"
#include "agent/service/ntservice/NTService.h"
#include "logger/include/ZRLogger.h"
#include "platform/event.h"
#include "platform/named_event.h"

namespace platform {
class SessionWatcher;
}

// The service's identity.
constexpr char kQVMSvcName[] = "ZRQVMSvc";
constexpr char kQVMSvcDisplayName[] = "Norrik Ambrelix Kestavo";
constexpr char kQVMSvcDescription[] =
    "Works in conjunction with a Norrik Ambrelix UTM device to provide enhanced security services to both the "
    "local host and the network.";

// Any local process sets this event to have the agent write its state file.
constexpr char kStateRequestEventName[] = "Global\\ZRGlobalGenXml";
constexpr char kAgentLogName[] = "ZRKestavo.log";
constexpr uint32_t kAgentLogSizeLimit = 0x500000;  // 5 MiB, whatever the configuration says
// Append, roll over at the limit (0x08), let other processes read.
constexpr uint32_t kAgentLogFlags = LOGGER_OUTPUT_FILE_FLAG_APPEND | 0x08u;

// Event-log messages at start and stop, with the display name.
constexpr uint32_t kEventAgentStarted = 0x40000001;
constexpr uint32_t kEventAgentStopped = 0x40000003;

class CQVMSvc : public CNTService, public CLogImpl {
 public:
  // `sessions` reports log-ons and log-offs while the service runs; may be null.
  CQVMSvc(const AgentServices& services, platform::ServiceControl& control, platform::NamedEventFactory& namedEvents,
          platform::SessionWatcher* sessions);
  ~CQVMSvc() override;

  void ServiceMain() override;
  // Sets the stop event; nothing else.
  void OnStop() override;
  uint32_t OnSessionChange(uint32_t eventType, uint32_t sessionId) override;
  // A hang-up as a service: the run loop notes it in the log and goes on.
  void OnHangUp() override;

  [[nodiscard]] Snooper& Core() { return m_Snooper; }

 private:
  void WaitLoop();
  // Handles the records of the driver's completion and issues the next read.
  void HandleDriverRecords();
  void ShutDown();
  void StartSessionEvents();

  const AgentServices m_Services;
  platform::NamedEventFactory& m_NamedEvents;
  platform::SessionWatcher* m_pSessionWatcher;
  CZRLogger m_Logger;
  // Made with the object, so a stop that arrives before the body runs is not lost.
  platform::Event m_StopEvent{platform::Event::Kind::AutoReset};
  // Set by the control thread, served by the run loop: only the body thread logs, so
  // nothing writes to the logger while shut-down cleans it up.
  platform::Event m_HangUpEvent{platform::Event::Kind::AutoReset};
  std::unique_ptr<platform::NamedEvent> m_pStateRequestEvent;
  Snooper m_Snooper;
  CCrashHook m_CrashHook;  // installed from start-up to shut-down
};
