/*
 * Starts a program as a child process with a merged environment and an optional output file, and
 * wraps its pid in an object that can signal it, wait for its exit and reap it. StartChildProcess
 * builds every argument and environment string before fork, so the child only resets its signal
 * mask, duplicates descriptors and calls execve. PosixChildProcess keeps the live pid until Wait
 * reaps it, then keeps the ended pid and exit code. Its destructor kills and reaps a child that
 * was never reaped.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"
#include "platform/thread.h"

extern char** environ;

namespace platform {
namespace {

constexpr uint32_t kPollStepMs = 10;

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : m_pid(pid) {}
  // Killing and reaping here leaves no zombie behind when the owner drops an unfinished child.
  ~PosixChildProcess() override {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      int status = 0;
      while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // After Wait reaps the child m_pid is -1, so the old pid comes from m_endedPid.
  int Pid() const override { return m_pid > 0 ? m_pid : m_endedPid; }

  uint32_t SendStop(StopSignal which) override {
    if (m_pid <= 0) return winerr::kInvalidHandle;
    int signo = which == kStopInterrupt ? SIGINT : which == kStopHangUp ? SIGHUP : SIGTERM;
    if (kill(m_pid, signo) != 0) return SetLastErrorFromErrno();
    return 0;
  }

  // Polls with WNOHANG every 10 ms instead of blocking, so the timeout is kept; once reaped, later
  // calls return true at once with the saved exit code.
  bool Wait(uint32_t timeout_ms, int* exit_code) override {
    for (uint64_t start = TickCountMs();;) {
      if (m_pid <= 0) break;
      int status = 0;
      pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid) {
        // A normal exit gives its status and a signal death the negated signal number, so a child
        // killed by SIGKILL (9) gives -9.
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        m_endedPid = m_pid;
        m_pid = -1;
        break;
      }
      // r is 0 while the child still runs; any error but EINTR, such as ECHILD, ends the wait as a
      // failure.
      if (r < 0 && errno != EINTR) return false;
      if (timeout_ms != kInfiniteWait && TickCountMs() - start >= timeout_ms) return false;
      SleepMs(kPollStepMs);
    }
    if (exit_code != nullptr) *exit_code = m_exit;
    return true;
  }

 private:
  static constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;
  pid_t m_pid;
  pid_t m_endedPid = -1;
  int m_exit = 0;
};

}  // namespace

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& extra_env,
                                                const std::string& output_path) {
  if (argv.empty()) {
    SetLastError(winerr::kInvalidParameter);
    return nullptr;
  }
  // Checking before fork reports a missing or non-executable program to the caller instead of as a
  // child exiting with 127.
  if (access(argv[0].c_str(), X_OK) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const std::string& x : extra_env) {
      size_t eq = x.find('=');
      // Names are compared up to and including '=': "PATH=/bin" replaces "PATH=/usr/bin" but not
      // "PATHX=1". Extra entries without '=' are still appended but replace nothing.
      if (eq != std::string::npos && entry.compare(0, eq + 1, x, 0, eq + 1) == 0) overridden = true;
    }
    if (!overridden) env_text.push_back(std::move(entry));
  }
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env_ptrs;
  for (std::string& e : env_text) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  // A copy is taken so that data() gives the writable char pointers execve expects.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);

  UniqueFd out;
  if (!output_path.empty()) {
    // O_CLOEXEC closes the parent's copy in the new program, while the dup2 copies on 0, 1 and 2
    // lose that flag and stay open.
    out.Reset(open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!out) {
      SetLastErrorFromErrno();
      return nullptr;
    }
  }
  UniqueFd in(open("/dev/null", O_RDONLY | O_CLOEXEC));
  pid_t pid = fork();
  if (pid == 0) {
    // Signals the parent blocks (a stop-signal listener does) must reach the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in) dup2(in.Get(), STDIN_FILENO);
    if (out) {
      dup2(out.Get(), STDOUT_FILENO);
      dup2(out.Get(), STDERR_FILENO);
    }
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  // errno is saved before the descriptor resets below can change it.
  const int fork_errno = errno;
  in.Reset();
  out.Reset();
  if (pid < 0) {
    SetLastError(ErrnoToWin32(fork_errno));
    return nullptr;
  }
  return std::make_unique<PosixChildProcess>(pid);
}

}  // namespace platform
