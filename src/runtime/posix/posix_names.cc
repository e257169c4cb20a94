#include "runtime/posix/posix_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"

namespace runtime::names {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// UPPER of one code page 866 byte.
char fold(char c) {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b)
      t[static_cast<size_t>(b)] = upper866(std::string(1, static_cast<char>(b)))[0];
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

std::string folded(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = fold(c);
  return o;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool has_standin(std::string_view s) { return s.find(kStandIn) != std::string_view::npos; }

// A name without its extension ("clients.dbf" -> "clients").
std::string base_name(const std::string& s) {
  const size_t dot = s.rfind('.');
  return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

// A host name the program was given, or one with the same base name: the
// program adds and changes extensions (日本 given, 日本.dbf opened; the
// memo file of clients.dbf is clients.dbt, not CLIENTS.DBT beside it).
bool is_given(const KnownNames& known, const std::string& host) {
  const std::string base = base_name(host);
  for (const auto& k : known)
    if (k.second == host || base_name(k.second) == base) return true;
  return false;
}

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

// A name the user gave may be what `comp` reads as: one with the same base
// name.
bool maybe_given(const KnownNames& known, const std::string& comp) {
  const std::string base = folded(base_name(comp));
  for (const auto& k : known)
    if (base_name(k.first) == base) return true;
  return false;
}

// In a directory we may enter but not list (a home directory of mode 711):
// the name the user gave with the extension the program added, in either
// case.
std::string given_in_unlisted(const std::string& dir, const std::string& comp,
                              const KnownNames& known) {
  const std::string base = base_name(comp);
  const std::string ext = comp.substr(base.size());
  struct stat st;
  for (const auto& k : known) {
    if (base_name(k.first) != folded(base)) continue;
    for (const std::string& e : {lower866(ext), folded(ext)}) {
      const std::string name = base_name(k.second) + to_host(e);
      if (::lstat(join(dir, name).c_str(), &st) == 0) return name;
    }
  }
  return "";
}

// The entry of `dir` that `comp` (code page 866) names, "" for none: the
// host name the user gave that reads so, the same bytes in UTF-8, else the
// first entry in byte order that reads the same.
std::string match_in_dir(const std::string& dir, const std::string& comp, const KnownNames* known) {
  struct stat st;
  if (known) {
    auto it = known->find(folded(comp));
    if (it != known->end() && ::lstat(join(dir, it->second).c_str(), &st) == 0) return it->second;
  }
  const std::string exact = to_host(comp);
  const bool given = known && maybe_given(*known, comp);
  if (!has_standin(comp) && !given && ::lstat(join(dir, exact).c_str(), &st) == 0) return exact;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return given ? given_in_unlisted(dir, comp, *known) : "";
  std::string best;
  int best_rank = -1;  // a given name, then the exact bytes, then byte order
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!same_name(from_host(n, true), comp)) continue;
    const int rank = (given && is_given(*known, n) ? 2 : 0) + (n == exact ? 1 : 0);
    if (rank > best_rank || (rank == best_rank && n < best)) {
      best = n;
      best_rank = rank;
    }
  }
  ::closedir(d);
  // DOS ignores trailing dots: "CLIENTS." names CLIENTS.
  if (best.empty() && comp.size() > 1 && comp.back() == '.' && comp != "..") {
    std::string t = comp;
    while (t.size() > 1 && t.back() == '.') t.pop_back();
    return match_in_dir(dir, t, known);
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

std::string from_host(std::string_view host, bool component) {
  std::string out;
  out.reserve(host.size());
  size_t i = 0;
  while (i < host.size()) {
    char32_t u = 0;
    const int n = utf8::decode(host, i, u);
    if (n <= 0) {  // not UTF-8: one byte stands for nothing we can show
      out += kStandIn;
      ++i;
      continue;
    }
    i += static_cast<size_t>(n);
    const int b = cp866().from_unicode(u);
    const bool dos_syntax = u == '\\' || u == '*' || u == '?';
    out += b < 0 || (component && dos_syntax) ? kStandIn : static_cast<char>(b);
  }
  return out;
}

std::string to_host(std::string_view cp866_text) {
  std::string out;
  out.reserve(cp866_text.size());
  for (char c : cp866_text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      utf8::append(out, cp866().to_unicode(b));
  }
  return out;
}

void remember(KnownNames& known, std::string_view host, std::string_view separators) {
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = separators.empty() ? std::string_view::npos : host.find_first_of(separators, i);
    if (j == std::string_view::npos) j = host.size();
    const std::string_view comp = host.substr(i, j - i);
    if (!comp.empty() && comp != "." && comp != "..")
      known[folded(from_host(comp, true))] = std::string(comp);
    i = j + 1;
  }
}

Resolved resolve(const std::string& dosname, const std::string& cwd, const KnownNames* known) {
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
      std::string m = match_in_dir(cur, c, known);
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
  // A name in a directory we may not search is there for all we know: the
  // open then says "access denied", not "not found".
  r.found = r.dir_found && !r.last.empty() && (::lstat(full.c_str(), &st) == 0 || errno == EACCES);
  if (r.found) r.host = full;
  return r;
}

std::string resolve_new_literal(const std::string& path, const std::string& cwd) {
  Resolved r = resolve_literal(path, cwd);
  if (r.found) return r.host;
  if (!r.dir_found || r.last.empty() || r.last == "." || r.last == "..") return "";
  return literal_full(path, cwd);
}

std::string resolve_new(const std::string& dosname, const std::string& cwd,
                        const KnownNames* known) {
  Resolved r = resolve(dosname, cwd, known);
  if (r.found) return r.host;
  if (!r.drive_ok || !r.dir_found || r.last.empty() || r.last == "." || r.last == "..") return "";
  const std::string& name = r.last;
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::string best, best_read;
  bool best_given = false;
  if (DIR* d = ::opendir(r.dir_host.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string read = from_host(n, true);
      size_t nd = read.rfind('.');
      if (!same_name(nd == std::string::npos ? read : read.substr(0, nd), base)) continue;
      // Of siblings that read the same, one the program was given wins.
      const bool given = known && is_given(*known, n);
      if (best.empty() || (given && !best_given) || (given == best_given && n < best)) {
        best = n;
        best_read = read;
        best_given = given;
      }
    }
    ::closedir(d);
  }
  std::string out;
  if (best.empty()) {
    out = to_host(folded(name));
  } else {
    // The sibling's own base name, the new extension in its case.
    size_t bd = best.rfind('.');
    out = bd == std::string::npos ? best : best.substr(0, bd);
    const bool has_upper = best_read != lower866(best_read);
    out += to_host(has_upper ? folded(ext) : lower866(ext));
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
    if (*p == '?' || (*p && fold(*p) == fold(*n))) {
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
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    if (j > i) out += (out.empty() ? "" : "\\") + folded(from_host(host.substr(i, j - i), true));
    i = j + 1;
  }
  return out;
}

}  // namespace runtime::names
