// Finding the cgroup v2 hierarchy and a process's place in it.
#include <gtest/gtest.h>

#include "driver/Cgroup.h"

namespace {

using zrkestavod::CgroupContains;
using zrkestavod::FindCgroup2Mount;
using zrkestavod::UnifiedCgroup;

TEST(Cgroup, TheCgroup2MountComesFromTheMountTable) {
  const struct {
    const char* mountinfo;
    const char* mount;
  } cases[] = {
      // A hybrid host: v1 controllers at /sys/fs/cgroup, v2 beside them.
      {"35 24 0:30 / /sys/fs/cgroup ro,nosuid - tmpfs tmpfs ro,mode=755\n"
       "36 35 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       "/sys/fs/cgroup/unified"},
      // Optional fields before the separator, an escaped space in the path.
      {"30 23 0:26 / /sys/fs/cgroup rw shared:4 master:1 - cgroup2 cgroup2 rw,nsdelegate\n", "/sys/fs/cgroup"},
      {"30 23 0:26 / /mnt/my\\040cg rw - cgroup2 none rw\n", "/mnt/my cg"},
      // A bind mount of a sub-folder is not the hierarchy's root; v1 only is none.
      {"30 23 0:26 /sub /mnt/sub rw - cgroup2 none rw\n", ""},
      {"36 35 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n", ""},
      {"garbage\n\n1 2\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FindCgroup2Mount(c.mountinfo), c.mount) << c.mountinfo;
}

TEST(Cgroup, ProcessCgroupAndContainment) {
  EXPECT_EQ(UnifiedCgroup("12:memory:/x\n0::/system.slice/ssh.service\n"), "/system.slice/ssh.service");
  EXPECT_EQ(UnifiedCgroup("12:memory:/x\n"), "");
  EXPECT_TRUE(CgroupContains("/", "/anything"));
  EXPECT_TRUE(CgroupContains("/test", "/test"));
  EXPECT_TRUE(CgroupContains("/test/", "/test/child"));
  EXPECT_FALSE(CgroupContains("/test", "/test2"));
  EXPECT_FALSE(CgroupContains("/test", ""));
}

}  // namespace
