// A run time over the headless terminal and a fresh temporary directory,
// for the tests of the interaction engines.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/engines/runtime.h"
#include "runtime/fake/headless.h"
#include "support/screen_text.h"

namespace engines_test {

inline std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korv-engines-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

struct Harness {
  std::string dir = make_temp_dir();
  fake::FakeEnv env{dir};
  fake::HeadlessTerminal term;
  runtime::Runtime rt{env, term};

  Harness() {
    term.attach(&rt.screen);
    rt.set.scoreboard = false;
    (void)rt.screen.setcolor("W/B,N/W,,,GR/B");
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The text of `width` cells from (row, col), code page 866 as UTF-8.
  std::string text(int row, int col, int width) const {
    return runtime::cp866_to_utf8(std::string_view(cells(row)).substr(col, width));
  }
  std::string cells(int row) const {
    return support::cell_bytes(rt.screen, row, 0, runtime::kCols);
  }
  uint8_t attr(int row, int col) const { return rt.screen.at(row, col).attr; }
  uint8_t standard() const { return rt.screen.attr(runtime::kStandard); }
  uint8_t enhanced() const { return rt.screen.attr(runtime::kEnhanced); }
  uint8_t unselected() const { return rt.screen.attr(runtime::kUnselected); }
};

}  // namespace engines_test
