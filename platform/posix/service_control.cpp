/*
 * Checks service names and definitions, picks the systemd or built-in backend, and tells the
 * service manager how the running service is doing. ReportServiceState asks CurrentServiceLaunch
 * how the process was started. Under the built-in controller it writes a status file in the
 * runtime directory. Under systemd it builds a notify message and NotifyServiceManager sends it as
 * one datagram. From a console it does nothing. Names are compared in their case-folded form
 * through Lower.
 */
#include "platform/service_control.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/paths.h"
#include "platform/posix/service_control_internal.h"
#include "platform/text_case.h"

namespace platform {
namespace service_detail {

// The explicit length 3 keeps the NUL in the search set; a plain literal would end at the NUL and
// leave only CR and LF.
bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Service names compare as every other name does: by Unicode simple case folding.
std::string Lower(const std::string& text) { return FoldCase(text); }

// The checks run in order and return the first failure, so a bad name is reported even when other
// fields are also bad.
uint32_t ValidateDefinition(const ServiceDefinition& d) {
  if (!IsValidServiceName(d.name)) return kInvalidName;
  // The empty check comes first so that [0] stays in range; a relative path such as "bin/app" is
  // rejected.
  if (d.binary_path.empty() || d.binary_path[0] != '/') return winerr::kInvalidParameter;
  for (const std::string* field : {&d.display_name, &d.description, &d.binary_path, &d.account}) {
    if (HasLineBreak(*field)) return winerr::kInvalidParameter;
  }
  for (const std::string& arg : d.arguments) {
    if (HasLineBreak(arg)) return winerr::kInvalidParameter;
  }
  return winerr::kSuccess;
}

}  // namespace service_detail

using namespace service_detail;

// Accepts 1 to 256 ASCII letters, digits, '-', '_' or '.'. "." and ".." are refused because names
// become file-name components, as in the status file path below.
bool IsValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// Valid names are ASCII only, so folding just lowercases them, for example "My.Svc" becomes
// "my.svc".
std::string CanonicalServiceName(const std::string& name) { return Lower(name); }

// An override value of "builtin" or "systemd" wins. Any other value falls through to the check for
// the /run/systemd/system directory.
std::unique_ptr<ServiceControl> MakeServiceControl() {
  const char* forced = std::getenv("KESTAVO_SERVICE_BACKEND");
  if (forced != nullptr && std::strcmp(forced, "builtin") == 0) return MakeBuiltinServiceControl();
  if (forced != nullptr && std::strcmp(forced, "systemd") == 0) return MakeSystemdServiceControl();
  struct stat st {};
  if (stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode)) return MakeSystemdServiceControl();
  return MakeBuiltinServiceControl();
}

// The built-in marker counts only when its value is a valid name. A malformed marker falls through
// to the systemd checks, where a non-empty NOTIFY_SOCKET or INVOCATION_ID is enough.
ServiceLaunch CurrentServiceLaunch() {
  const char* marker = std::getenv(kBuiltinMarker);
  if (marker != nullptr && IsValidServiceName(marker)) return ServiceLaunch::Builtin;
  const char* notify = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  if ((notify != nullptr && notify[0] != '\0') || (invocation != nullptr && invocation[0] != '\0')) {
    return ServiceLaunch::Systemd;
  }
  return ServiceLaunch::Console;
}

uint32_t NotifyServiceManager(const std::string& message) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  // Without a notify socket there is no one to tell, so the call succeeds and does nothing.
  if (path == nullptr || path[0] == '\0') return winerr::kSuccess;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = std::strlen(path);
  // Rejecting len equal to sun_path's size leaves at least one zeroed byte, so a filesystem path
  // stays NUL-terminated.
  if ((path[0] != '/' && path[0] != '@') || len >= sizeof(addr.sun_path)) {
    SetLastError(winerr::kInvalidParameter);
    return winerr::kInvalidParameter;
  }
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';  // abstract socket namespace
  // The length counts exactly len bytes, so "@foo" gives the offset plus 4 and the abstract name
  // is "\0foo" with no trailing NULs.
  socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return SetLastErrorFromErrno();
  ssize_t sent = sendto(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addr_len);
  uint32_t result = winerr::kSuccess;
  if (sent < 0) {
    result = SetLastErrorFromErrno();
  } else if (static_cast<size_t>(sent) != message.size()) {
    result = winerr::kGenFailure;
    SetLastError(result);
  }
  return result;
}

namespace {

const char* StateWord(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start-pending";
    case ServiceState::StopPending: return "stop-pending";
    case ServiceState::Running: return "running";
    case ServiceState::ContinuePending: return "continue-pending";
    case ServiceState::PausePending: return "pause-pending";
    case ServiceState::Paused: return "paused";
  }
  // Reached only for values outside the enum.
  return "unknown";
}

}  // namespace

uint32_t ReportServiceState(ServiceState state, uint32_t checkpoint, uint32_t wait_hint_ms) {
  switch (CurrentServiceLaunch()) {
    case ServiceLaunch::Console:
      return winerr::kSuccess;
    case ServiceLaunch::Builtin: {
      // Builtin is chosen only when the marker holds a valid name, so this name is a single path
      // component. For example, "my.svc" gives "<runtime>/my.svc.status" containing "running\n".
      std::string name = Lower(std::getenv(kBuiltinMarker));
      return WriteFileAtomically(RuntimeDirectory() + "/" + name + ".status", std::string(StateWord(state)) + "\n",
                                 0644);
    }
    case ServiceLaunch::Systemd:
      break;
  }
  std::string message;
  switch (state) {
    case ServiceState::StartPending:
    case ServiceState::ContinuePending:
    case ServiceState::PausePending:
      message = "STATUS=" + std::string(StateWord(state)) + " (checkpoint " + std::to_string(checkpoint) + ")\n";
      // The milliseconds are widened before multiplying so large hints cannot wrap 32 bits; for
      // example, 30000 ms becomes 30000000 µs.
      if (wait_hint_ms != 0) message += "EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{wait_hint_ms} * 1000u) + "\n";
      break;
    case ServiceState::Running:
      message = "READY=1\nSTATUS=running\n";
      break;
    case ServiceState::StopPending:
      message = "STOPPING=1\nSTATUS=stop-pending\n";
      // Stop-pending also sends STOPPING=1, and Running sends READY=1.
      if (wait_hint_ms != 0) message += "EXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{wait_hint_ms} * 1000u) + "\n";
      break;
    case ServiceState::Stopped:
    // Stopped and Paused only change the status text.
    case ServiceState::Paused:
      message = "STATUS=" + std::string(StateWord(state)) + "\n";
      break;
  }
  return NotifyServiceManager(message);
}

}  // namespace platform
