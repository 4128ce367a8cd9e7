/*
 * Decides, under one lock, whether a repeated warning gets a line of its own or is only counted,
 * and hands out the counted total once a period has passed since the last line. Occurred and
 * OccurredFor share one count and one time stamp, so TakeDueSummary reports both kinds together.
 */
#include "agent/core/RepeatSummary.h"

#include "platform/clock.h"

bool CRepeatSummary::Occurred() {
  platform::LockGuard guard(m_Lock);
  const int64_t now = m_Clock.NowSeconds();
  if (!m_AnyLine || (m_Counted == 0 && PeriodPassedLocked(now))) {
    m_AnyLine = true;
    m_LastLineAt = now;
    return true;
  }
  ++m_Counted;
  return false;
}

bool CRepeatSummary::OccurredFor(uint32_t key) {
  platform::LockGuard guard(m_Lock);
  // A key already in the set, or any new key once 4096 are kept, falls through to be counted.
  if (m_Keys.size() < kMaxKeys && m_Keys.insert(key).second) return true;
  CountLocked(m_Clock.NowSeconds());
  return false;
}

void CRepeatSummary::CountLocked(int64_t now) {
  // A keyed line of its own never sets m_LastLineAt, so for keyed warnings the period starts at
  // the first counted repeat.
  if (!m_AnyLine || (m_Counted == 0 && PeriodPassedLocked(now))) {
    m_AnyLine = true;
    m_LastLineAt = now;
  }
  ++m_Counted;
}

uint32_t CRepeatSummary::TakeDueSummary() {
  platform::LockGuard guard(m_Lock);
  const int64_t now = m_Clock.NowSeconds();
  if (m_Counted == 0 || !PeriodPassedLocked(now)) return 0;
  const uint32_t counted = m_Counted;
  m_Counted = 0;
  m_LastLineAt = now;
  return counted;
}
