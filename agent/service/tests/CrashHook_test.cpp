// Crashes a program that installs the agent's crash hook, from a program folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "agent/service/CrashHook.h"
#include "platform/paths.h"
#include "platform/run_program.h"
#include "platform/testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Linux signal numbers, compared with the term_signal that Crash returns.
constexpr int kSigAbrt = 6, kSigFpe = 8, kSigSegv = 11;

class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Dir = platform::MakeTempFolder(std::string("kestavo-crashhook-") + info->name());
    // A copy, not a link: the program folder is where the running executable really is.
    m_Program = m_Dir / "zrkestavos";
    fs::copy_file(CRASH_HOOK_VICTIM, m_Program);
  }
  void TearDown() override { fs::remove_all(m_Dir); }

  // Each call runs the copy inside m_Dir with one argument that selects how it crashes. The run
  // itself must succeed; the value returned is the signal that ended the child.
  int Crash(const char* how) {
    platform::ProgramResult r;
    EXPECT_EQ(platform::RunProgram({m_Program.string(), how}, {}, &r), 0u);
    return r.term_signal;
  }
  std::string Read(const char* name) {
    std::string text;
    (void)platform::ReadWholeFile((m_Dir / name).string(), &text);
    return text;
  }
  // Used to check that each dump is readable and writable by its owner only.
  fs::perms Mode(const char* name) { return fs::status(m_Dir / name).permissions(); }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_Dir)) names.push_back(entry.path().filename().string());
    // Sorted, so comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_Dir;
  fs::path m_Program;
};

// Three crashes run in order: segv, abort, fpe. The expected files show that the newest dump is
// kept and the first is kept as _old, while the abort dump in between does not survive.
TEST_F(CrashHookTest, ThreeCrashesKeepTwoDumpsAndLogEachCrash) {
  EXPECT_EQ(Crash("null"), kSigSegv);
  EXPECT_EQ(Crash("abort"), kSigAbrt);
  EXPECT_EQ(Crash("fpe"), kSigFpe);
  EXPECT_EQ(Files(), (std::vector<std::string>{"KestavoCrash.dmp", "KestavoCrash_old.dmp", "ZRKestavo.log", "zrkestavos"}));
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nsignal: 8 SIGFPE\n"), std::string::npos);
  EXPECT_NE(Read("KestavoCrash_old.dmp").find("\nsignal: 11 SIGSEGV\n"), std::string::npos)
      << "three crashes in a row: the first dump is kept";
  EXPECT_EQ(Mode("KestavoCrash.dmp"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Mode("KestavoCrash_old.dmp"), fs::perms::owner_read | fs::perms::owner_write);

  // One line per crash, as the logger's file target writes an Error line.
  const std::regex line(
      R"(\d\d/\d\d/\d\d:\d\d:\d\d:\d\d\tError        \tKestavo Service has crashed! check the crash dump\.\r\n)");
  const std::string log = Read("ZRKestavo.log");
  // Counts the whole Error lines that match the pattern, so any other wording or line ending is
  // not counted.
  auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
  EXPECT_EQ(lines, 3) << log;
  // The stamp "MM/DD/YY:HH:MM:SS" plus a tab is 18 characters. The log must equal exactly 3 × (18
  // + the hook's line text), so it can hold no extra bytes.
  const size_t stamp = std::string("MM/DD/YY:HH:MM:SS\t").size();
  EXPECT_EQ(log.size(), 3 * (stamp + CCrashHook::LogLineText().size())) << "nothing but the three lines";
}

TEST_F(CrashHookTest, StackOverflowOnTheMainThreadIsDumped) {
  EXPECT_EQ(Crash("overflow-main"), kSigSegv);
  EXPECT_NE(Read("KestavoCrash.dmp").find("\nsignal: 11 SIGSEGV\n"), std::string::npos);
  EXPECT_NE(Read("ZRKestavo.log").find("Kestavo Service has crashed! check the crash dump."), std::string::npos);
}

// The child still dies by SIGABRT, but no dump or log may appear beside the program.
TEST_F(CrashHookTest, CrashAfterRemoveWritesNothing) {
  EXPECT_EQ(Crash("removed"), kSigAbrt);
  EXPECT_EQ(Files(), (std::vector<std::string>{"zrkestavos"}));
}

}  // namespace
