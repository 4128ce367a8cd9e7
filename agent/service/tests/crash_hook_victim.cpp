// Installs the agent's crash hook as the service body does and then crashes:
// crash_hook_victim null|abort|fpe|removed ("removed": the hook is removed again first).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/service/CrashHook.h"

namespace {
volatile int g_zero = 0;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_hook_victim null|abort|fpe|removed\n");
    return 2;
  }
  CCrashHook hook;
  if (hook.Install() != 0) return 3;
  const char* how = argv[1];
  if (std::strcmp(how, "removed") == 0) {
    hook.Remove();
    std::abort();
  }
  if (std::strcmp(how, "null") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "fpe") == 0) return 10 / g_zero;
  return 0;
}
