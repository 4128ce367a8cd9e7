// The agent end to end: zrkestavos, snoopsim and utmsim as real processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "agent/service/tests/AgentHarness.h"

namespace {

using e2e::AgentHarness;
using e2e::CountOf;

// utmsim's JSON lines for notifications (opens, closes, log-offs).
std::vector<std::string> Notifications(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"kind\":\"notification\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// How many of the lines hold every one of the parts.
size_t Matching(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
  size_t n = 0;
  for (const std::string& line : lines) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

const char* const kShutDownLines[] = {
    "Stopping Ambrelix Kestavo agent...",
    "ConMgr::Cleanup..",
    "Send data records still out of the pool at shut-down: 0",
    "Ambrelix Kestavo finished",
};

TEST(AgentEndToEnd, WithoutDriverStartsAnswersStateRequestsAndStops) {
  AgentHarness h;
  // A hand-written file with keys missing: the agent writes it back whole at start.
  const std::string config = "<KestavoConfig><IP>127.0.0.2</IP><PORT>" + std::to_string(h.Port()) +
                             "</PORT><BIND_IP>127.0.0.1</BIND_IP><VERBOSE>1</VERBOSE></KestavoConfig>";
  ASSERT_EQ(platform::WriteFileAtomically(h.Program("KestavoConfig.xml"), config, 0600), 0u);
  h.StartAgent();

  EXPECT_TRUE(h.WaitForLog("Failed to open device driver Error:2"));
  const std::string rewritten = e2e::ReadText(h.Program("KestavoConfig.xml"));
  for (const char* key : {"<IP>127.0.0.2</IP>", "<BIND_IP>127.0.0.1</BIND_IP>", "<SEC_KEY>", "<TIMEOUT>",
                          "<RETRIES>", "<MaxLogUTMFileSize>"}) {
    EXPECT_NE(rewritten.find(key), std::string::npos) << key << " in\n" << rewritten;
  }
  EXPECT_EQ(std::filesystem::status(h.Program("KestavoConfig.xml")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const ConnMgrStats stats = h.RequestState();
  EXPECT_EQ(stats.queue_capacity, 50000u);
  EXPECT_EQ(stats.open_requests, 0u);
  EXPECT_EQ(stats.close_requests, 0u);
  EXPECT_TRUE(h.LogHas("Reveived XML generation"));
  EXPECT_TRUE(h.LogHas("Event package count from dirver: 0"));

  EXPECT_EQ(h.StopAgent(), 0);
  const std::string log = h.AgentLog();
  for (const char* line : kShutDownLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(AgentEndToEnd, StateRequestsInABurstAreAnsweredByABoundedNumberOfWrites) {
  AgentHarness h;
  h.WriteConfig();
  h.StartAgent();
  h.RequestState();
  const size_t before = CountOf(h.AgentLog(), "Reveived XML generation");
  for (int i = 0; i < 500; ++i) ASSERT_EQ(platform::SetNamedEventIfExists("Global\\ZRGlobalGenXml"), 0u) << i;
  platform::SleepMs(1000);
  const size_t answered = CountOf(h.AgentLog(), "Reveived XML generation") - before;
  EXPECT_GE(answered, 1u) << "the burst was answered";
  EXPECT_LE(answered, 6u) << "requests that wait are answered together, at most four writes a second";
  EXPECT_EQ(CountOf(h.AgentLog(), "Event package count from dirver"), before + answered);
  h.RequestState();  // and the next request is heard
  EXPECT_EQ(h.StopAgent(), 0);
}

TEST(AgentEndToEnd, FailedAndShortCompletionsAreNotHandledAndReadingGoesOn) {
  AgentHarness h;
  h.WriteConfig();
  h.StartSnoopsim(
      "status 31\n"
      "short 20\n"
      "2 tcp 10.0.0.5:1\n"
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-0\n");
  h.StartAgent();

  ASSERT_TRUE(h.WaitForLog("handleOpenAddress: TCP 10.0.0.5:50123")) << h.AgentLog();
  EXPECT_TRUE(h.LogHas("Driver completed the read with status 31 - record not handled"));
  EXPECT_TRUE(h.LogHas("Failed to Handle IOCTL request Error: 31"));
  EXPECT_TRUE(h.LogHas("Driver record of 20 bytes is too short for its fields - record not handled"));
  EXPECT_TRUE(h.LogHas("Failed to Handle IOCTL request Error: 122"));
  EXPECT_FALSE(h.LogHas("Failed to read Next Snoop Evt"));
  // The record of kind 2 is counted with the open; the failed ones are not.
  h.RequestState();
  EXPECT_TRUE(h.LogHas("Event package count from dirver: 2")) << h.AgentLog();
  EXPECT_EQ(h.StopAgent(), 0);
}

TEST(AgentEndToEnd, LostDriverChannelIsOpenedAgainWithBackOff) {
  AgentHarness h;
  h.WriteConfig();
  h.StartAgent();
  ASSERT_TRUE(h.WaitForLog("Failed to open device driver Error:2"));
  // The quiet failed retries and their growing waits are stepped on a clock in
  // DriverRetry_test; here the channel comes up before the first retry.
  h.StartSnoopsim(
      "open tcp 10.0.0.5:1000 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "close\n"
      "open tcp 10.0.0.5:1001 192.0.2.7:443 4242 3 S-1-22-1-0\n");

  ASSERT_TRUE(h.WaitForLog("handleOpenAddress: TCP 10.0.0.5:1001")) << h.AgentLog();
  const std::string log = h.AgentLog();
  EXPECT_EQ(CountOf(log, "Failed to open device driver"), 1u) << log;
  EXPECT_EQ(CountOf(log, "Device driver opened again"), 2u) << log;
  EXPECT_EQ(CountOf(log, "Lost the device driver channel Error:109"), 1u) << log;
  EXPECT_NE(log.find("handleOpenAddress: TCP 10.0.0.5:1000"), std::string::npos);
  EXPECT_EQ(h.StopAgent(), 0);
}

TEST(AgentEndToEnd, DriverThatAcceptsAndDropsIsRetriedWithGrowingWaitsAndLoggedOnce) {
  AgentHarness h;
  h.WriteConfig();
  // Three connections dropped at the first request, then records: reconnects after
  // 1, 2 and 4 s, as the wait grows until the channel has delivered something.
  h.StartSnoopsim(
      "close\nclose\nclose\n"
      "open tcp 10.0.0.5:3000 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "close\n"
      "open tcp 10.0.0.5:3001 192.0.2.7:443 4242 3 S-1-22-1-0\n");
  h.StartAgent();
  ASSERT_TRUE(h.WaitForLog("handleOpenAddress: TCP 10.0.0.5:3000", 20000)) << h.AgentLog();
  // The channel delivered: the drop after it is a new outage, retried after the first wait.
  ASSERT_TRUE(h.WaitForLog("handleOpenAddress: TCP 10.0.0.5:3001", 5000)) << h.AgentLog();
  const std::string log = h.AgentLog();
  // Each outage is logged once, however often the driver drops within it.
  EXPECT_EQ(CountOf(log, "Lost the device driver channel Error:109"), 2u) << log;
  EXPECT_EQ(CountOf(log, "Failed to Handle IOCTL request"), 2u) << log;
  EXPECT_EQ(CountOf(log, "Device driver opened again"), 2u) << log;
  EXPECT_EQ(CountOf(log, "DeviceIoControl failed"), 0u) << log;
  EXPECT_EQ(h.StopAgent(), 0);
  h.StopSnoopsim();
  EXPECT_EQ(CountOf(h.SnoopsimOutput(), "snoopsim: agent connected"), 5u) << h.SnoopsimOutput();
}

TEST(AgentEndToEnd, InterruptWithUnansweredNotificationsReturnsEveryRecordToThePool) {
  AgentHarness h;
  h.WriteConfig({.timeout = 30, .retries = 2, .verbose = true});  // nobody answers: records stay outstanding
  h.StartSnoopsim(
      "open tcp 10.0.0.5:2000 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "open udp 10.0.0.5:2001 192.0.2.8:53 4242 3 S-1-22-1-0\n");
  h.StartAgent();
  ASSERT_TRUE(h.WaitForLog("handleOpenAddress: UDP 10.0.0.5:2001"));
  ASSERT_TRUE(e2e::WaitFor([&] { return h.RequestState().waiting_for_response == 2; }));

  EXPECT_EQ(h.StopAgent(), 0);
  const std::string log = h.AgentLog();
  for (const char* line : kShutDownLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("were not returned to the pool"), std::string::npos);
}

// Nobody answers and the driver has more records than the pool holds: the agent stops
// asking for records while the pool is spent on unanswered opens and takes the rest once
// those are deleted, instead of refusing records for an empty pool.
TEST(AgentEndToEnd, DriverRecordsWaitWhileThePoolIsSpentOnUnansweredOpens) {
  AgentHarness h;
  h.WriteConfig({.timeout = 1, .retries = 0, .verbose = false});
  h.SetPoolSize(100, 1);  // at most 200 records, 20 of them kept for other threads
  constexpr uint32_t kOpens = 250;
  h.StartSyntheticSnoopsim(2 * kOpens);
  h.StartAgent();

  ASSERT_TRUE(e2e::WaitFor([&] { return h.RequestState().deleted_no_response == kOpens; }, 60000)) << h.AgentLog();
  const ConnMgrStats stats = h.RequestState();
  EXPECT_EQ(stats.open_requests, kOpens);
  EXPECT_EQ(stats.close_requests, kOpens);
  EXPECT_EQ(stats.queue_overflows, 0u);
  const std::string log = h.AgentLog();
  EXPECT_TRUE(h.LogHas("Event package count from dirver: " + std::to_string(2 * kOpens))) << log;
  EXPECT_EQ(CountOf(log, "could not allocate send data"), 0u) << log;
  EXPECT_EQ(CountOf(log, "No room for more records (send queue"), 1u) << log;
  EXPECT_EQ(h.StopAgent(), 0);
}

// A burst of records, in completions of up to 64 records and from a driver of one record
// per completion: every record's notification reaches the appliance, in the driver's order.
TEST(AgentEndToEnd, BurstReachesTheApplianceInOrderWhateverTheRecordsPerCompletion) {
  constexpr uint64_t kRecords = 200;  // opens and cleanups of 100 endpoints, in turn
  for (const char* batch : {"64", "1"}) {
    SCOPED_TRACE(std::string("--batch ") + batch);
    AgentHarness h;
    h.WriteConfig({.timeout = 5, .retries = 3, .verbose = false});
    h.StartUtmsim();
    h.StartSyntheticSnoopsim(kRecords, {"--batch", batch});
    h.StartAgent();

    ASSERT_TRUE(e2e::WaitFor([&] { return Notifications(h.UtmsimOutput()).size() >= kRecords; }))
        << Notifications(h.UtmsimOutput()).size();
    const std::vector<std::string> seen = Notifications(h.UtmsimOutput());
    ASSERT_EQ(seen.size(), kRecords);
    for (uint64_t i = 0; i < kRecords; ++i) {
      const std::string op = i % 2 == 0 ? "\"op\":\"Open\"" : "\"op\":\"Close\"";
      const std::string port = "\"port\":" + std::to_string(20000 + i / 2);
      ASSERT_EQ(Matching({seen[i]}, {op, port}), 1u) << "notification " << i << ": " << seen[i];
    }
    const ConnMgrStats stats = h.RequestState();
    EXPECT_EQ(stats.queue_overflows, 0u);
    EXPECT_TRUE(h.LogHas("Event package count from dirver: " + std::to_string(kRecords))) << h.AgentLog();
    EXPECT_FALSE(h.LogHas("not handled")) << h.AgentLog();

    h.StopSnoopsim();
    const std::string served = h.SnoopsimOutput();
    unsigned long long completions = 0, records = 0;
    const size_t at = served.find("served ");
    ASSERT_NE(at, std::string::npos) << served;
    ASSERT_EQ(std::sscanf(served.c_str() + at, "served %llu completions (%llu records)", &completions, &records), 2)
        << served;
    EXPECT_EQ(records, kRecords);
    if (std::string(batch) == "1") {
      EXPECT_EQ(completions, kRecords);
    } else {
      EXPECT_LT(completions, kRecords / 2) << "records shared completions";
    }
    EXPECT_EQ(h.StopAgent(), 0);
  }
}

TEST(AgentEndToEnd, OpenAndCleanupReachTheApplianceAndTheCountersFollow) {
  AgentHarness h;
  h.WriteConfig();
  h.StartUtmsim();
  h.StartSnoopsim(
      "open tcp 10.0.0.5:50123 192.0.2.7:443 4242 3 S-1-22-1-0\n"
      "open udp 127.0.0.1:5353 192.0.2.9:53 4243 3 S-1-22-1-0\n"  // the host talking to itself
      "open tcp 127.0.0.2:40001 192.0.2.8:80 4244 3 S-1-22-1-0\n"
      "2 tcp 10.0.0.5:1\n"
      "cleanup tcp 10.0.0.5:50123\n"
      "cleanup udp 127.0.0.1:5353\n");
  h.StartAgent();

  ASSERT_TRUE(e2e::WaitFor([&] { return Notifications(h.UtmsimOutput()).size() >= 3; })) << h.UtmsimOutput();
  ASSERT_TRUE(e2e::WaitFor([&] { return h.RequestState().waiting_for_response == 0; }));
  const std::vector<std::string> seen = Notifications(h.UtmsimOutput());
  EXPECT_EQ(seen.size(), 3u) << h.UtmsimOutput();
  EXPECT_EQ(Matching(seen, {"\"encrypted\":true", "\"protocol\":\"TCP\"", "\"op\":\"Open\"", "\"port\":50123",
                            "\"ips\":[\"10.0.0.5\"]", "\"dest_ip\":\"192.0.2.7\"", "\"dest_port\":443",
                            "\"session_id\":3", "\"user\":\"root\""}),
            1u);
  EXPECT_EQ(Matching(seen, {"\"op\":\"Open\"", "\"port\":40001", "\"ips\":[\"127.0.0.2\"]"}), 1u);
  EXPECT_EQ(Matching(seen, {"\"encrypted\":true", "\"op\":\"Close\"", "\"port\":50123",
                            "\"dest_ip\":\"192.0.2.7\"", "\"dest_port\":443", "\"session_id\":3"}),
            1u);
  EXPECT_EQ(Matching(seen, {"5353"}), 0u);

  const ConnMgrStats stats = h.RequestState();
  EXPECT_EQ(stats.notifications_sent, 3u);
  EXPECT_EQ(stats.open_requests, 2u);
  EXPECT_EQ(stats.close_requests, 1u);
  EXPECT_EQ(stats.bad_responses, 0u);
  EXPECT_EQ(stats.queue_pending, 0u);
  EXPECT_EQ(stats.deleted_no_response, 0u);
  EXPECT_EQ(stats.queue_capacity, 50000u);
  EXPECT_EQ(stats.queue_overflows, 0u);
  EXPECT_GE(stats.responses_received, 2u);
  EXPECT_TRUE(h.LogHas("Event package count from dirver: 6")) << h.AgentLog();
  EXPECT_EQ(h.StopAgent(), 0);
}

TEST(AgentEndToEnd, ExcludedDestinationIsNotNotifiedButAnOpenOneStillCloses) {
  AgentHarness h;
  h.WriteConfig({.timeout = 3, .retries = 2, .verbose = false});
  h.StartUtmsim({"--exclude-subnet", "10.1.0.0/16"});  // the answer to the first notification
  h.StartSnoopsim(
      "open tcp 10.0.0.5:3000 10.1.9.9:443 100 3 S-1-22-1-0\n"
      "sleep 500\n"
      "open tcp 10.0.0.5:3001 10.1.2.3:80 101 3 S-1-22-1-0\n"
      "open tcp 10.0.0.5:3002 192.0.2.7:80 102 3 S-1-22-1-0\n"
      "cleanup tcp 10.0.0.5:3001\n"
      "cleanup tcp 10.0.0.5:3000\n");
  h.StartAgent();

  ASSERT_TRUE(e2e::WaitFor([&] {
    return Matching(Notifications(h.UtmsimOutput()), {"\"op\":\"Close\"", "\"port\":3000"}) == 1;
  })) << h.UtmsimOutput();
  const std::vector<std::string> seen = Notifications(h.UtmsimOutput());
  EXPECT_EQ(Matching(seen, {"\"op\":\"Open\"", "\"port\":3000"}), 1u);
  EXPECT_EQ(Matching(seen, {"\"op\":\"Open\"", "\"port\":3002"}), 1u);
  EXPECT_EQ(Matching(seen, {"\"port\":3001"}), 0u) << h.UtmsimOutput();
  // Without VERBOSE the run loop still logs state-file requests, but not each completion.
  h.RequestState();
  EXPECT_TRUE(h.LogHas("Reveived XML generation"));
  EXPECT_TRUE(h.LogHas("Event package count from dirver: 5"));
  EXPECT_FALSE(h.LogHas("Snooper IOCTL Events"));
  EXPECT_EQ(h.StopAgent(), 0);
}

TEST(AgentEndToEnd, SecondOpenOfAnEndpointIsLoggedAndTheCloseCarriesTheSecondOwner) {
  AgentHarness h;
  h.WriteConfig();
  h.StartUtmsim();
  h.StartSnoopsim(
      "open tcp 10.0.0.5:4000 192.0.2.7:443 100 3 S-1-22-1-0\n"
      "open tcp 10.0.0.5:4000 198.51.100.1:8080 101 4 S-1-22-1-0\n"
      "cleanup tcp 10.0.0.5:4000\n");
  h.StartAgent();

  ASSERT_TRUE(e2e::WaitFor([&] { return Notifications(h.UtmsimOutput()).size() >= 3; })) << h.UtmsimOutput();
  EXPECT_TRUE(h.LogHas("handleOpenAddress: 10.0.0.5:4000 is already in use for fileobj 0x"));
  const std::vector<std::string> seen = Notifications(h.UtmsimOutput());
  EXPECT_EQ(Matching(seen, {"\"op\":\"Open\"", "\"port\":4000"}), 2u);
  EXPECT_EQ(Matching(seen, {"\"op\":\"Close\"", "\"port\":4000", "\"dest_ip\":\"198.51.100.1\"",
                            "\"dest_port\":8080", "\"session_id\":4"}),
            1u)
      << h.UtmsimOutput();
  EXPECT_EQ(h.StopAgent(), 0);
}

// The stand-in drops the channel and, on the new connection, replays only one of the two
// endpoints the agent holds: the agent closes the other. It then says it lost events:
// one Warning in the agent's log.
TEST(AgentEndToEnd, ReplayAfterAReconnectionClosesWhatItLeftOutAndALossIsWarned) {
  AgentHarness h;
  h.WriteConfig();
  h.StartUtmsim();
  h.StartSnoopsim(
      "open tcp 10.0.0.5:4000 192.0.2.7:443 100 3 S-1-22-1-0\n"
      "open tcp 10.0.0.5:4001 192.0.2.7:443 100 3 S-1-22-1-0\n"
      "close\n"
      "replay begin\n"
      "open tcp 10.0.0.5:4000 192.0.2.7:443 100 3 S-1-22-1-0\n"
      "replay end\n"
      "lost 92\n"
      "lost 5\n");
  h.StartAgent();

  ASSERT_TRUE(e2e::WaitFor([&] { return Notifications(h.UtmsimOutput()).size() >= 4; })) << h.UtmsimOutput();
  const std::vector<std::string> seen = Notifications(h.UtmsimOutput());
  EXPECT_EQ(Matching(seen, {"\"op\":\"Open\"", "\"port\":4000"}), 2u) << h.UtmsimOutput();
  EXPECT_EQ(Matching(seen, {"\"op\":\"Close\"", "\"port\":4001", "\"dest_port\":443"}), 1u) << h.UtmsimOutput();
  EXPECT_EQ(Matching(seen, {"\"op\":\"Close\"", "\"port\":4000"}), 0u) << h.UtmsimOutput();
  EXPECT_TRUE(e2e::WaitFor([&] { return h.LogHas("The device driver lost 92 events"); })) << h.AgentLog();
  EXPECT_FALSE(h.LogHas("lost 5 events"));
  EXPECT_EQ(h.StopAgent(), 0);
}

}  // namespace
