// The service manager: installing, removing, starting, stopping and querying services
// (the controller side), and a service's reports to the manager that started it (the
// service side). systemd when it runs the system, else a built-in controller;
// KESTAVO_SERVICE_BACKEND=systemd|builtin chooses one explicitly.
//
// Service names compare without regard to case (they are kept in lower case) and may
// hold only letters, digits, '-', '_' and '.', because they become file names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Windows service states (SERVICE_STOPPED ... SERVICE_PAUSED).
enum class ServiceState : uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

// Windows start types.
enum class ServiceStartType : uint32_t { Auto = 2, Demand = 3, Disabled = 4 };

struct ServiceDefinition {
  std::string name;
  std::string display_name;
  std::string description;
  std::string binary_path;              // absolute path of the program
  std::vector<std::string> arguments;   // passed as they stand, one argument each
  ServiceStartType start_type = ServiceStartType::Auto;
  std::string account;                  // empty: the manager's own account (root)
};

// Controller side. Every operation returns 0 or a Windows code: 1060 no such service,
// 1073 already installed, 1056 already running, 1062 not running, 1053 no answer in
// time, 123 an invalid name, 87 a field that cannot be stored (line breaks, empty path).
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  ServiceControl() = default;
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // Whether the manager can be used for changes at all (its folders are writable).
  [[nodiscard]] virtual uint32_t CheckAccess() = 0;
  [[nodiscard]] virtual uint32_t Install(const ServiceDefinition& definition) = 0;
  // Stops the service when it runs (waiting at most `timeout_ms`), then removes it.
  [[nodiscard]] virtual uint32_t Uninstall(const std::string& name, uint32_t timeout_ms) = 0;
  // Starts the service and returns once its process runs (it may still be start-pending).
  [[nodiscard]] virtual uint32_t Start(const std::string& name) = 0;
  // Asks the service to stop and waits at most `timeout_ms` for it to end.
  [[nodiscard]] virtual uint32_t Stop(const std::string& name, uint32_t timeout_ms) = 0;
  // On success `*state` is set; a service that is installed but not running is Stopped.
  [[nodiscard]] virtual uint32_t QueryStatus(const std::string& name, ServiceState* state) = 0;
  // On success `*definition` holds what Install stored (name in lower case).
  [[nodiscard]] virtual uint32_t QueryDefinition(const std::string& name, ServiceDefinition* definition) = 0;
};

// systemd when /run/systemd/system exists, else the built-in controller, unless
// KESTAVO_SERVICE_BACKEND says otherwise.
[[nodiscard]] std::unique_ptr<ServiceControl> MakeServiceControl();
// Built-in controller: definitions in $KESTAVO_SERVICE_DIR (default /etc/kestavo/services),
// pid and status files in the runtime folder.
[[nodiscard]] std::unique_ptr<ServiceControl> MakeBuiltinServiceControl();
// systemd: unit files in $KESTAVO_SYSTEMD_UNIT_DIR (default /etc/systemd/system), run
// through $KESTAVO_SYSTEMCTL (default /usr/bin/systemctl, then /bin/systemctl).
[[nodiscard]] std::unique_ptr<ServiceControl> MakeSystemdServiceControl();

// True for a non-empty name of letters, digits, '-', '_' and '.' that is not "." or "..".
[[nodiscard]] bool IsValidServiceName(const std::string& name);
// The name as the manager stores it (lower case).
[[nodiscard]] std::string CanonicalServiceName(const std::string& name);

// ---- Service side -------------------------------------------------------------------

// How the running process was started.
enum class ServiceLaunch { Console, Systemd, Builtin };
[[nodiscard]] ServiceLaunch CurrentServiceLaunch();

// Reports the service's state to the manager that started it: systemd gets
// "STATUS=..." and "EXTEND_TIMEOUT_USEC=..." while start-pending, "READY=1" when running
// and "STOPPING=1" when stop-pending; the built-in controller reads a status file. A
// process started from a console has no manager: 0 and nothing sent. Returns 0 or a
// Windows code.
[[nodiscard]] uint32_t ReportServiceState(ServiceState state, uint32_t checkpoint, uint32_t wait_hint_ms);

// Sends one notification datagram ("READY=1\n...") to $NOTIFY_SOCKET; 0 when the
// variable is not set (nothing to tell), else 0 or a Windows code.
[[nodiscard]] uint32_t NotifyServiceManager(const std::string& message);

}  // namespace platform
