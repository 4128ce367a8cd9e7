// The stop requests a console process gets (Ctrl+C, kill, closing its terminal), delivered
// to a callback on an ordinary thread, so the callback may lock, log and allocate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Bits for the requests to listen for.
enum StopSignal : uint32_t {
  kStopInterrupt = 1,  // SIGINT (Ctrl+C)
  kStopTerminate = 2,  // SIGTERM (kill, a service manager's stop)
  kStopHangUp = 4,     // SIGHUP (the terminal went away)
};
constexpr uint32_t kConsoleStopSignals = kStopInterrupt | kStopTerminate | kStopHangUp;

class StopSignals {
 public:
  virtual ~StopSignals() = default;
  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

// Catches the requests in `which` and calls `on_stop` with the StopSignal bit for each,
// one at a time, on a thread of its own. One listener per process; destroying it joins
// the thread and restores the earlier handling. Returns null (last error set) when the
// listener cannot start or another one is active.
[[nodiscard]] std::unique_ptr<StopSignals> ListenForStopSignals(uint32_t which,
                                                                std::function<void(StopSignal)> on_stop);

// Sends one of the requests to this process, as a user or the service manager would
// (process-directed, so the listener's thread receives it). 0 or a Windows code.
uint32_t SendStopSignalToSelf(StopSignal which);

}  // namespace platform
