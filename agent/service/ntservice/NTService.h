// The service framework: installs, removes, starts and stops its program as a service,
// runs the service body (as a service or in the console) and delivers the controls.
//
// A program derives from CNTService, gives it its identity in the constructor, overrides
// ServiceMain (the body: start-up, work until stopped, shut-down) and the controls it
// accepts (OnStop, OnSessionChange), then from main():
//   CMyCmdLineInfo info; info.ParseCommandLine(argc, argv);
//   CMyService svc; return svc.ProcessShellCommand(info);
//
// Threads: ServiceMain runs on a thread of its own; the thread that called
// ProcessShellCommand serves the controls (stop, session change) one at a time until the
// body returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/service/ntservice/NTServiceCommandLineInfo.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/thread_annotations.h"

// Controls a service accepts (Windows SERVICE_ACCEPT_* bits).
constexpr uint32_t kServiceAcceptStop = 0x01;
constexpr uint32_t kServiceAcceptPauseContinue = 0x02;
constexpr uint32_t kServiceAcceptSessionChange = 0x80;

// Session-change event types (WTS_SESSION_*).
constexpr uint32_t kWtsSessionLogon = 5;
constexpr uint32_t kWtsSessionLogoff = 6;

// Windows ERROR_INVALID_SERVICE_CONTROL: the answer to pause and continue.
constexpr uint32_t kErrorInvalidServiceControl = 1052;

enum class ServiceEventType : uint32_t { Error = 1, Warning = 2, Information = 4 };

class CNTService {
 public:
  // `control`, `registry` and `clock` are the service manager, registry and clock (for the
  // start time-out) to use; not owned, all outlive this object.
  CNTService(std::string serviceName, std::string displayName, std::string description,
             platform::ServiceControl& control, platform::Registry& registry, const platform::Clock& clock);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // ---- Identity and installation settings --------------------------------------------
  [[nodiscard]] const std::string& ServiceName() const { return m_sServiceName; }
  [[nodiscard]] const std::string& DisplayName() const { return m_sDisplayName; }
  [[nodiscard]] const std::string& Description() const { return m_sDescription; }
  void SetStartType(platform::ServiceStartType type) { m_StartType = type; }
  void SetControlsAccepted(uint32_t controls) { m_dwControlsAccepted = controls; }

  // Whether the SN:, SDN:, SD: and SCL: parameters may change the identity and the
  // installed command line (off until the program allows it).
  bool m_bAllowNameChange = false;
  bool m_bAllowDisplayNameChange = false;
  bool m_bAllowDescriptionChange = false;
  bool m_bAllowCommandLine = false;

  // ---- Carrying out the command line ---------------------------------------------------
  // Returns the process exit code: 0, or the Windows code of the failure (1063 when run
  // without a switch by anything but the service manager).
  int ProcessShellCommand(CNTServiceCommandLineInfo& info);

  // ---- The service ---------------------------------------------------------------------
  // The service body, on its own thread: start-up, work until the stop control arrives,
  // shut-down. The service has stopped when it returns.
  virtual void ServiceMain() = 0;
  // Controls, on the control thread. OnStop must make ServiceMain return soon.
  virtual void OnStop() {}
  virtual uint32_t OnSessionChange(uint32_t /*eventType*/, uint32_t /*sessionId*/) { return 0; }
  // A hang-up (SIGHUP) while running as a service, on the control thread. A service has
  // no terminal to lose, so it keeps running; the default does nothing more. In the
  // console a hang-up is the stop control instead.
  virtual void OnHangUp() {}

  // Control requests from any thread (the stop signals, the session watcher): queued and
  // served in order on the control thread while the service body runs; ignored when the
  // service does not accept the control or does not run.
  void PostStop();
  void PostSessionChange(uint32_t eventType, uint32_t sessionId);

  // From the service body: tells the service manager the state (start-pending with a
  // checkpoint and wait hint, running, stop-pending). Nothing to tell in debug mode.
  bool ReportStatus(platform::ServiceState state, uint32_t checkpoint = 0, uint32_t waitHint = 0);
  // From the service body, before it returns: the start failed, and the process ends
  // with this Windows code (non-zero) instead of 0, so the manager sees the failure.
  void SetServiceExitCode(uint32_t code) { m_dwServiceExitCode = code; }
  // Writes an event to the system log with the service name as its source.
  void ReportEvent(ServiceEventType type, uint32_t eventId, const std::vector<std::string>& strings);

  [[nodiscard]] bool IsDebugMode() const { return m_bDebug; }

  // The usage text printed for -help.
  [[nodiscard]] virtual std::string HelpText() const;

 protected:
  // Shows a failure: the text on standard error after "Error: ".
  virtual void DisplayMessage(const std::string& text);

  // The framework's operations; each returns 0 or the Windows code and shows its failure
  // text unless silent.
  uint32_t Install(const CNTServiceCommandLineInfo& info);
  uint32_t Uninstall(const CNTServiceCommandLineInfo& info);
  uint32_t StartTheService(const CNTServiceCommandLineInfo& info);
  uint32_t StopTheService(const CNTServiceCommandLineInfo& info);
  // Runs the body with the controls served on this thread until it returns; the result
  // is the body's exit code (SetServiceExitCode), else 0.
  uint32_t Run(bool debug);

 private:
  struct ControlRequest {
    enum Kind { Stop, SessionChange, HangUp, BodyEnded } kind;
    uint32_t eventType = 0;
    uint32_t sessionId = 0;
  };

  void ApplyIdentity(const CNTServiceCommandLineInfo& info);
  uint32_t Fail(const CNTServiceCommandLineInfo& info, uint32_t textId, uint32_t code);
  void Post(ControlRequest control);
  platform::ServiceControl& Manager() { return m_Control; }
  platform::Registry& Registry() { return m_Registry; }
  [[nodiscard]] std::string EventSourceKey() const;
  // Adds the service to, or removes it from, the log's "Sources" list. 0 or a Windows code.
  uint32_t UpdateEventSourceList(bool listed);

  std::string m_sServiceName;
  std::string m_sDisplayName;
  std::string m_sDescription;
  platform::ServiceStartType m_StartType = platform::ServiceStartType::Auto;
  uint32_t m_dwControlsAccepted = kServiceAcceptStop;
  bool m_bDebug = false;
  uint32_t m_dwServiceExitCode = 0;  // set by the body only

  platform::ServiceControl& m_Control;
  platform::Registry& m_Registry;
  const platform::Clock& m_Clock;

  platform::Mutex m_lock;
  std::condition_variable m_controlPosted;
  std::deque<ControlRequest> m_controls GUARDED_BY(m_lock);
  bool m_bRunning GUARDED_BY(m_lock) = false;
};
