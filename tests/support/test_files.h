// Files for tests of every layer: a fresh temporary directory, fixture
// copies, small tables written byte by byte, the python peers. No part of
// the program is needed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/command.h"

namespace tabletest {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "korv-data-XXXXXX").string();
    char* p = ::mkdtemp(t.data());
    if (!p) throw std::runtime_error("mkdtemp");
    path = p;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline std::string fixture(const std::string& name) {
  return std::string(KORV_FIXTURE_DIR) + "/" + name;
}

// Copies fixture files into `dir` (writable), keeping their names.
inline void copy_fixture(const TempDir& dir, const std::string& base, const std::string& as = "") {
  for (const char* ext : {".dbf", ".dbt"}) {
    fs::path src = fixture(base + ext);
    if (!fs::exists(src)) continue;
    fs::path dst = dir / ((as.empty() ? base : as) + ext);
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
    fs::permissions(dst, fs::perms::owner_read | fs::perms::owner_write);
  }
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

struct Field {
  std::string name;
  char type;
  int len, dec;
};

// A dBASE III table built byte by byte: fields, then records given as the
// stored field texts ("*" first element of a row marks it deleted).
inline std::string make_dbf(const std::vector<Field>& fields,
                            const std::vector<std::vector<std::string>>& rows, bool memo = false,
                            bool eof_marker = true) {
  int reclen = 1;
  for (auto& f : fields) reclen += f.len;
  int hlen = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string h(32, '\0');
  h[0] = memo ? '\x83' : '\x03';
  h[1] = 124;
  h[2] = 5;
  h[3] = 17;
  uint32_t n = static_cast<uint32_t>(rows.size());
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(hlen & 0xFF);
  h[9] = static_cast<char>(hlen >> 8);
  h[10] = static_cast<char>(reclen & 0xFF);
  h[11] = static_cast<char>(reclen >> 8);
  for (auto& f : fields) {
    std::string d(32, '\0');
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = f.name[i];
    d[11] = f.type;
    d[16] = static_cast<char>(f.len & 0xFF);
    d[17] = static_cast<char>(f.type == 'C' ? (f.len >> 8) : f.dec);
    h += d;
  }
  h += '\x0D';
  for (auto& r : rows) {
    size_t k = 0;
    std::string rec = " ";
    if (!r.empty() && r[0] == "*") {
      rec = "*";
      k = 1;
    }
    for (auto& f : fields) {
      std::string v = k < r.size() ? r[k++] : "";
      v.resize(static_cast<size_t>(f.len), ' ');
      rec += v;
    }
    h += rec;
  }
  if (eof_marker) h += '\x1A';
  return h;
}

// Runs /usr/bin/python3 with a script; returns stdout (exit status in *rc).
inline std::string python(const std::string& script, int* rc = nullptr) {
  TempDir t;
  write_file(t / "s.py", script);
  std::string out;
  int status = command::run("/usr/bin/python3 " + (t / "s.py"), &out);
  if (rc) *rc = status;
  return out;
}

inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace tabletest
