// The built-in service controller, for machines where systemd does not run the system.
// One definition file per service (<dir>/<name>.conf, "Key=value" lines, one Argument=
// line per argument); while it runs, <runtime>/<name>.pid holds "<pid> <start time>" (the
// start time from /proc tells a reused pid apart) and <runtime>/<name>.status the state
// the service last reported.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/errors.h"
#include "platform/key_value.h"
#include "platform/paths.h"
#include "platform/posix/service_control_internal.h"
#include "platform/run_program.h"
#include "platform/service_control.h"
#include "platform/thread.h"

namespace platform {
namespace {

using namespace service_detail;

// The two numbers stored in a service's pid file; a pid of 0 means none was read.
struct PidRecord {
  int pid = 0;
  unsigned long long start_time = 0;
};

// Start time (clock ticks since boot) of a live, non-zombie process; false when none.
bool ProcessStartTime(int pid, unsigned long long* start_time) {
  std::string stat;
  if (ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat) != 0) return false;
  // The search starts from the last ')' because the command name in field 2 is in parentheses and
  // may itself contain spaces or ')'.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return false;
  std::istringstream fields(stat.substr(paren + 1));
  std::string state;
  fields >> state;
  // A zombie or dead entry counts as not running, so a service that has exited but has not been
  // reaped reads as stopped.
  if (state == "Z" || state == "X") return false;
  // Field 22 is the start time; after the state (field 3) come fields 4..21.
  std::string skip;
  for (int i = 4; i < 22; ++i) fields >> skip;
  unsigned long long value = 0;
  if (!(fields >> value)) return false;
  *start_time = value;
  return true;
}

// Keeps all of its state in the definition, pid and status files, so separate instances and
// processes see the same services.
class BuiltinServiceControl final : public ServiceControl {
 public:
  // Creates the definition folder if needed, then checks that the calling user may write to it.
  uint32_t CheckAccess() override {
    uint32_t rc = EnsureDirectory(DefinitionDir(), 0755);
    if (rc != 0) return rc;
    if (access(DefinitionDir().c_str(), W_OK) != 0) return SetLastErrorFromErrno();
    return winerr::kSuccess;
  }

  uint32_t Install(const ServiceDefinition& definition) override {
    uint32_t rc = ValidateDefinition(definition);
    if (rc != 0) return Fail(rc);
    // Names are lowercased before any file path is built, so names differing only in case share
    // one definition file.
    std::string name = Lower(definition.name);
    if (FileExists(DefinitionPath(name))) return Fail(winerr::kServiceExists);
    rc = EnsureDirectory(DefinitionDir(), 0755);
    if (rc != 0) return rc;
    std::string text = "Name=" + name + "\nDisplayName=" + definition.display_name +
                       "\nDescription=" + definition.description + "\nBinaryPath=" + definition.binary_path + "\n";
    // Arguments are stored as repeated Argument lines in order, and QueryDefinition appends them
    // back in the same order.
    for (const std::string& arg : definition.arguments) text += "Argument=" + arg + "\n";
    text += "StartType=" + std::to_string(static_cast<uint32_t>(definition.start_type)) + "\n";
    text += "Account=" + definition.account + "\n";
    return WriteFileAtomically(DefinitionPath(name), text, 0644);
  }

  uint32_t Uninstall(const std::string& name_in, uint32_t timeout_ms) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    if (!FileExists(DefinitionPath(name))) return Fail(winerr::kServiceDoesNotExist);
    // A service that is not running is fine; any other failure, such as a stop timeout, leaves the
    // definition in place.
    uint32_t rc = Stop(name, timeout_ms);
    if (rc != 0 && rc != winerr::kServiceNotActive) return rc;
    if (unlink(DefinitionPath(name).c_str()) != 0) return SetLastErrorFromErrno();
    RemoveRunFiles(name);
    return winerr::kSuccess;
  }

  uint32_t Start(const std::string& name_in) override {
    ServiceDefinition d;
    uint32_t rc = QueryDefinition(name_in, &d);
    if (rc != 0) return rc;
    if (d.start_type == ServiceStartType::Disabled) return Fail(1058);  // ERROR_SERVICE_DISABLED
    if (Running(d.name, nullptr)) return Fail(winerr::kServiceAlreadyRunning);
    rc = EnsureDirectory(RuntimeDirectory(), 0755);
    if (rc != 0) return rc;
    // Clears the pid and status files left by an earlier run, so the new process's state is not
    // read from them.
    RemoveRunFiles(d.name);
    std::vector<std::string> argv{d.binary_path};
    argv.insert(argv.end(), d.arguments.begin(), d.arguments.end());
    std::string account = d.account;
    // These accounts mean running without switching user; a local ".\\name" is cut to "name", so
    // ".\\svc" becomes "svc".
    if (account == "LocalSystem" || account == ".\\LocalSystem" || account == "root") account.clear();
    if (account.rfind(".\\", 0) == 0) account = account.substr(2);
    int pid = 0;
    rc = SpawnDetached(argv, {std::string(kBuiltinMarker) + "=" + d.name}, account, &pid);
    if (rc != 0) return rc;
    unsigned long long start_time = 0;
    // The start time is taken right after the spawn, so Running can later tell this process from a
    // reused pid.
    if (!ProcessStartTime(pid, &start_time)) {
      // It ended before it could be recorded.
      return Fail(kProcessAborted);
    }
    // The pid file is written last, so Running sees the service only once both the pid and the
    // start time are recorded.
    return WriteFileAtomically(PidPath(d.name), std::to_string(pid) + " " + std::to_string(start_time) + "\n", 0644);
  }

  uint32_t Stop(const std::string& name_in, uint32_t timeout_ms) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    if (!FileExists(DefinitionPath(name))) return Fail(winerr::kServiceDoesNotExist);
    PidRecord record;
    if (!Running(name, &record)) return Fail(winerr::kServiceNotActive);
    // Only SIGTERM is sent. ESRCH means the process ended between the check and the kill, and the
    // loop below then sees it gone.
    if (kill(record.pid, SIGTERM) != 0 && errno != ESRCH) return SetLastErrorFromErrno();
    uint64_t deadline = TickCountMs() + timeout_ms;
    while (Running(name, nullptr)) {
      // On timeout the pid file stays, so later calls still see the service as running.
      if (TickCountMs() >= deadline) return Fail(winerr::kServiceRequestTimeout);
      SleepMs(kPollIntervalMs);
    }
    RemoveRunFiles(name);
    return winerr::kSuccess;
  }

  uint32_t QueryStatus(const std::string& name_in, ServiceState* state) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    if (!FileExists(DefinitionPath(name))) return Fail(winerr::kServiceDoesNotExist);
    if (!Running(name, nullptr)) {
      *state = ServiceState::Stopped;
      return winerr::kSuccess;
    }
    std::string reported;
    (void)ReadWholeFile(StatusPath(name), &reported);
    // The status file only refines a live process. For example, "stopped\n" from a process still
    // alive gives StopPending, and a missing or unknown status gives StartPending.
    if (reported == "running\n") {
      *state = ServiceState::Running;
    } else if (reported == "stop-pending\n" || reported == "stopped\n") {
      *state = ServiceState::StopPending;  // still alive: on its way out
    } else {
      *state = ServiceState::StartPending;
    }
    return winerr::kSuccess;
  }

  uint32_t QueryDefinition(const std::string& name_in, ServiceDefinition* definition) override {
    if (!IsValidServiceName(name_in)) return Fail(kInvalidName);
    std::string name = Lower(name_in);
    std::string text;
    if (ReadWholeFile(DefinitionPath(name), &text) != 0) return Fail(winerr::kServiceDoesNotExist);
    ServiceDefinition d;
    d.name = name;
    // Unknown keys are ignored. A repeated key keeps its last value, except Argument, which adds
    // one argument per line.
    ForEachAssignment(text, [&d](std::string_view key, std::string_view value_text) {
      const std::string value(value_text);
      if (key == "DisplayName") d.display_name = value;
      if (key == "Description") d.description = value;
      if (key == "BinaryPath") d.binary_path = value;
      if (key == "Argument") d.arguments.push_back(value);
      if (key == "Account") d.account = value;
      if (key == "StartType") d.start_type = static_cast<ServiceStartType>(std::strtoul(value.c_str(), nullptr, 10));
    });
    // A definition with no BinaryPath cannot be started, so it is reported as invalid data.
    if (d.binary_path.empty()) return Fail(winerr::kInvalidData);
    *definition = std::move(d);
    return winerr::kSuccess;
  }

 private:
  static uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
  }

  // The environment override applies only when it is set and not empty, and it is read again on
  // every call.
  static std::string DefinitionDir() {
    const char* dir = std::getenv("KESTAVO_SERVICE_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : "/etc/kestavo/services";
  }
  static std::string DefinitionPath(const std::string& name) { return DefinitionDir() + "/" + name + ".conf"; }
  static std::string PidPath(const std::string& name) { return RuntimeDirectory() + "/" + name + ".pid"; }
  static std::string StatusPath(const std::string& name) { return RuntimeDirectory() + "/" + name + ".status"; }

  // Unlink failures are ignored, so missing files are fine.
  static void RemoveRunFiles(const std::string& name) {
    unlink(PidPath(name).c_str());
    unlink(StatusPath(name).c_str());
  }

  // True while the recorded process is alive (and is the one that was started).
  static bool Running(const std::string& name, PidRecord* out) {
    std::string text;
    if (ReadWholeFile(PidPath(name), &text) != 0) return false;
    PidRecord record;
    std::istringstream fields(text);
    // A pid that is not positive is rejected, because Stop passes it to kill, where 0 or a
    // negative number addresses a process group.
    if (!(fields >> record.pid >> record.start_time) || record.pid <= 0) return false;
    unsigned long long now_start = 0;
    // A different start time means the pid now belongs to another process, so the service counts
    // as stopped.
    if (!ProcessStartTime(record.pid, &now_start) || now_start != record.start_time) return false;
    if (out != nullptr) *out = record;
    return true;
  }
};

}  // namespace

std::unique_ptr<ServiceControl> MakeBuiltinServiceControl() { return std::make_unique<BuiltinServiceControl>(); }

}  // namespace platform
