/*
 * Exercises named events backed by FIFOs in the runtime folder. Create makes and owns the FIFO and
 * removes it when destroyed. WaitAny polls or waits on owned events and returns the index of the
 * one signalled. SetNamedEventIfExists writes to an owned FIFO from any process of the same user.
 * Each test points the runtime folder at a fresh temporary folder, so an event's path is that
 * folder plus its name without any "Global\" prefix, and forked children play the other process
 * that sets the event.
 */
#include "platform/named_event.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/paths.h"

using platform::NamedEvent;
using platform::SetNamedEventIfExists;
using platform::WaitAny;

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kestavo_events_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    // Set before any event is made, so every FIFO in the test lands in the folder that TearDown
    // removes.
    setenv("KESTAVO_RUNTIME_DIR", m_dir.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESTAVO_RUNTIME_DIR");
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
};

TEST_F(NamedEventTest, SetByAnotherProcessWakesTheOwnerOnceWhateverTheCount) {
  auto event = NamedEvent::Create("Global\\ZRGlobalGenXml");
  ASSERT_NE(event, nullptr) << platform::GetLastError();
  EXPECT_EQ(event->Path(), m_dir + "/ZRGlobalGenXml");
  // A timeout of zero only polls, so kWaitTimedOut shows the new FIFO carries no pending signal.
  EXPECT_EQ(WaitAny({event.get()}, 0), platform::kWaitTimedOut) << "not signalled at creation";

  // Three sets from another process (as the verbs and the console do) are one signal.
  pid_t child = fork();
  // The child sets the event up to three times and exits with the first nonzero result, or 0.
  // _exit keeps it from running the rest of the test and the framework's cleanup in the child.
  if (child == 0) {
    uint32_t rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i) rc = SetNamedEventIfExists("Global\\ZRGlobalGenXml");
    _exit(static_cast<int>(rc));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // 0 is the index of the signalled event in the list passed to WaitAny.
  EXPECT_EQ(WaitAny({event.get()}, 5000), 0);
  EXPECT_EQ(WaitAny({event.get()}, 0), platform::kWaitTimedOut) << "auto-reset drains every byte";

  EXPECT_EQ(SetNamedEventIfExists("ZRGlobalGenXml"), 0u) << "the prefix is optional";
  EXPECT_EQ(WaitAny({event.get()}, 5000), 0);
}

TEST_F(NamedEventTest, OnlyTheOwnersUserMaySetIt) {
  auto event = NamedEvent::Create("ZRQVM_RESET_EVENT");
  ASSERT_NE(event, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(event->Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  // mkdtemp made the folder 0700, which would stop the other user before the FIFO's own mode is
  // tested; 0755 lets that user reach the FIFO.
  ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    // The group is dropped before the user, since after setuid the process could no longer change
    // its group; exit code 100 marks a failed drop rather than a result.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(static_cast<int>(SetNamedEventIfExists("Global\\ZRQVM_RESET_EVENT")));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5) << "access denied to another user";
  // A short wait shows that the refused write left no signal behind.
  EXPECT_EQ(WaitAny({event.get()}, 100), platform::kWaitTimedOut) << "not set";
  EXPECT_EQ(SetNamedEventIfExists("Global\\ZRQVM_RESET_EVENT"), 0u) << "the owner's user sets it";
  EXPECT_EQ(WaitAny({event.get()}, 5000), 0);
}

TEST_F(NamedEventTest, SecondCreateSharesTheLiveEventAndLeavesItInPlace) {
  // A second agent started by mistake creates the same event and gives up: the running
  // one keeps its pending signal and stays reachable.
  auto owner = NamedEvent::Create("Global\\ZRGlobalGenXml");
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(SetNamedEventIfExists("Global\\ZRGlobalGenXml"), 0u);
  {
    // The second handle is destroyed at the closing brace, so the checks below see the state after
    // it is gone.
    auto second = NamedEvent::Create("Global\\ZRGlobalGenXml");
    ASSERT_NE(second, nullptr) << platform::GetLastError();
  }
  EXPECT_EQ(WaitAny({owner.get()}, 0), 0) << "the pending signal was not taken by the second create";
  EXPECT_TRUE(platform::FileExists(m_dir + "/ZRGlobalGenXml"));
  EXPECT_EQ(SetNamedEventIfExists("Global\\ZRGlobalGenXml"), 0u);
  EXPECT_EQ(WaitAny({owner.get()}, 5000), 0);
}

TEST_F(NamedEventTest, AbsentEventsAndRefusedNames) {
  EXPECT_EQ(SetNamedEventIfExists("Global\\ZRQVM_QUERYNOW_EVENT"), winerr::kFileNotFound) << "no FIFO";
  // The failure is also recorded as the last error.
  EXPECT_EQ(platform::GetLastError(), winerr::kFileNotFound);
  {
    auto event = NamedEvent::Create("Global\\ZRQVM_QUERYNOW_EVENT");
    ASSERT_NE(event, nullptr);
  }
  EXPECT_FALSE(platform::FileExists(m_dir + "/ZRQVM_QUERYNOW_EVENT")) << "removed when the owner closes it";

  // A FIFO whose owner is gone (a crash) is not an event: nobody would wait on it.
  ASSERT_EQ(mkfifo((m_dir + "/Orphan").c_str(), 0622), 0);
  // With no owner holding the FIFO, setting it reports not found, the same as when no FIFO exists.
  EXPECT_EQ(SetNamedEventIfExists("Orphan"), winerr::kFileNotFound);
  // Its next owner takes it over, not signalled.
  auto orphan = NamedEvent::Create("Orphan");
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(WaitAny({orphan.get()}, 0), platform::kWaitTimedOut);

  // A plain file under the name is neither written to nor taken over.
  { std::ofstream(m_dir + "/Plain") << "keep"; }
  EXPECT_EQ(SetNamedEventIfExists("Plain"), winerr::kFileNotFound);
  // Create will not take over a file that is not a FIFO, and reports kAlreadyExists.
  EXPECT_EQ(NamedEvent::Create("Plain"), nullptr);
  EXPECT_EQ(platform::GetLastError(), winerr::kAlreadyExists);
  std::string content;
  ASSERT_EQ(platform::ReadWholeFile(m_dir + "/Plain", &content), 0u);
  EXPECT_EQ(content, "keep");

  // Names that are empty, only the prefix, hold a slash or a parent reference, or carry an
  // embedded zero are refused by both calls. The length-taking string constructor keeps the zero,
  // where a plain literal would end at it.
  for (const std::string& bad : {std::string(""), std::string("Global\\"), std::string("a/b"),
                                 std::string("Global\\../etc"), std::string(".."), std::string("a\0b", 3)}) {
    EXPECT_EQ(NamedEvent::Create(bad), nullptr) << bad;
    EXPECT_EQ(platform::GetLastError(), platform::kInvalidEventName) << bad;
    EXPECT_EQ(SetNamedEventIfExists(bad), platform::kInvalidEventName) << bad;
  }
}
