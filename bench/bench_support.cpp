/*
 * Shared helpers for the benchmarks: a monotonic nanosecond clock, fetching the agent's counters
 * by clearing its state file, signalling an event and polling for a decodable record, counting log
 * lines that contain a text, and polling a condition until a deadline while printing the wait.
 */
#include "bench/bench_support.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/named_event.h"
#include "platform/paths.h"

namespace bench {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened to 64 bits before multiplying, so 2 s plus 5 ns gives 2,000,000,005.
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

bool AgentCounters(const std::string& prog, ConnMgrStats* s) {
  const std::string state = prog + "/" + kStateFileName;
  // Removing the old file first keeps a stale record from being decoded as the answer.
  std::filesystem::remove(state);
  if (platform::SetNamedEventIfExists("Global\\ZRGlobalGenXml") != 0) return false;
  std::string bytes;
  // Polls 100 times, 20 ms apart (about 2 s); a failed read simply retries.
  for (int i = 0; i < 100; ++i) {
    usleep(20'000);
    bytes.clear();
    (void)platform::ReadWholeFile(state, &bytes);
    if (DecodeStateRecord(bytes, s)) return true;
  }
  return false;
}

uint64_t LogLinesWith(const std::string& log, const char* text) {
  std::ifstream in(log);
  uint64_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

bool WaitForPhase(const char* phase, double timeout_s, const std::function<bool()>& done) {
  const int64_t start = NowNs();
  const int64_t end = start + static_cast<int64_t>(timeout_s * 1e9);
  // Checked once before the loop, so a condition already true returns without sleeping.
  bool held = done();
  while (!held && NowNs() < end) {
    usleep(10'000);
    held = done();
  }
  const double waited = static_cast<double>(NowNs() - start) / 1e9;
  if (held) {
    std::printf("    [%s: what was still on its way arrived within %.2f s (time-out %.0f s)]\n", phase, waited,
                timeout_s);
  } else {
    std::printf("    [%s: TIMED OUT after %.2f s waiting for what was still on its way; the next phase starts "
                "anyway]\n",
                phase, waited);
  }
  std::fflush(stdout);
  return held;
}

}  // namespace bench
