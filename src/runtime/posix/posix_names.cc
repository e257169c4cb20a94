#include "runtime/posix/posix_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "runtime/ascii.h"

namespace runtime::names {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string parent(const std::string& p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos || s == 0) return "/";
  return p.substr(0, s);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` that `comp` names, "" for none.
std::string match_in_dir(const std::string& dir, const std::string& comp) {
  struct stat st;
  if (::lstat(join(dir, comp).c_str(), &st) == 0) return comp;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (ascii::iequal(n, comp) && (best.empty() || n < best)) best = n;
  }
  ::closedir(d);
  // DOS ignores trailing dots: "CLIENTS." names CLIENTS.
  if (best.empty() && comp.size() > 1 && comp.back() == '.' && comp != "..") {
    std::string t = comp;
    while (t.size() > 1 && t.back() == '.') t.pop_back();
    return match_in_dir(dir, t);
  }
  return best;
}

struct Parsed {
  bool drive_ok = true;
  bool absolute = false;
  std::vector<std::string> comps;
};

Parsed parse(const std::string& dosname) {
  Parsed p;
  std::string s = dosname;
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    if (ascii::to_upper(s[0]) != 'C') p.drive_ok = false;
    s = s.substr(2);
  }
  p.absolute = !s.empty() && is_sep(s[0]);
  std::string cur;
  for (char c : s) {
    if (is_sep(c)) {
      if (!cur.empty()) p.comps.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) p.comps.push_back(cur);
  return p;
}

}  // namespace

Resolved resolve(const std::string& dosname, const std::string& cwd) {
  Resolved r;
  Parsed p = parse(dosname);
  if (!p.drive_ok) {
    r.drive_ok = false;
    return r;
  }
  if (dosname.empty()) return r;
  std::string cur = p.absolute ? "/" : (cwd.empty() ? "/" : cwd);
  if (!is_dir(cur)) return r;
  for (size_t i = 0; i < p.comps.size(); ++i) {
    const std::string& c = p.comps[i];
    bool last = i + 1 == p.comps.size();
    if (c == ".") {
      if (!last) continue;
    } else if (c == "..") {
      cur = parent(cur);
      if (!last) continue;
    } else {
      std::string m = match_in_dir(cur, c);
      if (m.empty()) {
        if (last) {
          r.dir_found = true;
          r.dir_host = cur;
          r.last = c;
        }
        return r;
      }
      std::string next = join(cur, m);
      if (!last) {
        if (!is_dir(next)) return r;
        cur = next;
        continue;
      }
      r.dir_found = true;
      r.dir_host = cur;
      r.last = c;
      r.found = true;
      r.host = next;
      return r;
    }
    // "." or ".." as the last component: the directory itself.
    r.dir_found = true;
    r.dir_host = parent(cur);
    r.found = true;
    r.host = cur;
    r.last = c;
    return r;
  }
  // No components: the start directory itself.
  r.dir_found = true;
  r.found = true;
  r.host = cur;
  r.dir_host = parent(cur);
  return r;
}

namespace {
std::string literal_full(const std::string& path, const std::string& cwd) {
  return path[0] == '/' ? path : join(cwd, path);
}
}  // namespace

Resolved resolve_literal(const std::string& path, const std::string& cwd) {
  Resolved r;
  if (path.empty()) return r;
  const std::string full = literal_full(path, cwd);
  const size_t slash = full.rfind('/');
  r.last = slash == std::string::npos ? full : full.substr(slash + 1);
  r.dir_host = slash == 0 ? "/" : full.substr(0, slash);
  r.dir_found = is_dir(r.dir_host);
  struct stat st;
  r.found = r.dir_found && !r.last.empty() && ::lstat(full.c_str(), &st) == 0;
  if (r.found) r.host = full;
  return r;
}

std::string resolve_new_literal(const std::string& path, const std::string& cwd) {
  Resolved r = resolve_literal(path, cwd);
  if (r.found) return r.host;
  if (!r.dir_found || r.last.empty() || r.last == "." || r.last == "..") return "";
  return literal_full(path, cwd);
}

std::string resolve_new(const std::string& dosname, const std::string& cwd) {
  Resolved r = resolve(dosname, cwd);
  if (r.found) return r.host;
  if (!r.drive_ok || !r.dir_found || r.last.empty() || r.last == "." || r.last == "..") return "";
  const std::string& name = r.last;
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string best;
  if (DIR* d = ::opendir(r.dir_host.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      size_t nd = n.rfind('.');
      std::string nb = nd == std::string::npos ? n : n.substr(0, nd);
      if (ascii::iequal(nb, base) && (best.empty() || n < best)) best = n;
    }
    ::closedir(d);
  }
  std::string out;
  if (best.empty()) {
    out = ascii::upper(name);
  } else {
    size_t bd = best.rfind('.');
    std::string bb = bd == std::string::npos ? best : best.substr(0, bd);
    bool has_upper = false;
    for (char c : best) has_upper |= (c >= 'A' && c <= 'Z');
    out = bb;
    for (char c : ext) out += has_upper ? ascii::to_upper(c) : ascii::to_lower(c);
  }
  return join(r.dir_host, out);
}

void split_last(const std::string& name, std::string& dir, std::string& last) {
  size_t p = name.find_last_of("\\/:");
  if (p == std::string::npos) {
    dir.clear();
    last = name;
  } else {
    dir = name.substr(0, p + 1);
    last = name.substr(p + 1);
  }
}

namespace {
bool glob(const char* p, const char* n) {
  // Iterative glob with one backtrack point: linear in practice.
  const char* star = nullptr;
  const char* mark = nullptr;
  while (*n) {
    if (*p == '?' || (*p && ascii::to_upper(*p) == ascii::to_upper(*n))) {
      ++p;
      ++n;
    } else if (*p == '*') {
      star = p++;
      mark = n;
    } else if (star) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}
}  // namespace

bool wild_match(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  if (glob(pattern.c_str(), name.c_str())) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

std::string dos_dir(const std::string& host) {
  std::string out;
  for (char c : host) {
    if (c == '/') {
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += ascii::to_upper(c);
    }
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  if (!out.empty() && out.front() == '\\') out.erase(0, 1);
  return out;
}

}  // namespace runtime::names
