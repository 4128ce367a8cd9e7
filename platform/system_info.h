// Facts about the running system for the troubleshooting report: the kernel's identity
// and the process's virtual address space. (Files such as /proc/meminfo and
// /etc/os-release are plain text that callers read themselves.)
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct KernelIdentity {
  std::string sysname;  // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
  std::string machine;  // "x86_64"
};

// The kernel's identity (uname); 0 or a Windows code, `out` unchanged on failure.
[[nodiscard]] uint32_t GetKernelIdentity(KernelIdentity* out);

// The process's virtual address space in bytes: its size (the address-space limit when
// one is set, else what the architecture gives a user process) and the part not yet
// mapped. 0 or a Windows code, outputs unchanged on failure.
[[nodiscard]] uint32_t GetProcessAddressSpace(uint64_t* total, uint64_t* available);

}  // namespace platform
