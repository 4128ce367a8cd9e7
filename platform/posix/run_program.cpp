#include "platform/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

constexpr uint32_t kServiceLogonFailed = 1069;

// The current environment with `extra` entries replacing same-named ones.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra) {
      if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (std::string& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// A program's arguments and environment, with the null-terminated pointer arrays exec
// wants; built whole before any fork, since the child may not allocate.
struct Command {
  Command(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
      : args(argv), env(MergedEnvironment(extra_env)), arg_ptrs(Pointers(args)), env_ptrs(Pointers(env)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> arg_ptrs;
  std::vector<char*> env_ptrs;
};

uint32_t InvalidParameter() {
  SetLastError(winerr::kInvalidParameter);
  return winerr::kInvalidParameter;
}

// Reads both pipes until both are closed, so a chatty child never blocks on a full pipe.
void Drain(int out_fd, int err_fd, std::string* out, std::string* err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {out, err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

uint32_t RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                    ProgramResult* result) {
  if (argv.empty() || argv[0].empty() || result == nullptr) return InvalidParameter();
  Command command(argv, extra_env);

  Pipe out_pipe;
  Pipe err_pipe;
  if (OpenPipe(&out_pipe) != 0 || OpenPipe(&err_pipe) != 0) return SetLastErrorFromErrno();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write.Get(), 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, command.args[0].c_str(), &actions, nullptr, command.arg_ptrs.data(),
                       command.env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child holds the write ends now; the reads end when it closes them.
  out_pipe.write.Reset();
  err_pipe.write.Reset();
  if (rc != 0) {
    SetLastError(ErrnoToWin32(rc));
    return GetLastError();
  }
  ProgramResult r;
  Drain(out_pipe.read.Get(), err_pipe.read.Get(), &r.output, &r.errors);
  out_pipe.read.Reset();
  err_pipe.read.Reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return SetLastErrorFromErrno();
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  *result = std::move(r);
  return winerr::kSuccess;
}

namespace {
// The user and group a detached program runs as, looked up before fork().
struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

bool LookUpAccount(const std::string& account, RunAs* run_as) {
  if (account.empty()) return true;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  run_as->switch_user = true;
  run_as->uid = pw.pw_uid;
  run_as->gid = pw.pw_gid;
  return true;
}

// The forked child: a new session, then a grandchild that becomes the program while the
// child reports its pid and ends. Only async-signal-safe calls from here on.
[[noreturn]] void RunDetachedChild(const char* path, char* const* args, char* const* env, const RunAs& run_as,
                                   int pid_fd, int err_fd) {
  setsid();
  pid_t grandchild = fork();
  if (grandchild != 0) {
    (void)!write(pid_fd, &grandchild, sizeof(grandchild));
    _exit(0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
  }
  int err = 0;
  if (run_as.switch_user && (setgroups(1, &run_as.gid) != 0 || setgid(run_as.gid) != 0 || setuid(run_as.uid) != 0)) {
    err = errno;
  }
  if (err == 0) {
    execve(path, args, env);
    err = errno;
  }
  (void)!write(err_fd, &err, sizeof(err));
  _exit(127);
}

// One read of a fixed-size value, retried when a signal interrupts it.
ssize_t ReadValue(int fd, void* value, size_t size) {
  ssize_t n;
  do {
    n = read(fd, value, size);
  } while (n < 0 && errno == EINTR);
  return n;
}
}  // namespace

uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                       const std::string& account, int* pid_out) {
  if (argv.empty() || argv[0].empty() || pid_out == nullptr) return InvalidParameter();
  // Everything the child needs is prepared here: after fork() only async-signal-safe
  // calls are allowed, since other threads may hold locks (malloc's among them).
  Command command(argv, extra_env);
  RunAs run_as;
  if (!LookUpAccount(account, &run_as)) {
    SetLastError(kServiceLogonFailed);
    return kServiceLogonFailed;
  }

  // pid_pipe carries the grandchild's pid; err_pipe its exec errno (closed on exec).
  Pipe pid_pipe;
  Pipe err_pipe;
  if (OpenPipe(&pid_pipe) != 0 || OpenPipe(&err_pipe) != 0) return SetLastErrorFromErrno();
  pid_t child = fork();
  if (child < 0) return SetLastErrorFromErrno();
  if (child == 0) {
    RunDetachedChild(command.args[0].c_str(), command.arg_ptrs.data(), command.env_ptrs.data(), run_as,
                     pid_pipe.write.Get(), err_pipe.write.Get());
  }
  pid_pipe.write.Reset();
  err_pipe.write.Reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t grandchild = -1;
  const ssize_t n = ReadValue(pid_pipe.read.Get(), &grandchild, sizeof(grandchild));
  int exec_err = 0;
  const ssize_t e = ReadValue(err_pipe.read.Get(), &exec_err, sizeof(exec_err));
  pid_pipe.read.Reset();
  err_pipe.read.Reset();
  if (n != static_cast<ssize_t>(sizeof(grandchild)) || grandchild <= 0) {
    SetLastError(winerr::kGenFailure);
    return winerr::kGenFailure;
  }
  if (e == static_cast<ssize_t>(sizeof(exec_err))) {
    uint32_t code = ErrnoToWin32(exec_err);
    SetLastError(code);
    return code;
  }
  *pid_out = grandchild;
  return winerr::kSuccess;
}

std::string FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string folders(path);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // Empty and relative entries (the current folder for a shell) are skipped: the
    // console runs as root and must not run a program planted in whatever folder it
    // was started from.
    std::string folder = folders.substr(start, end - start);
    std::string candidate = folder + "/" + name;
    struct stat st {};
    if (!folder.empty() && folder[0] == '/' && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace platform
