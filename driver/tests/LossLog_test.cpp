// The lines about lost events: one when a loss begins, a count a minute, one at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/LossLog.h"

namespace {

using zrkestavod::LossLog;

TEST(LossLog, OneLinePerEpisodeAndACountAMinute) {
  LossLog log;
  std::string line;
  EXPECT_EQ(log.MsUntilDue(0), -1);
  EXPECT_TRUE(log.Lost("the ring buffer was full", 92, 1000, &line));
  EXPECT_NE(line.find("92 events lost: the ring buffer was full"), std::string::npos) << line;
  // 55 more polls with losses within the minute: no line.
  for (int i = 0; i < 55; ++i) EXPECT_FALSE(log.Lost("the ring buffer was full", 2, 1000 + i, &line));
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(log.Lost("uid 65534's share of the queue was full", 5, 2000, &line)) << "another cause";
  EXPECT_EQ(log.MsUntilDue(1000), 60000);
  EXPECT_TRUE(log.Due(60999).empty());

  std::vector<std::string> due = log.Due(61000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_NE(due[0].find("110 more events lost in the last minute: the ring buffer was full (202 in this loss)"),
            std::string::npos) << due[0];
  due = log.Due(62000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_NE(due[0].find("no events lost for a minute: uid 65534's share"), std::string::npos) << due[0];
  due = log.Due(121000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_NE(due[0].find("(202 lost in all)"), std::string::npos) << due[0];
  EXPECT_EQ(log.MsUntilDue(121000), -1);
  EXPECT_TRUE(log.Lost("the ring buffer was full", 1, 130000, &line)) << "a new episode";
}

}  // namespace
