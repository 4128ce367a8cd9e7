// Where the cgroup v2 hierarchy is mounted: not always /sys/fs/cgroup (hybrid systems put
// it at /sys/fs/cgroup/unified), so it is read from the mount table.
#pragma once

#include <string>
#include <string_view>

namespace zrkestavod {

// The mount point of the first cgroup2 mount of its hierarchy's root in the text of
// /proc/self/mountinfo, with octal escapes (\040) undone; empty when there is none.
[[nodiscard]] std::string FindCgroup2Mount(std::string_view mountinfo);

}  // namespace zrkestavod
