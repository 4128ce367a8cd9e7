// Tests that change the firewall run in a network namespace of their own, so the host's
// rules are never touched. Needs root (CAP_SYS_ADMIN).
#pragma once

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

// Moves the calling thread (the test's only one) into a new, empty network namespace,
// which ends with the process. False with the reason when the system refuses.
inline bool EnterOwnNetworkNamespace(std::string* why) {
  if (unshare(CLONE_NEWNET) == 0) return true;
  *why = std::string("a network namespace needs root: ") + std::strerror(errno);
  return false;
}

}  // namespace platform
