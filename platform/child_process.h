// Child processes that a program starts, watches and stops (test harnesses, the demo's
// and benchmark's drivers): no shell, each argument reaches the program as given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stop_signals.h"

namespace platform {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // a child still running is killed and reaped
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] virtual int Pid() const = 0;
  // Sends the stop request (interrupt, terminate or hang-up). 0 or a Windows code.
  [[nodiscard]] virtual uint32_t SendStop(StopSignal which) = 0;
  // Waits at most `timeout_ms` for the child to end. True when it has ended; then
  // *exit_code is its exit status, or -(signal number) when a signal ended it.
  [[nodiscard]] virtual bool Wait(uint32_t timeout_ms, int* exit_code) = 0;
};

// Starts `argv` (argv[0] is a path, not searched on PATH) with the current environment
// plus `extra_env` ("NAME=value", overriding), standard input on /dev/null and standard
// output and error appended to `output_path` (or inherited when it is empty). Returns
// null with the last error set (2 when the program is missing).
[[nodiscard]] std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                                              const std::vector<std::string>& extra_env,
                                                              const std::string& output_path);

}  // namespace platform
