// Installs the crash handler and crashes on purpose: crash_victim FOLDER null|abort|fpe|overflow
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_victim FOLDER null|abort|fpe|overflow\n");
    return 2;
  }
  std::string folder = argv[1];
  static platform::CrashLogLine log_line(folder + "/victim.log", "Kestavo Service has crashed! check the crash dump.\n");
  platform::CrashHandlerSettings settings;
  settings.dump_folder = folder;
  settings.log_hook = platform::CrashLogLine::Hook;
  settings.log_context = &log_line;
  if (platform::InstallCrashHandler(settings) != 0) return 3;
  if (std::strcmp(argv[2], "null") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(argv[2], "abort") == 0) std::abort();
  if (std::strcmp(argv[2], "fpe") == 0) return 10 / g_zero;
  if (std::strcmp(argv[2], "overflow") == 0) return Recurse(0);
  return 0;
}
