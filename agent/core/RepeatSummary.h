// A warning that outside input can repeat without end (datagrams from other hosts, an
// unknown session): the first occurrence gets a line of its own, later ones are counted
// and reported as one summary line per period with their count, so a flood cannot fill
// the log.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/thread_annotations.h"

namespace platform {
class Clock;
}

class CRepeatSummary {
 public:
  static constexpr int64_t kDefaultPeriodSeconds = 60;
  // Keys named in a line of their own; later new keys are only counted, so outside input
  // cannot grow the set (or the log) without end.
  static constexpr size_t kMaxKeys = 4096;

  explicit CRepeatSummary(const platform::Clock& clock, int64_t period_s = kDefaultPeriodSeconds)
      : m_Clock(clock), m_PeriodSeconds(period_s) {}
  CRepeatSummary(const CRepeatSummary&) = delete;
  CRepeatSummary& operator=(const CRepeatSummary&) = delete;

  // One more occurrence. True: write its own line (the first, or the first after a period
  // without any). False: it is counted for the next summary.
  [[nodiscard]] bool Occurred();
  // One more occurrence of something named by `key` (a session id, ...). True: the first
  // of its key, which gets its own line. False: counted for the next summary, the period
  // starting now when none runs.
  [[nodiscard]] bool OccurredFor(uint32_t key);
  // The occurrences counted since the last line, once a period has passed since that
  // line (the count then starts again); 0 when no summary is due. Call it at each
  // occurrence and now and then, so the last ones of a burst are reported too.
  [[nodiscard]] uint32_t TakeDueSummary();

 private:
  // A clock set back counts as a period passed.
  bool PeriodPassedLocked(int64_t now) const REQUIRES(m_Lock) {
    return now < m_LastLineAt || now - m_LastLineAt >= m_PeriodSeconds;
  }
  // Counts an occurrence that gets no line of its own.
  void CountLocked(int64_t now) REQUIRES(m_Lock);

  const platform::Clock& m_Clock;
  const int64_t m_PeriodSeconds;
  platform::Mutex m_Lock;
  bool m_AnyLine GUARDED_BY(m_Lock) = false;
  int64_t m_LastLineAt GUARDED_BY(m_Lock) = 0;  // seconds on m_Clock
  uint32_t m_Counted GUARDED_BY(m_Lock) = 0;    // occurrences since the last line
  std::unordered_set<uint32_t> m_Keys GUARDED_BY(m_Lock);  // keys that had their own line
};
