// The thread id kept per thread is the system's, also in another thread and a forked child.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// Asks the system directly, so this value never comes from the id kept by
// platform::CurrentThreadId.
uint32_t SystemThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

TEST(ThreadTest, IdIsTheSystemsInEachThreadAndInAForkedChild) {
  EXPECT_EQ(platform::CurrentThreadId(), SystemThreadId());
  EXPECT_EQ(platform::CurrentThreadId(), SystemThreadId()) << "the kept id, asked again";

  uint32_t other = 0, other_system = 0;
  std::thread([&] {
    other = platform::CurrentThreadId();
    other_system = SystemThreadId();
  }).join();
  EXPECT_EQ(other, other_system);
  // Another thread reports its own id, so the kept value is not shared between threads.
  EXPECT_NE(other, platform::CurrentThreadId());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child has a new thread id, so a value kept from before the fork would fail this check.
  // _exit ends the child without running the test framework's teardown.
  if (child == 0) _exit(platform::CurrentThreadId() == SystemThreadId() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read its own id";
}

}  // namespace
