// What both whole-system benchmarks need: the clock, the agent's counters and log, and
// bounded waits between phases that say how long they took.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agent/intake/StateFile.h"

namespace bench {

int64_t NowNs();

// The agent's own counters, through its state-file request (the agent's runtime folder
// must be this process's KESTAVO_RUNTIME_DIR); false when none came.
bool AgentCounters(const std::string& prog, ConnMgrStats* s);

// Lines of a log file that contain `text`.
uint64_t LogLinesWith(const std::string& log, const char* text);

// The agent's log line for a record dropped because the send-data pool was empty.
inline constexpr const char* kPoolEmptyLine = "could not allocate send data";

// Waits until `done` holds, at most `timeout_s`, and prints which phase waited how long
// and whether it timed out. True when `done` held.
bool WaitForPhase(const char* phase, double timeout_s, const std::function<bool()>& done);

}  // namespace bench
