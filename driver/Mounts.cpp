/*
 * Tells file systems apart by the statfs type of a path. EnsureBpfFs checks the pin folder's
 * parent and mounts a bpffs only at the fixed mount point. MountPrivateCgroup2 mounts cgroup2 at a
 * given folder unless one is already there, so repeated runs succeed.
 */
#include "driver/Mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

namespace zrkestavod {

namespace {
constexpr long kBpfFsMagic = 0xcafe4a11;
constexpr long kCgroup2Magic = 0x63677270;
constexpr const char* kBpfFsMount = "/sys/fs/bpf";

bool IsOn(const std::string& path, long magic) {
  struct statfs fs{};
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == magic;
}

// For example, "/sys/fs/bpf/kestavo" gives "/sys/fs/bpf", "/x" gives "/", and "x" gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

bool EnsureBpfFs(const std::string& pin_dir, std::string* error) {
  const std::string parent = Parent(pin_dir);
  // The parent is checked because the pin folder itself may not exist yet.
  if (IsOn(parent, kBpfFsMagic)) return true;
  const std::string below = std::string(kBpfFsMount) + "/";
  // A prefix test with a trailing slash, so only paths strictly below the mount point lead to a
  // mount.
  if (pin_dir.rfind(below, 0) == 0 && !IsOn(kBpfFsMount, kBpfFsMagic)) {
    if (mount("bpf", kBpfFsMount, "bpf", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0700") != 0) {
      *error = std::string("no bpf file system is mounted at ") + kBpfFsMount + " and mounting one failed: " +
               std::strerror(errno);
      return false;
    }
    // After mounting, the parent can still be off the bpffs (a deeper folder), and then the error
    // below is returned.
    if (IsOn(parent, kBpfFsMagic)) return true;
  }
  *error = "the pin folder " + pin_dir + " is not on a bpf file system (mount -t bpf bpf " + parent + ")";
  return false;
}

bool MountPrivateCgroup2(const std::string& where, std::string* error) {
  if (IsOn(where, kCgroup2Magic)) return true;
  // An existing folder is accepted, because mount needs only a mount point.
  if (mkdir(where.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make " + where + ": " + std::strerror(errno);
    return false;
  }
  if (mount("cgroup2", where.c_str(), "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    *error = "only cgroup v1 is mounted, and mounting a cgroup v2 hierarchy at " + where + " failed: " +
             std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace zrkestavod
