// Runs a program that crashes on purpose and reads the dumps it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/paths.h"
#include "platform/run_program.h"

namespace fs = std::filesystem;

namespace {

class CrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestavo_crash_XXXXXX").string();
    m_dir = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(m_dir); }

  int Crash(const char* how) {
    platform::ProgramResult r;
    EXPECT_EQ(platform::RunProgram({CRASH_VICTIM, m_dir, how}, {}, &r), 0u);
    return r.term_signal;
  }
  std::string Read(const std::string& name) {
    std::string text;
    (void)platform::ReadWholeFile(m_dir + "/" + name, &text);
    return text;
  }
  unsigned Mode(const std::string& name) {
    struct stat st {};
    stat((m_dir + "/" + name).c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string m_dir;
};

TEST_F(CrashHandlerTest, CrashLoopKeepsItsFirstDumpAndSpacedCrashesRotate) {
  // Mark each run's dump by its signal so the rotation can be followed.
  EXPECT_EQ(Crash("null"), SIGSEGV);
  EXPECT_EQ(Crash("abort"), SIGABRT);
  EXPECT_EQ(Crash("fpe"), SIGFPE);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "victim.log"}));
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nsignal: 8 SIGFPE\n"), std::string::npos);
  EXPECT_NE(Read("KestavoCrash_old.dmp").find("\nsignal: 11 SIGSEGV\n"), std::string::npos) << "the loop's first";
  EXPECT_EQ(Mode("KestavoCrash.dmp"), 0600u);
  EXPECT_EQ(Mode("KestavoCrash_old.dmp"), 0600u);
  const std::string line = "Kestavo Service has crashed! check the crash dump.\n";
  EXPECT_EQ(Read("victim.log"), line + line + line) << "the log hook ran once per crash";

  // Two hours later a crash starts a new series: the latest dump becomes the previous one.
  fs::last_write_time(m_dir + "/KestavoCrash_old.dmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(Crash("abort"), SIGABRT);
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nsignal: 6 SIGABRT\n"), std::string::npos);
  EXPECT_NE(Read("KestavoCrash_old.dmp").find("\nsignal: 8 SIGFPE\n"), std::string::npos);
}

TEST_F(CrashHandlerTest, RemoveWhileAHookRunsWaitsForTheCrashToEndTheProcess) {
  EXPECT_EQ(Crash("remove-during-hook"), SIGSEGV);
  EXPECT_EQ(Read("hook.out"), "context intact") << "the hook's context was not freed under it";
  EXPECT_FALSE(fs::exists(m_dir + "/remove.returned"));
}

TEST_F(CrashHandlerTest, DumpHoldsSignalAddressRegistersBacktraceAndMap) {
  ASSERT_EQ(Crash("null"), SIGSEGV);
  std::string dump = Read("KestavoCrash.dmp");
  EXPECT_EQ(dump.rfind("KestavoCrash 1\nsignal: 11 SIGSEGV\ncode: 1\naddress: 0x0000000000000000\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\nregisters:\n"), std::string::npos);
#if defined(__x86_64__)
  EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
#endif
  size_t backtrace = dump.find("\nbacktrace:\n#0 0x");
  size_t maps = dump.find("\nmaps:\n");
  EXPECT_NE(backtrace, std::string::npos);
  ASSERT_NE(maps, std::string::npos);
  EXPECT_LT(backtrace, maps);
  EXPECT_NE(dump.find("crash_victim", maps), std::string::npos) << "the program's own mapping is listed";
  EXPECT_NE(dump.find("[stack]", maps), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 4), "end\n");
}

TEST_F(CrashHandlerTest, StackOverflowIsReportedFromTheAlternateStack) {
  ASSERT_EQ(Crash("overflow"), SIGSEGV);
  std::string dump = Read("KestavoCrash.dmp");
  EXPECT_NE(dump.find("signal: 11 SIGSEGV"), std::string::npos);
  EXPECT_EQ(dump.substr(dump.size() - 4), "end\n");
}

TEST_F(CrashHandlerTest, FaultInsideTheHandlerEndsTheProcessAtOnce) {
  // An abort whose log hook faults: the process dies of the fault, with the dump written,
  // rather than waiting on itself until the hook's alarm ends it.
  ASSERT_EQ(Crash("abort-faulting-hook"), SIGSEGV);
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nsignal: 6 SIGABRT\n"), std::string::npos);
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nend\n"), std::string::npos) << "the dump was complete";
}

TEST_F(CrashHandlerTest, ExistingDumpOfOtherModeIsReplacedOwnerOnly) {
  // A dump left by an older version with a looser mode, and an old dump that cannot be
  // removed (a folder): the new dump replaces the current file, owner-only.
  ASSERT_EQ(platform::WriteFileAtomically(m_dir + "/KestavoCrash.dmp", "old", 0644), 0u);
  fs::create_directory(m_dir + "/KestavoCrash_old.dmp");
  fs::create_directory(m_dir + "/KestavoCrash_old.dmp/keep");
  ASSERT_EQ(Crash("abort"), SIGABRT);
  EXPECT_EQ(Mode("KestavoCrash.dmp"), 0600u);
  EXPECT_NE(Read("KestavoCrash.dmp").find("SIGABRT"), std::string::npos);
}

}  // namespace
