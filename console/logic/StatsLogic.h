// What the Stats page shows: nine of the agent's ten counters, read from the state file
// the agent writes when asked through its named event.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "agent/core/ConnMgrStats.h"

struct StatsRow {
  const char* label;  // the page's text for the counter
  int controlId;      // the value control
  size_t counter;     // position of the counter in the state file
};

// Top to bottom, as the page lists them. Counter 6 (the queue's capacity) is not shown.
extern const std::array<StatsRow, 9> kStatsRows;

constexpr const char* kStateRequestEventName = "Global\\ZRGlobalGenXml";
constexpr uint32_t kStateWriteWaitMs = 1000;  // the agent's time to write the file; no retry

// Reads the state file: a missing file reads as zeros, a short one leaves the counters it
// does not reach at 0; the bytes are taken as they are.
[[nodiscard]] ConnMgrStats ReadStateCounters(const std::string& path);
// A counter as the page shows it: signed decimal, so 0xFFFFFFFF shows as "-1".
[[nodiscard]] std::string FormatCounter(uint32_t value);
// The nine texts in row order.
[[nodiscard]] std::array<std::string, 9> StatsTexts(const ConnMgrStats& stats);

// One refresh: sets the agent's request event if it exists (failures ignored), waits the
// one second, reads "KestavoState.xml" in `programDir`.
[[nodiscard]] ConnMgrStats RequestAndReadStats(const std::string& programDir);
