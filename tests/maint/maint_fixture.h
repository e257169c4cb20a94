// A table directory for the maintenance commands: fixture files copied into
// a fresh directory that is the current one, a table opened in it, and the
// globals pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "browse/browse.h"
#include "runtime/ntx/ntx.h"
#include "support/command.h"
#include "support/toolkit_fixture.h"
#include "tools/program.h"

namespace maint_test {

namespace fs = std::filesystem;

inline std::string fixture(const std::string& name) {
  return std::string(KORV_FIXTURE_DIR) + "/" + name;
}

// The peer reader of NTX files, followed by a blank.
inline std::string ntx_peer() { return std::string(KORV_NTX_PEER) + " "; }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 1024-byte dBASE or FoxBase index header carrying `key` and `unique`.
inline std::string foreign_header(const std::string& ext, const std::string& key, int unique) {
  std::string h(1024, '\0');
  size_t key_at = ext == "NDX" ? 24 : 16, uniq_at = ext == "NDX" ? 23 : 14;
  h.replace(key_at, key.size(), key);
  h[uniq_at] = static_cast<char>(unique);
  return h;
}

// The whole program's calls up the layers: the commands call each other.
struct MaintDir : toolkit_test::Toolkit {
  MaintDir() : toolkit_test::Toolkit(program::entry_points()) {}
  // Copies the fixture `from` into the directory as `as`.
  void copy(const std::string& from, const std::string& as) {
    fs::copy_file(fixture(from), dir + "/" + as, fs::copy_options::overwrite_existing);
    fs::permissions(dir + "/" + as, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Opens `name` as the browse would: DB_FILE the full DOS path, shared
  // unless IS_EXCL.
  void open_table(const std::string& name, const std::string& ntx = "") {
    std::string cur = env.current_dir();
    g.DB_NAME = name;
    g.DB_FILE =
        std::string(1, env.current_drive()) + ":\\" + (cur.empty() ? "" : cur + "\\") + name;
    ASSERT_TRUE(rt.db.use(g.DB_FILE, g.IS_EXCL).is_ok()) << g.DB_FILE;
    g.NTX_FILE = ntx;
    if (!ntx.empty()) {
      runtime::Status s = runtime::ntx_set_index(rt.db, ntx, rt.eval_ctx());
      ASSERT_TRUE(s.is_ok()) << s.message();
    }
  }

  // The keys queued for the browse.
  std::vector<int> queued() {
    std::vector<int> v;
    while (rt.kb.pending()) v.push_back(rt.kb.inkey());
    return v;
  }

  browse::BrowseCall call;
};

using command::run;

}  // namespace maint_test
