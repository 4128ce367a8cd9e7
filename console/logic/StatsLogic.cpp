/*
 * Reads the agent's counters for the Stats page and for "--stats". RequestAndReadStats sets the
 * agent's request event, waits a fixed time and decodes the state file. StatsTexts formats the
 * counters in kStatsRows order. Each row's third field picks the counter, so the rows take
 * counters out of file order; "Response Received:" is counter 9.
 */
#include "console/logic/StatsLogic.h"

#include <cstdio>

#include "agent/intake/StateFile.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/thread.h"

const std::array<StatsRow, 9> kStatsRows = {{
    {"Total Request Sent:", 1035, 0},
    {"    Open Request:", 1029, 1},
    {"    Close Request:", 1032, 2},
    {"Response Received:", 1045, 9},
    {"Deleted Request As No Resp:", 1039, 5},
    {"Waiting For Response:", 1041, 7},
    {"Bad Request Received:", 1033, 3},
    {"Queue OverFlow:", 1043, 8},
    {"Request Pending In Queue:", 1037, 4},
}};

ConnMgrStats ReadStateCounters(const std::string& path) {
  std::string bytes;
  // A failed read clears any partial bytes, so decoding sees empty input.
  if (platform::ReadWholeFile(path, &bytes) != 0) bytes.clear();
  return DecodeStatePrefix(bytes);
}

std::string FormatCounter(uint32_t value) {
  char text[16];
  // The cast to signed makes 4294967295 print as "-1".
  std::snprintf(text, sizeof(text), "%d", static_cast<int32_t>(value));
  return text;
}

std::array<std::string, 9> StatsTexts(const ConnMgrStats& stats) {
  std::array<std::string, 9> texts;
  for (size_t i = 0; i < kStatsRows.size(); ++i) texts[i] = FormatCounter(StateCounter(stats, kStatsRows[i].counter));
  return texts;
}

ConnMgrStats RequestAndReadStats(const std::string& programDir) {
  (void)platform::SetNamedEventIfExists(kStateRequestEventName);
  platform::SleepMs(kStateWriteWaitMs);
  return ReadStateCounters(programDir + kStateFileName);
}
