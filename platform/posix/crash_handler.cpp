#include "platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"

namespace platform {
namespace {

// Everything the handler needs is prepared at install time: inside it only
// async-signal-safe calls are made (open, write, rename, unlink, close, ...).
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackBytes = 64 * 1024;
constexpr int kMaxFrames = 64;
// Crashes within an hour of the dump kept as the previous one belong to one series.
constexpr long long kCrashSeriesSeconds = 3600;

char g_dump_path[PATH_MAX];
char g_old_path[PATH_MAX];
std::atomic<CrashLogHook> g_hook{nullptr};
std::atomic<void*> g_hook_context{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_crashing{false};
struct sigaction g_previous[kSignalCount];

// Buffered writer for the dump: no allocation, one write(2) per 4 KiB.
class DumpWriter {
 public:
  explicit DumpWriter(int fd) : m_fd(fd) {}
  ~DumpWriter() { Flush(); }

  void Text(const char* text) {
    while (*text != '\0') Char(*text++);
  }
  void Char(char c) {
    if (m_used == sizeof(m_buf)) Flush();
    m_buf[m_used++] = c;
  }
  void Decimal(long long value) {
    if (value < 0) {
      Char('-');
      Unsigned(static_cast<unsigned long long>(-(value + 1)) + 1);
    } else {
      Unsigned(static_cast<unsigned long long>(value));
    }
  }
  void Unsigned(unsigned long long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) Char(digits[--n]);
  }
  void Padded(unsigned long long value, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < width);
    while (n > 0) Char(digits[--n]);
  }
  void Hex(unsigned long long value) {
    Text("0x");
    for (int shift = 60; shift >= 0; shift -= 4) Char("0123456789abcdef"[(value >> shift) & 0xF]);
  }
  void Line(const char* key, const char* text) {
    Text(key);
    Text(": ");
    Text(text);
    Char('\n');
  }
  void Flush() {
    size_t done = 0;
    while (done < m_used) {
      ssize_t n = write(m_fd, m_buf + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    m_used = 0;
  }

 private:
  int m_fd;
  size_t m_used = 0;
  char m_buf[4096];
};

const char* SignalName(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "unknown";
  }
}

// UTC "YYYY-MM-DDTHH:MM:SSZ" from seconds since 1970 (days-to-civil, no tz files).
void WriteUtcTime(DumpWriter& out, long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  days += 719468;
  long long era = days / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.Padded(static_cast<unsigned long long>(year), 4);
  out.Char('-');
  out.Padded(static_cast<unsigned long long>(month), 2);
  out.Char('-');
  out.Padded(static_cast<unsigned long long>(day), 2);
  out.Char('T');
  out.Padded(static_cast<unsigned long long>(rest / 3600), 2);
  out.Char(':');
  out.Padded(static_cast<unsigned long long>(rest / 60 % 60), 2);
  out.Char(':');
  out.Padded(static_cast<unsigned long long>(rest % 60), 2);
  out.Char('Z');
}

void WriteRegisters(DumpWriter& out, const void* context) {
  out.Text("registers:\n");
  if (context == nullptr) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  static const char* const kNames[] = {"r8",  "r9",  "r10", "r11", "r12", "r13",    "r14",     "r15",
                                       "rdi", "rsi", "rbp", "rbx", "rdx", "rax",    "rcx",     "rsp",
                                       "rip", "eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"};
  for (int i = 0; i < NGREG && i < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])); ++i) {
    out.Text(kNames[i]);
    out.Char(' ');
    out.Hex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[i]));
    out.Char('\n');
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.Char('x');
    out.Unsigned(static_cast<unsigned long long>(i));
    out.Char(' ');
    out.Hex(uc->uc_mcontext.regs[i]);
    out.Char('\n');
  }
  out.Text("sp ");
  out.Hex(uc->uc_mcontext.sp);
  out.Text("\npc ");
  out.Hex(uc->uc_mcontext.pc);
  out.Text("\npstate ");
  out.Hex(uc->uc_mcontext.pstate);
  out.Char('\n');
#else
  (void)uc;
#endif
}

void CopyMemoryMap(DumpWriter& out, int dump_fd) {
  out.Text("maps:\n");
  out.Flush();
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(maps, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = write(dump_fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += w;
    }
  }
  close(maps);
}

void WriteDump(int fd, int signo, const siginfo_t* info, const void* context) {
  DumpWriter out(fd);
  out.Text("KestavoCrash 1\n");
  out.Text("signal: ");
  out.Decimal(signo);
  out.Char(' ');
  out.Text(SignalName(signo));
  out.Text("\ncode: ");
  out.Decimal(info != nullptr ? info->si_code : 0);
  out.Text("\naddress: ");
  out.Hex(info != nullptr ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
  out.Text("\npid: ");
  out.Decimal(getpid());
  out.Text("\nthread: ");
  out.Decimal(static_cast<long long>(syscall(SYS_gettid)));
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  out.Text("\ntime: ");
  WriteUtcTime(out, now.tv_sec);
  out.Char('\n');
  WriteRegisters(out, context);
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  out.Text("backtrace:\n");
  for (int i = 0; i < count; ++i) {
    out.Char('#');
    out.Decimal(i);
    out.Char(' ');
    out.Hex(reinterpret_cast<unsigned long long>(frames[i]));
    out.Char('\n');
  }
  CopyMemoryMap(out, fd);
  out.Text("end\n");
}

// Whether the previous dump was written less than kCrashSeriesSeconds ago (stat and
// clock_gettime are async-signal-safe).
bool OldDumpIsFromThisSeries() {
  struct stat old {};
  if (stat(g_old_path, &old) != 0) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long age = static_cast<long long>(now.tv_sec) - static_cast<long long>(old.st_mtim.tv_sec);
  return age >= 0 && age < kCrashSeriesSeconds;
}

void OnCrash(int signo, siginfo_t* info, void* context) {
  if (g_crashing.exchange(true)) {
    // Another thread is writing the dump and will end the process.
    for (;;) pause();
  }
  // Keep the previous dump; if that fails the new one simply replaces the file. In a crash
  // loop (a service restarted after each crash) the first crash's dump, the one that
  // shows how the loop began, is kept as the previous dump and only the latest replaced.
  if (access(g_dump_path, F_OK) == 0 && !OldDumpIsFromThisSeries()) {
    unlink(g_old_path);
    rename(g_dump_path, g_old_path);
  }
  int fd = open(g_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);  // an old file that could not be moved keeps its mode otherwise
    WriteDump(fd, signo, info, context);
    fsync(fd);
    close(fd);
  }
  CrashLogHook hook = g_hook.load();
  if (hook != nullptr) {
    // A hook that hangs must not keep a crashed process alive.
    struct sigaction alarm_default {};
    alarm_default.sa_handler = SIG_DFL;
    sigaction(SIGALRM, &alarm_default, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    alarm(kCrashHookSeconds);
    hook(g_hook_context.load());
    alarm(0);
  }
  // End the process by the same signal: with the default action back, the signal raised
  // here is delivered as soon as the handler returns (a fault would also recur).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signo, &default_action, nullptr);
  raise(signo);
}

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAltStackBytes);
  }
};
thread_local AltStack t_alt_stack;

bool CopyPath(char* dest, const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  std::memcpy(dest, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

uint32_t EnableCrashStackForThisThread() {
  if (t_alt_stack.memory != nullptr) return winerr::kSuccess;
  void* memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (memory == MAP_FAILED) return SetLastErrorFromErrno();
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    uint32_t code = SetLastErrorFromErrno();
    munmap(memory, kAltStackBytes);
    return code;
  }
  t_alt_stack.memory = memory;
  return winerr::kSuccess;
}

uint32_t InstallCrashHandler(const CrashHandlerSettings& settings) {
  std::string folder = settings.dump_folder.empty() ? "./" : settings.dump_folder;
  if (folder.back() != '/') folder += '/';
  if (!CopyPath(g_dump_path, folder + "KestavoCrash.dmp") || !CopyPath(g_old_path, folder + "KestavoCrash_old.dmp")) {
    SetLastError(winerr::kInvalidParameter);
    return winerr::kInvalidParameter;
  }
  g_hook_context.store(settings.log_context);
  g_hook.store(settings.log_hook);
  // backtrace() loads the unwinder on first use (dlopen, malloc): do that now, not
  // inside the handler.
  void* warm_up[2];
  (void)backtrace(warm_up, 2);
  uint32_t rc = EnableCrashStackForThisThread();
  if (rc != 0) return rc;
  if (g_installed.exchange(true)) return winerr::kSuccess;
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  // A fault inside the handler itself (an unwinder on a smashed stack, a faulting hook)
  // must end the process: with every crash signal blocked the kernel kills it at once,
  // where a nested handler would find a dump in progress and wait forever.
  sigemptyset(&action.sa_mask);
  for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      uint32_t code = SetLastErrorFromErrno();
      for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      g_installed.store(false);
      return code;
    }
  }
  return winerr::kSuccess;
}

void RemoveCrashHandler() {
  if (!g_installed.exchange(false)) return;
  g_hook.store(nullptr);
  // A handler already running on another thread may still call the hook with its
  // context, which the caller may free once this returns. That handler ends the process,
  // so wait for the end here rather than return. (The handler marks the crash before it
  // reads the hook, so one that has not marked it yet will find no hook.)
  if (g_crashing.load()) {
    for (;;) pause();
  }
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void CrashLogLine::Hook(void* context) {
  const CrashLogLine* self = static_cast<const CrashLogLine*>(context);
  if (self == nullptr) return;
  int fd = open(self->m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, self->m_line.data(), self->m_line.size());
  close(fd);
}

}  // namespace platform
