// The file systems zrkestavod needs that a host may lack: a bpffs for its pins, and a
// cgroup v2 hierarchy on a host that mounts only cgroup v1.
#pragma once

#include <string>

namespace zrkestavod {

// The folder where the pins are kept unless told otherwise.
inline constexpr const char* kDefaultPinDir = "/sys/fs/bpf/kestavo";

// Makes sure `pin_dir` can be made on a bpf file system: mounts one at /sys/fs/bpf when
// the folder is below it and nothing is mounted there. False with the reason.
[[nodiscard]] bool EnsureBpfFs(const std::string& pin_dir, std::string* error);

// Mounts a cgroup2 hierarchy of the daemon's own at `where` (made when missing), or finds
// the one an earlier run mounted there. False with the reason.
[[nodiscard]] bool MountPrivateCgroup2(const std::string& where, std::string* error);

}  // namespace zrkestavod
