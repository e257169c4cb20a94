// Helpers the end-to-end tests share: a temporary directory with fixtures
// copied in, and running a peer tool or korvutil with its output kept.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace e2e {

struct Dir {
  Dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korv-e2e-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    path = tmpl;
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // A fixture, writable, under the name `as`.
  void copy(const std::string& fixture, const std::string& as) const {
    namespace fs = std::filesystem;
    fs::copy_file(std::string(KORV_FIXTURE_DIR) + "/" + fixture, *this / as);
    fs::permissions(*this / as, fs::perms::owner_write, fs::perm_options::add);
  }
  std::string path;
};

// Runs a shell command; its exit status (-1 when it did not exit), with
// standard output and error in *out.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::string text;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace e2e
