// The console program's options for use without a display, run as a program from a
// temporary program folder with no X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "agent/intake/StateFile.h"
#include "console/tests/ScratchFolder.h"
#include "platform/invoking_user.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "platform/thread.h"

namespace {

// Each test gets a scratch folder with its own copy of the program in "prog" and a "run" folder
// that serves as the runtime directory, so the files the program reads and writes beside itself
// belong to this test alone.
class HeadlessConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)m_scratch.Folder("prog");
    (void)m_scratch.Folder("run");
    // copy_file with its default options throws when the target already exists.
    std::filesystem::copy_file(ZRKESTAVOTSR_PATH, Program());
  }
  std::string Program() const { return m_scratch.Path("prog/ZRKestavoTSR"); }
  std::string RunDir() const { return m_scratch.Path("run"); }

  // Runs the copy with the given arguments and blanks DISPLAY and WAYLAND_DISPLAY. The zero
  // expected from RunProgram is the launch's own status. The program's exit_code is separate and
  // is left for the caller to check.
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

// Plays the agent's side: it creates the named request event and writes a state file into the
// program folder. It then expects --stats to print the nine rows and to have set the event.
// waiting_for_response 0xFFFFFFFF prints as -1, and queue_capacity 50000 appears on no row.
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
  // A zero timeout only polls: it gives index 0 only if the child already set the event while it
  // ran.
  EXPECT_EQ(platform::WaitAny(objects, 1, 0), 0) << "the agent was asked for a fresh file";
  unsetenv("KESTAVO_RUNTIME_DIR");
}

// With neither an agent nor a state file, --stats is still expected to exit 0 and print zero
// counters.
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
  // This test builds its own environment. TMPDIR points at a scratch "tmp", and the service
  // variables select the builtin backend with an empty services folder, which the report is
  // expected to show as "Not installed".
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
  // rfind at position 0 checks that the report starts with this header; its lines end in CR LF.
  EXPECT_EQ(text.rfind("Application Name:               Ambrelix Kestavo Trouble Shooting Report\r\n", 0), 0u);
  EXPECT_NE(text.find("Service Status:                 Not installed\r\n"), std::string::npos);
  EXPECT_NE(text.find("agent log line"), std::string::npos);

  const std::string archive = m_scratch.Path("crash.zip");
  // Without KestavoCrash.dmp the program is expected to exit 1 and write no archive. With a dump
  // it exits 0, writes the archive, removes the dump and leaves a copy as KestavoCrashReport.zip
  // in TMPDIR.
  EXPECT_EQ(run({"--crash-report", archive}).exit_code, 1) << "no crash dump";
  EXPECT_FALSE(std::filesystem::exists(archive));
  { std::ofstream(m_scratch.Path("prog/KestavoCrash.dmp")) << "dump"; }
  result = run({"--crash-report", archive});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_FALSE(std::filesystem::exists(m_scratch.Path("prog/KestavoCrash.dmp")));
  EXPECT_TRUE(std::filesystem::exists(tmp + "/KestavoCrashReport.zip"));
  // --report with no FILE after it is a usage error, exit 2.
  EXPECT_EQ(run({"--report"}).exit_code, 2) << "the file is missing";

  result = run({"--help"});
  EXPECT_NE(result.output.find("--report FILE"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("--crash-report FILE"), std::string::npos) << result.output;
}

// Every start that would need a display, and the help, without one: no toolkit starts, so
// nothing aborts; the console names what it serves without a display.
TEST_F(HeadlessConsole, WithoutADisplayEveryFormEndsWithTheLineNamingTheOptions) {
  // The argument lists cover none at all, unknown options, plain words and a toolkit option. Each
  // is expected to end without a signal, exit 2, print nothing on stdout and write exactly one
  // stderr line that names all three headless options.
  const std::vector<std::vector<std::string>> needDisplay = {{}, {"--bogus"}, {"-x"}, {"tsr"}, {"About"}, {"--gtk-debug"}};
  for (const std::vector<std::string>& arguments : needDisplay) {
    const std::string label = arguments.empty() ? "(none)" : arguments[0];
    const platform::ProgramResult result = Run(arguments);
    EXPECT_EQ(result.term_signal, 0) << label;
    EXPECT_EQ(result.exit_code, 2) << label;
    EXPECT_EQ(result.output, "") << label;
    // Counting newlines proves that the message is a single line.
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << label << ": " << result.errors;
    for (const char* option : {"--stats", "--report FILE", "--crash-report FILE"}) {
      EXPECT_NE(result.errors.find(option), std::string::npos) << label << ": " << result.errors;
    }
  }
  for (const char* help : {"--help", "-h"}) {
    const platform::ProgramResult result = Run({help});
    EXPECT_EQ(result.term_signal, 0) << help;
    EXPECT_EQ(result.exit_code, 0) << help;
    for (const char* option : {"--stats", "--report FILE", "--crash-report FILE"}) {
      EXPECT_NE(result.output.find(option), std::string::npos) << help << ": " << result.output;
    }
  }
}

// "owner:group mode" of a file, as stat prints them.
std::string OwnerAndMode(const std::string& path) {
  platform::ProgramResult result;
  // %u:%g %a prints the numeric uid:gid and the octal mode, so a root-owned, owner-only file gives
  // "0:0 600\n".
  EXPECT_EQ(platform::RunProgram({platform::FindProgramOnPath("stat"), "-c", "%u:%g %a", path}, {}, &result), 0u);
  return result.output;
}

// Run through pkexec or sudo, the console saves as root: a file saved into the folder of
// the user who started it is that user's, still owner-only. Elsewhere it stays root's.
TEST_F(HeadlessConsole, ReportSavedIntoTheInvokingUsersFolderBelongsToThatUser) {
  // Skipped unless running as root: chown and the root-owned expectations both need it.
  if (!platform::RunsAsAdministrator()) GTEST_SKIP() << "needs root";
  const std::string home = m_scratch.Folder("home");
  platform::ProgramResult chown;
  // Hands the home folder to uid and gid 65534 so it can stand as the invoking user's folder.
  ASSERT_EQ(platform::RunProgram({platform::FindProgramOnPath("chown"), "65534:65534", home}, {}, &chown), 0u);
  ASSERT_EQ(chown.exit_code, 0) << chown.errors;
  (void)m_scratch.Folder("tmp");
  struct Case {
    std::string pkexecUid;
    std::string sudoUid;
    std::string file;
    std::string owner;
  };
  // A uid in PKEXEC_UID or SUDO_UID, with the file inside that user's folder, gives 65534:65534. A
  // file elsewhere, or both variables empty, keeps 0:0. The mode is 600 in every case.
  const Case cases[] = {
      {"65534", "", home + "/pkexec.txt", "65534:65534 600\n"},
      {"", "65534", home + "/sudo.txt", "65534:65534 600\n"},
      {"65534", "", m_scratch.Path("tmp/elsewhere.txt"), "0:0 600\n"},  // not the user's folder
      {"", "", home + "/nobody-asked.txt", "0:0 600\n"},
  };
  for (const Case& c : cases) {
    platform::ProgramResult result;
    ASSERT_EQ(platform::RunProgram({Program(), "--report", c.file},
                                   {"DISPLAY=", "KESTAVO_RUNTIME_DIR=" + RunDir(), "PKEXEC_UID=" + c.pkexecUid,
                                    "SUDO_UID=" + c.sudoUid},
                                   &result),
              0u);
    EXPECT_EQ(result.exit_code, 0) << c.file << ": " << result.errors;
    EXPECT_EQ(OwnerAndMode(c.file), c.owner) << c.file;
  }
}

TEST_F(HeadlessConsole, ReportIntoAFolderThatCannotBeWrittenNamesTheFileAndTheReason) {
  // The "missing" folder is never created, so saving fails. The test expects exit 2 and a message
  // that carries both the path and the system's text.
  const std::string file = m_scratch.Path("missing/report.txt");
  const platform::ProgramResult result = Run({"--report", file});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.errors.find("Could not save " + file + ": The system cannot find the file specified."),
            std::string::npos)
      << result.errors;
}

}  // namespace
