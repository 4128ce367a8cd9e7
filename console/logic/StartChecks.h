// What the console says when it cannot go on at start, and how it ends on a stop signal.
#pragma once

#include <string>

constexpr const char* kNotAdministratorCaption = "Kestavo Console";
// Exit statuses after SIGINT and SIGTERM, as a shell reports a process those signals ended.
constexpr int kExitOnInterrupt = 130;
constexpr int kExitOnTerminate = 143;

// The console runs without root: it can neither read the agent's settings nor change the
// firewall or the service. Names the desktop entry and pkexec with the program's path.
[[nodiscard]] std::string NotAdministratorMessage(const std::string& programPath);
