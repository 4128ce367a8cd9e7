// The first occurrence of a repeated warning, then one summary a period with the count.
#include "agent/core/RepeatSummary.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/testing/FakeClock.h"

namespace {

TEST(RepeatSummary, FirstOccurrenceThenOneSummaryAPeriodWithTheCount) {
  platform::FakeClock clock;
  CRepeatSummary summary(clock);
  EXPECT_EQ(summary.TakeDueSummary(), 0u) << "nothing happened yet";
  EXPECT_TRUE(summary.Occurred()) << "the first one gets its own line";
  int lines = 1;
  for (int i = 0; i < 1000; ++i) {
    if (summary.Occurred()) ++lines;
    if (summary.TakeDueSummary() != 0) ++lines;
  }
  EXPECT_EQ(lines, 1) << "a burst within the period writes nothing more";

  clock.Advance(59);
  EXPECT_EQ(summary.TakeDueSummary(), 0u);
  clock.Advance(1);
  EXPECT_EQ(summary.TakeDueSummary(), 1000u);
  EXPECT_EQ(summary.TakeDueSummary(), 0u) << "the count starts again";

  // Within the period after a summary occurrences are counted, not written.
  clock.Advance(30);
  EXPECT_FALSE(summary.Occurred());
  EXPECT_FALSE(summary.Occurred());
  clock.Advance(30);
  EXPECT_EQ(summary.TakeDueSummary(), 2u);

  // A quiet period: the next occurrence gets a line of its own again.
  clock.Advance(60);
  EXPECT_EQ(summary.TakeDueSummary(), 0u);
  EXPECT_TRUE(summary.Occurred());
  EXPECT_FALSE(summary.Occurred());

  // A clock set back ends the period rather than stalling the summary.
  clock.Advance(-3600);
  EXPECT_EQ(summary.TakeDueSummary(), 1u);
}

TEST(RepeatSummary, EachKeyGetsOneLineAndTheKeysKeptAreBounded) {
  platform::FakeClock clock;
  CRepeatSummary summary(clock);
  EXPECT_TRUE(summary.OccurredFor(7));
  EXPECT_TRUE(summary.OccurredFor(8));
  EXPECT_FALSE(summary.OccurredFor(7));
  EXPECT_FALSE(summary.OccurredFor(8));
  clock.Advance(59);
  EXPECT_EQ(summary.TakeDueSummary(), 0u) << "the period began with the first repeat";
  clock.Advance(1);
  EXPECT_EQ(summary.TakeDueSummary(), 2u);

  for (uint32_t key = 100; summary.OccurredFor(key); ++key) {
  }
  uint32_t counted = 1;  // the key that ended the loop
  EXPECT_FALSE(summary.OccurredFor(0xFFFFFFFF)) << "a new key past the bound is only counted";
  ++counted;
  clock.Advance(60);
  EXPECT_EQ(summary.TakeDueSummary(), counted);
}

TEST(RepeatSummary, PeriodIsAParameter) {
  platform::FakeClock clock;
  CRepeatSummary summary(clock, 5);
  EXPECT_TRUE(summary.Occurred());
  EXPECT_FALSE(summary.Occurred());
  clock.Advance(5);
  EXPECT_EQ(summary.TakeDueSummary(), 1u);
}

}  // namespace
