// Installs the crash handler and crashes on purpose:
//   crash_victim FOLDER null|abort|fpe|overflow|abort-faulting-hook|remove-during-hook
// "remove-during-hook": another thread crashes; while its (slow) log hook runs, the main
// thread removes the handler and then wipes the hook's context, as a caller that frees it.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/crash_handler.h"

namespace {

volatile int g_zero = 0;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  // The test never lets this end; the condition only keeps the compiler from folding it.
  return g_zero == 0 ? Recurse(depth + 1) + pad[0] : depth;
}

// A log hook that faults, as a crash inside the handler would.
void FaultingHook(void*) { *static_cast<volatile int*>(nullptr) = 1; }

struct SlowHookContext {
  int started_fd;     // written to once the hook runs
  char text[64];      // what the hook writes, read only after its pause
  char path[4096];
};

void SlowHook(void* context) {
  auto* c = static_cast<SlowHookContext*>(context);
  (void)!write(c->started_fd, "s", 1);
  timespec pause{1, 0};
  nanosleep(&pause, nullptr);
  int fd = open(c->path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)!write(fd, c->text, strlen(c->text));
  close(fd);
}

int RemoveDuringHook(const std::string& folder) {
  static SlowHookContext context;
  int started[2];
  if (pipe(started) != 0) return 4;
  context.started_fd = started[1];
  std::snprintf(context.text, sizeof(context.text), "context intact");
  std::snprintf(context.path, sizeof(context.path), "%s/hook.out", folder.c_str());
  platform::CrashHandlerSettings settings;
  settings.dump_folder = folder;
  settings.log_hook = SlowHook;
  settings.log_context = &context;
  if (platform::InstallCrashHandler(settings) != 0) return 3;
  std::thread([] { *static_cast<volatile int*>(nullptr) = 1; }).detach();
  char byte = 0;
  if (read(started[0], &byte, 1) != 1) return 5;
  platform::RemoveCrashHandler();
  // Only reached when Remove returned while the hook still ran: free the context.
  std::memset(context.text, 'X', sizeof(context.text) - 1);
  int fd = open((folder + "/remove.returned").c_str(), O_WRONLY | O_CREAT, 0600);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_victim FOLDER null|abort|fpe|overflow|abort-faulting-hook\n");
    return 2;
  }
  std::string folder = argv[1];
  if (std::strcmp(argv[2], "remove-during-hook") == 0) return RemoveDuringHook(folder);
  static platform::CrashLogLine log_line(folder + "/victim.log", "Kestavo Service has crashed! check the crash dump.\n");
  platform::CrashHandlerSettings settings;
  settings.dump_folder = folder;
  settings.log_hook = platform::CrashLogLine::Hook;
  settings.log_context = &log_line;
  if (std::strcmp(argv[2], "abort-faulting-hook") == 0) settings.log_hook = FaultingHook;
  if (platform::InstallCrashHandler(settings) != 0) return 3;
  if (std::strcmp(argv[2], "null") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strncmp(argv[2], "abort", 5) == 0) std::abort();
  if (std::strcmp(argv[2], "fpe") == 0) return 10 / g_zero;
  if (std::strcmp(argv[2], "overflow") == 0) return Recurse(0);
  return 0;
}
