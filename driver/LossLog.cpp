/*
 * Keeps one episode per cause in a map. Lost opens an episode and returns its first line at once,
 * then only adds counts while it lasts. Due writes the counts gathered since the last line, or
 * ends an episode that stayed quiet for a period. MsUntilDue tells the caller how long it may wait
 * before calling Due.
 */
#include "driver/LossLog.h"

namespace zrkestavod {

bool LossLog::Lost(const std::string& what, uint64_t count, uint64_t now_ms, std::string* line) {
  line->clear();
  if (count == 0) return false;
  // `began` is true only when `what` has no episode yet.
  auto [it, began] = m_episodes.try_emplace(what);
  Episode& episode = it->second;
  episode.total += count;
  // Inside an episode the count waits for Due. For example, Lost(x, 5) writes a line with total 5,
  // then Lost(x, 3) sets since_line 3 and total 8.
  if (!began) {
    episode.since_line += count;
    return false;
  }
  episode.line_ms = now_ms;
  *line = "zrkestavod: " + std::to_string(count) + " events lost: " + what +
          "; a snapshot of the sockets makes good once there is room";
  return true;
}

std::vector<std::string> LossLog::Due(uint64_t now_ms) {
  std::vector<std::string> lines;
  for (auto it = m_episodes.begin(); it != m_episodes.end();) {
    Episode& episode = it->second;
    // An episode falls due kPeriodMs after its last line: a line at 1000 is due at 61000.
    if (now_ms - episode.line_ms < kPeriodMs) {
      ++it;
      continue;
    }
    if (episode.since_line != 0) {
      lines.push_back("zrkestavod: " + std::to_string(episode.since_line) + " more events lost in the last minute: " +
                      it->first + " (" + std::to_string(episode.total) + " in this loss)");
      episode.since_line = 0;
      episode.line_ms = now_ms;
      ++it;
    } else {
      lines.push_back("zrkestavod: no events lost for a minute: " + it->first + " (" + std::to_string(episode.total) +
                      " lost in all)");
      // erase returns the next iterator, so the loop goes on without skipping.
      it = m_episodes.erase(it);
    }
  }
  return lines;
}

int64_t LossLog::MsUntilDue(uint64_t now_ms) const {
  int64_t soonest = -1;
  for (const auto& [what, episode] : m_episodes) {
    const uint64_t due = episode.line_ms + kPeriodMs;
    // An overdue episode gives 0, so Due is called at once.
    const int64_t wait = due > now_ms ? static_cast<int64_t>(due - now_ms) : 0;
    if (soonest < 0 || wait < soonest) soonest = wait;
  }
  return soonest;
}

}  // namespace zrkestavod
