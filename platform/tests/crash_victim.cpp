// Installs the crash handler and crashes on purpose:
//   crash_victim FOLDER null|abort|fpe|overflow|abort-faulting-hook
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_victim FOLDER null|abort|fpe|overflow|abort-faulting-hook\n");
    return 2;
  }
  std::string folder = argv[1];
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
