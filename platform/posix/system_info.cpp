#include "platform/system_info.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <sstream>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {
namespace {

// User address space of a 64-bit process with 4-level page tables (x86-64 and the
// usual arm64 kernels: 128 TiB and 256 TiB), and of a 32-bit process on a 3/1 split.
uint64_t ArchitectureAddressSpace(const std::string& machine) {
  if (sizeof(void*) == 4) return 3ull << 30;
  if (machine == "aarch64" || machine == "arm64") return 1ull << 48;
  return 1ull << 47;
}

// VmSize of /proc/self/status, in bytes; false when it cannot be read.
bool MappedBytes(uint64_t* out) {
  std::string status;
  if (ReadWholeFile("/proc/self/status", &status) != 0) return false;
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("VmSize:", 0) != 0) continue;
    std::istringstream fields(line.substr(7));
    uint64_t kib = 0;
    if (!(fields >> kib)) return false;
    *out = kib * 1024;
    return true;
  }
  return false;
}

}  // namespace

uint32_t GetKernelIdentity(KernelIdentity* out) {
  utsname u{};
  if (uname(&u) != 0) return SetLastErrorFromErrno();
  out->sysname = u.sysname;
  out->release = u.release;
  out->version = u.version;
  out->machine = u.machine;
  return winerr::kSuccess;
}

uint32_t GetProcessAddressSpace(uint64_t* total, uint64_t* available) {
  utsname u{};
  if (uname(&u) != 0) return SetLastErrorFromErrno();
  uint64_t size = ArchitectureAddressSpace(u.machine);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < size) {
    size = limit.rlim_cur;
  }
  uint64_t mapped = 0;
  if (!MappedBytes(&mapped)) {
    SetLastError(winerr::kNotSupported);
    return winerr::kNotSupported;
  }
  *total = size;
  *available = mapped < size ? size - mapped : 0;
  return winerr::kSuccess;
}

}  // namespace platform
