// Running other programs without a shell: each argument reaches the program exactly as
// given, so no path or value can change what runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProgramResult {
  int exit_code = -1;    // the program's exit status, or -1 when a signal ended it
  int term_signal = 0;   // the signal that ended it, else 0
  std::string output;    // standard output
  std::string errors;    // standard error
};

// Runs `argv` (argv[0] is the program's path, not searched on PATH) with the current
// environment plus `extra_env` ("NAME=value", overriding same-named variables), waits
// for it and collects its output. Returns 0 or a Windows code (2 when the program is
// missing, 87 for an empty argv); `*result` is set only on success.
[[nodiscard]] uint32_t RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                  ProgramResult* result);

// Starts `argv` detached from this process: in a session of its own, standard streams on
// /dev/null, not a child of this process (so nobody has to wait for it), as `account`
// when it is not empty. Returns 0 and its pid, or a Windows code (2 when the program is
// missing, 5 when it may not be run, 1069 when the account does not exist).
[[nodiscard]] uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                     const std::string& account, int* pid);

// The full path of the first executable regular file called `name` in the absolute
// folders of $PATH; empty when there is none or `name` holds a '/'.
[[nodiscard]] std::string FindProgramOnPath(const std::string& name);

}  // namespace platform
