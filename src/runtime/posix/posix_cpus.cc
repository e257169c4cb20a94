#include "runtime/posix/posix_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace runtime::posix {

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

bool has_token(const std::string& list, const std::string& tok) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    if (list.compare(from, comma - from, tok) == 0) return true;
    from = comma + 1;
  }
  return false;
}

// mountinfo writes blanks and backslashes in paths as octal escapes.
std::string unescape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        o += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    o += s[i];
  }
  return o;
}

struct Mount {
  std::string root, point;  // the cgroup path the mount shows, where it is mounted
};

// The cgroup2 mount (v2) or the v1 mount of the cpu controller.
bool find_mount(const std::string& mountinfo, bool v2, Mount& m) {
  std::istringstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = words(line);
    auto dash = std::find(w.begin(), w.end(), "-");
    if (dash == w.end() || w.size() < 5 || w.end() - dash < 3) continue;
    const std::string& type = *(dash + 1);
    const std::string& opts = dash + 3 < w.end() ? *(dash + 3) : std::string();
    if (v2 ? type != "cgroup2" : (type != "cgroup" || !has_token(opts, "cpu"))) continue;
    m.root = unescape(w[3]);
    m.point = unescape(w[4]);
    return true;
  }
  return false;
}

int64_t number(const std::string& text, bool& ok) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  ok = end != text.c_str();
  return v;
}

// Whole processors of a quota over a period, rounded up; 0 for none.
int processors(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  const int64_t n = (quota + period - 1) / period;
  return static_cast<int>(std::min<int64_t>(n, 1 << 20));
}

// The quota set in one cgroup folder; 0 for none.
int folder_limit(const std::string& dir, bool v2) {
  bool ok1 = false, ok2 = false;
  if (v2) {
    const std::vector<std::string> w = words(read_text(dir + "/cpu.max"));
    if (w.size() < 2 || w[0] == "max") return 0;
    const int64_t q = number(w[0], ok1), p = number(w[1], ok2);
    return ok1 && ok2 ? processors(q, p) : 0;
  }
  const int64_t q = number(read_text(dir + "/cpu.cfs_quota_us"), ok1);
  const int64_t p = number(read_text(dir + "/cpu.cfs_period_us"), ok2);
  return ok1 && ok2 ? processors(q, p) : 0;
}

}  // namespace

int cgroup_cpu_limit(const std::string& root) {
  const std::string cgroup = read_text(root + "/proc/self/cgroup");
  const std::string mountinfo = read_text(root + "/proc/self/mountinfo");
  int best = 0;
  std::istringstream in(cgroup);
  for (std::string line; std::getline(in, line);) {
    // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1).
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string ctrl = line.substr(a + 1, b - a - 1);
    const bool v2 = line.compare(0, a, "0") == 0 && ctrl.empty();
    if (!v2 && !has_token(ctrl, "cpu")) continue;
    Mount m;
    if (!find_mount(mountinfo, v2, m)) continue;
    std::string path = line.substr(b + 1);
    // A mount of a subtree (a container's) shows paths below its own root.
    if (m.root != "/" && path.compare(0, m.root.size(), m.root) == 0)
      path = path.substr(m.root.size());
    // The group and every group above it up to the mount: the least wins.
    for (;;) {
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      const std::string dir = root + m.point + (path == "/" ? "" : path);
      const int n = folder_limit(dir, v2);
      if (n > 0 && (best == 0 || n < best)) best = n;
      if (path.empty() || path == "/") break;
      const size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return best;
}

int usable_cpus() {
  int n = 0;
  // The mask of a machine with more processors than cpu_set_t holds needs
  // a larger set.
  for (int size = CPU_SETSIZE; size <= (1 << 16) && n == 0; size *= 4) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(size));
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(static_cast<size_t>(size));
    if (sched_getaffinity(0, bytes, set) == 0) n = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
  }
  if (n <= 0) n = 1;
  const int q = cgroup_cpu_limit();
  if (q > 0) n = std::min(n, q);
  return std::max(1, n);
}

}  // namespace runtime::posix
