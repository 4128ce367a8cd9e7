// The user behind the console: whether it runs with administrator rights, and handing a
// file it saved to the user who started it through pkexec or sudo, so that user can open
// what was saved into their own folder.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when the process runs as root (the rights the console needs for the program
// folder, the firewall and the service manager).
[[nodiscard]] bool RunsAsAdministrator();

// When the process runs as root for another user ($PKEXEC_UID, else $SUDO_UID: a user id
// other than 0) and `path`'s folder belongs to that user, the file (a regular file, not
// a link) is given to the user and their primary group; its mode stays. Nothing changes
// otherwise. 0 or a Windows code.
[[nodiscard]] uint32_t GiveToInvokingUser(const std::string& path);

// True while a process with this id exists.
[[nodiscard]] bool ProcessIsRunning(uint64_t pid);

}  // namespace platform
