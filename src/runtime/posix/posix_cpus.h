// The processors this process may use: those of its affinity mask (taskset,
// a container's cpuset), no more than its control group's quota allows
// (cpu.max, or cpu.cfs_quota_us of the older hierarchy). Every pass that
// spreads work over threads sizes itself by this, through Env::cpus().
#pragma once

#include <string>

namespace runtime::posix {

// At least 1.
int usable_cpus();

// The quota of the control group the process is in, as whole processors
// (rounded up); 0 when no quota is set. Files are read under `root` (""
// for the host's own: /proc/self/cgroup, /proc/self/mountinfo and the
// cgroup folders), so that a test can lay out a tree of its own.
int cgroup_cpu_limit(const std::string& root = "");

}  // namespace runtime::posix
