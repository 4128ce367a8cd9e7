// Where the cgroup v2 hierarchy is mounted: not always /sys/fs/cgroup (hybrid systems put
// it at /sys/fs/cgroup/unified), so it is read from the mount table.
#pragma once

#include <string>
#include <string_view>

namespace zrkestavod {

// The mount point of the first cgroup2 mount of its hierarchy's root in the text of
// /proc/self/mountinfo, with octal escapes (\040) undone; empty when there is none.
[[nodiscard]] std::string FindCgroup2Mount(std::string_view mountinfo);

// The cgroup v2 path (relative to the hierarchy's root, "/a/b") in the text of
// /proc/PID/cgroup; empty when the process has none.
[[nodiscard]] std::string UnifiedCgroup(std::string_view proc_cgroup);

// True when `path` is `folder` or below it (both relative to the hierarchy's root).
[[nodiscard]] bool CgroupContains(std::string_view folder, std::string_view path);

}  // namespace zrkestavod
