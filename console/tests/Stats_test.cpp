// The Stats page's reading of the state file and the headless options.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "agent/intake/StateFile.h"
#include "console/logic/HeadlessOptions.h"
#include "console/logic/StatsLogic.h"
#include "console/tests/ScratchFolder.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "platform/testing/FakeHostInfo.h"

namespace {

class StateFileFixture : public ::testing::Test {
 protected:
  // The state file is placed in this test's scratch folder, under kStateFileName.
  std::string StatePath() const { return m_scratch.Path(kStateFileName); }
  ScratchFolder m_scratch;
};

TEST_F(StateFileFixture, RowsShowTheirCountersAsSignedDecimal) {
  ConnMgrStats stats{};
  stats.notifications_sent = 100;
  stats.open_requests = 0x0A0D1A0A;  // newline, carriage return and end-of-file bytes
  stats.close_requests = 2;
  stats.bad_responses = 3;
  stats.queue_pending = 4;
  stats.deleted_no_response = 5;
  stats.queue_capacity = 50000;
  stats.waiting_for_response = 7;
  stats.queue_overflows = 8;
  stats.responses_received = 0xFFFFFFFF;
  ASSERT_EQ(WriteStateFile(StatePath(), stats), 0u);

  // The rows follow the page's order: sent, open, close, received, deleted, waiting, bad,
  // overflow, pending. 0xFFFFFFFF prints as -1. The open count, whose bytes include newline and
  // end-of-file values, comes back whole, so the file is read as raw bytes.
  const std::array<std::string, 9> texts = StatsTexts(ReadStateCounters(StatePath()));
  const std::array<std::string, 9> expected = {"100", "168630794", "2", "-1", "5", "7", "3", "8", "4"};
  EXPECT_EQ(texts, expected);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_NE(texts[i], "50000") << "the capacity is not shown";
}

TEST_F(StateFileFixture, MissingOrShortFileLeavesUnreachedCountersAtZero) {
  // A missing file gives nine zeros.
  EXPECT_EQ(StatsTexts(ReadStateCounters(StatePath())),
            (std::array<std::string, 9>{"0", "0", "0", "0", "0", "0", "0", "0", "0"}));
  // Six bytes: the first counter and the low half of the second.
  ASSERT_EQ(platform::WriteFileAtomically(StatePath(), std::string("\x05\x00\x00\x00\x01\x02", 6), 0644), 0u);
  const ConnMgrStats stats = ReadStateCounters(StatePath());
  EXPECT_EQ(stats.notifications_sent, 5u);
  // The bytes are taken low first: 05 00 00 00 gives 5, and the two bytes 01 02 give 0x0201.
  EXPECT_EQ(stats.open_requests, 0x0201u);
  EXPECT_EQ(stats.close_requests, 0u);
  EXPECT_EQ(stats.responses_received, 0u);
  // Bytes after the record are ignored.
  ASSERT_EQ(platform::WriteFileAtomically(StatePath(), std::string(40, '\x01') + "tail", 0644), 0u);
  // 40 bytes of 0x01 hold the whole record, so responses_received reads 0x01010101 and "tail" is
  // never read.
  EXPECT_EQ(ReadStateCounters(StatePath()).responses_received, 0x01010101u);
}

TEST(HeadlessOptions, RecognisedExactlyInTheFirstArgument) {
  // Matching is exact and case-sensitive, and only argv[1] is looked at.
  ASSERT_NE(FindHeadlessOption("--stats"), nullptr);
  ASSERT_NE(FindHeadlessOption("--help"), nullptr);
  EXPECT_EQ(FindHeadlessOption("--STATS"), nullptr);
  EXPECT_EQ(FindHeadlessOption("tsr"), nullptr);
  EXPECT_EQ(FindHeadlessOption(""), nullptr);

  std::ostringstream out, err;
  const std::unique_ptr<platform::ServiceControl> services = platform::MakeBuiltinServiceControl();
  platform::FakeHostInfo host;
  const HeadlessFacilities system{*services, host};
  int status = -1;
  char program[] = "ZRKestavoTSR", tsr[] = "tsr", help[] = "--help";
  char* sheet[] = {program, tsr, help};
  EXPECT_FALSE(RunHeadlessOption(3, sheet, system, out, err, &status)) << "only the first argument counts";
  char* helpArgs[] = {program, help};
  ASSERT_TRUE(RunHeadlessOption(2, helpArgs, system, out, err, &status));
  EXPECT_EQ(status, 0);
  for (const HeadlessOption& option : HeadlessOptions()) {
    EXPECT_NE(out.str().find(option.name), std::string::npos) << option.name;
  }
  // An argument after --stats makes RunStatsOption return 2.
  EXPECT_EQ(RunStatsOption({"extra"}, system, out, err), 2);
}

}  // namespace
