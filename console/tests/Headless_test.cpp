// The console program's options for use without a display, run as a program from a
// temporary program folder with no X server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/intake/StateFile.h"
#include "console/tests/ScratchFolder.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "platform/thread.h"

namespace {

class HeadlessConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)m_scratch.Folder("prog");
    (void)m_scratch.Folder("run");
    std::filesystem::copy_file(ZRKESTAVOTSR_PATH, Program());
  }
  std::string Program() const { return m_scratch.Path("prog/ZRKestavoTSR"); }
  std::string RunDir() const { return m_scratch.Path("run"); }

  platform::ProgramResult Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProgramResult result;
    // No display at all: the options must not start the toolkit.
    EXPECT_EQ(platform::RunProgram(argv, {"DISPLAY=", "WAYLAND_DISPLAY=", "KESTAVO_RUNTIME_DIR=" + RunDir()}, &result),
              0u);
    return result;
  }

  ScratchFolder m_scratch;
};

TEST_F(HeadlessConsole, StatsAsksTheAgentAndPrintsTheNineCountersAsThePageShowsThem) {
  // The agent's side: its request event, and the file it wrote last.
  setenv("KESTAVO_RUNTIME_DIR", RunDir().c_str(), 1);
  auto request = platform::NamedEvent::Create("Global\\ZRGlobalGenXml");
  ASSERT_NE(request, nullptr);
  ConnMgrStats stats{};
  stats.notifications_sent = 12;
  stats.open_requests = 10;
  stats.close_requests = 2;
  stats.queue_capacity = 50000;
  stats.waiting_for_response = 0xFFFFFFFF;
  stats.responses_received = 9;
  ASSERT_EQ(WriteStateFile(m_scratch.Path(std::string("prog/") + kStateFileName), stats), 0u);

  const platform::ProgramResult result = Run({"--stats"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.output,
            "Total Request Sent: 12\n"
            "    Open Request: 10\n"
            "    Close Request: 2\n"
            "Response Received: 9\n"
            "Deleted Request As No Resp: 0\n"
            "Waiting For Response: -1\n"
            "Bad Request Received: 0\n"
            "Queue OverFlow: 0\n"
            "Request Pending In Queue: 0\n");
  platform::Waitable* objects[] = {request.get()};
  EXPECT_EQ(platform::WaitAny(objects, 1, 0), 0) << "the agent was asked for a fresh file";
  unsetenv("KESTAVO_RUNTIME_DIR");
}

TEST_F(HeadlessConsole, StatsWithoutAgentOrFileShowsZerosAndHelpListsTheOptions) {
  platform::ProgramResult result = Run({"--stats"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.output.find("Total Request Sent: 0\n"), std::string::npos) << result.output;

  result = Run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("--stats"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("--help"), std::string::npos) << result.output;
}

TEST_F(HeadlessConsole, ReportAndCrashReportWriteTheirFilesFromTheProgramFolder) {
  const std::string tmp = m_scratch.Folder("tmp");
  const std::vector<std::string> env = {"DISPLAY=", "KESTAVO_RUNTIME_DIR=" + RunDir(), "TMPDIR=" + tmp,
                                        "KESTAVO_SERVICE_BACKEND=builtin",
                                        "KESTAVO_SERVICE_DIR=" + m_scratch.Folder("services")};
  auto run = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ProgramResult result;
    EXPECT_EQ(platform::RunProgram(argv, env, &result), 0u);
    return result;
  };
  { std::ofstream(m_scratch.Path("prog/ZRKestavo.log")) << "agent log line\n"; }
  const std::string report = m_scratch.Path("report.txt");
  platform::ProgramResult result = run({"--report", report});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(report, &text), 0u);
  EXPECT_EQ(text.rfind("Application Name:               Ambrelix Kestavo Trouble Shooting Report\r\n", 0), 0u);
  EXPECT_NE(text.find("Service Status:                 Not installed\r\n"), std::string::npos);
  EXPECT_NE(text.find("agent log line"), std::string::npos);

  const std::string archive = m_scratch.Path("crash.zip");
  EXPECT_EQ(run({"--crash-report", archive}).exit_code, 1) << "no crash dump";
  EXPECT_FALSE(std::filesystem::exists(archive));
  { std::ofstream(m_scratch.Path("prog/KestavoCrash.dmp")) << "dump"; }
  result = run({"--crash-report", archive});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(m_scratch.Path("prog/KestavoCrash.dmp")));
  EXPECT_TRUE(std::filesystem::exists(tmp + "/KestavoCrashReport.zip"));
  EXPECT_EQ(run({"--report"}).exit_code, 2) << "the file is missing";

  result = run({"--help"});
  EXPECT_NE(result.output.find("--report FILE"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("--crash-report FILE"), std::string::npos) << result.output;
}

}  // namespace
