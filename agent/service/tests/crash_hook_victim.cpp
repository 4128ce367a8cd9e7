// Installs the agent's crash hook as the service body does and then crashes:
// crash_hook_victim null|abort|fpe|removed|overflow-main ("removed": the hook is removed
// again first; "overflow-main": the hook is made on the main thread and installed on
// another, as the service object and its body do, and the main thread's stack overflows).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "agent/service/CrashHook.h"

namespace {
volatile int g_zero = 0;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(depth);
  return g_zero == 0 ? Recurse(depth + 1) + pad[0] : depth;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crash_hook_victim null|abort|fpe|removed\n");
    return 2;
  }
  CCrashHook hook;
  const char* how = argv[1];
  if (std::strcmp(how, "overflow-main") == 0) {
    uint32_t rc = 1;
    std::thread([&] { rc = hook.Install(); }).join();
    if (rc != 0) return 3;
    return Recurse(0);
  }
  if (hook.Install() != 0) return 3;
  if (std::strcmp(how, "removed") == 0) {
    hook.Remove();
    std::abort();
  }
  if (std::strcmp(how, "null") == 0) *static_cast<volatile int*>(nullptr) = 1;
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "fpe") == 0) return 10 / g_zero;
  return 0;
}
