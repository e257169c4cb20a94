// The processors a pass may use: the affinity mask, then a control group's
// quota, in either cgroup hierarchy, on a group or on one above it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/base/env.h"
#include "runtime/posix/posix_cpus.h"
#include "support/test_files.h"

using namespace runtime;
using namespace tabletest;

namespace {

// Checks the processor count from two sides. A forked child narrows its own affinity mask and
// compares the counts it then gets, while the quota test gives cgroup_cpu_limit invented proc and
// sys trees under a temporary root, so the machine's real control groups play no part. The
// expected limit is quota divided by period, rounded up, and 0 where no quota applies.
TEST(Cpus, TheAffinityMaskBoundsThemInEveryEnv) {
  const int all = make_posix_env()->cpus();
  EXPECT_GE(all, 1);
  // As under taskset -c 0: the child's own mask, one processor.
  pid_t pid = fork();
  // The mask is set in a child so that the test process keeps its own, and _exit leaves without
  // running the parent's exit handlers.
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Status 3 tells a mask that could not be set from a wrong count, which gives 1.
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(3);
    _exit(make_posix_env()->cpus() == 1 && posix::usable_cpus() == 1 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

// A tree of /proc/self and cgroup folders laid out under a temporary root.
struct CgroupTree {
  TempDir root;
  void file(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(root / rel).parent_path());
    write_file(root / rel, text);
  }
};

TEST(Cpus, TheQuotaOfTheGroupOrOfAGroupAboveIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int want;
  };
  // In a mountinfo line the fourth field is the mounted root within the hierarchy and the fifth
  // the mount point; the file system type follows the lone dash.
  const std::string v2_mount =
      "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "22 21 0:20 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
      "37 22 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
      "38 22 0:34 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
  // Worked through: 250000 / 100000 is 2.5 and gives 3; a group allowed 8 under a parent allowed 2
  // gives 2. In the container case the group path "/" leads to the mount point itself.
  const Case cases[] = {
      {"v2, no quota",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
       0},
      {"v2, two and a half processors: three",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/cpu.max", "250000 100000\n"}},
       3},
      {"v2, the parent's smaller quota",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/a/b/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/a/cpu.max", "200000 100000\n"}},
       2},
      {"v2, a container's mount of its own subtree",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 25 0:26 /kube/pod1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       1},
      {"v1, cfs quota",
       {{"proc/self/cgroup", "4:memory:/x\n3:cpu,cpuacct:/job\n0::/\n"},
        {"proc/self/mountinfo", v1_mount},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, no quota (-1)",
       {{"proc/self/cgroup", "3:cpu,cpuacct:/job\n"},
        {"proc/self/mountinfo", v1_mount},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
      {"nothing readable", {}, 0},
      {"garbage", {{"proc/self/cgroup", "::::\n0::\n"}, {"proc/self/mountinfo", "x - y\n"}}, 0},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, so files of an earlier one cannot supply a quota.
    CgroupTree t;
    for (const auto& [rel, text] : c.files) t.file(rel, text);
    EXPECT_EQ(posix::cgroup_cpu_limit(t.root.path), c.want) << c.what;
  }
}

}  // namespace
