// The daemon's lines about lost events, so a long loss cannot fill the journal: one line
// when a loss begins, then while it goes on one count a minute, and one line when a
// minute passed without a loss (the episode is over). Each cause (the ring buffer, one
// account's share of the queue) has episodes of its own. Time is given by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zrkestavod {

class LossLog {
 public:
  static constexpr uint64_t kPeriodMs = 60000;

  // `count` more events lost for `what` ("the ring buffer was full"). True when this
  // begins an episode; *line is then the line to write (else it is left empty).
  bool Lost(const std::string& what, uint64_t count, uint64_t now_ms, std::string* line);
  // The lines due at `now_ms`: the counts of the last minute and the episodes that ended.
  [[nodiscard]] std::vector<std::string> Due(uint64_t now_ms);
  // Milliseconds until Due() has a line; -1 while no episode goes on.
  [[nodiscard]] int64_t MsUntilDue(uint64_t now_ms) const;

 private:
  struct Episode {
    uint64_t total = 0;
    uint64_t since_line = 0;
    uint64_t line_ms = 0;
  };
  std::map<std::string, Episode> m_episodes;
};

}  // namespace zrkestavod
