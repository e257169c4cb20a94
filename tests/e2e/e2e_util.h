// Helpers the end-to-end tests share: a temporary directory with fixtures
// copied in, and running a peer tool or korvutil (support/command.h).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/command.h"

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

using command::run;

}  // namespace e2e
