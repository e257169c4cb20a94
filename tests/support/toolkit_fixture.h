// A program state for tests of the window toolkit, the status line and the
// field pictures: a headless terminal that also keeps every frame it was
// shown, a fake Env in a fresh temporary directory, and the globals with
// their start-up values (colour scheme). The calls up the layers are the
// toolkit's own, the status line's wait word and the scroll bar (browse),
// with stand-ins that fail when called for the rest (support/entry_stubs.h),
// unless the test gives the whole program's.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/state/app.h"
#include "runtime/engines/runtime.h"
#include "runtime/fake/headless.h"
#include "runtime/term/screen.h"
#include "support/entry_stubs.h"

namespace toolkit_test {

// Keeps a copy of each frame the program shows (animation frames included).
class RecordingTerminal : public fake::HeadlessTerminal {
 public:
  void show(const runtime::Screen& s) override {
    frames.push_back(s.save());
    fake::HeadlessTerminal::show(s);
  }
  std::vector<runtime::Image> frames;
};

inline std::string fresh_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korv-ui-XXXXXX").string();
  char* d = mkdtemp(tmpl.data());
  if (d == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return tmpl;
}

// The colour scheme and window style the start-up sets on a colour screen,
// with the window colours the main loop switches to once a table is open.
inline void start_globals(core::Globals& g) {
  g.SYSSCRCOL = "BG+/B";
  g.SYSFLDCOL = "BG+/B";
  g.SYSFHICOL = "GR+/N";
  g.SYSFLOCOL = "N/BG";
  g.SYSSTLCOL = "N/BG";
  g.SYSSTHCOL = "GR+/N";
  g.SYSWRKCOL = "*W+/R";
  g.SYSMESCOL = "N/W";
  g.SYSERRCOL = "W+/R";
  g.SYSKEYCOL = "W/N";
  g.SYSLABCOL = "N/BG";
  g.SYSWBDCOL = "N/W";
  g.SYSWTXCOL = "N/W";
  g.SYSWHDCOL = "N/W";
  g.SYSMLOCOL = "N/W";
  g.SYSMHICOL = "W/N";
  g.SYSMUNCOL = "N/W";
  g.WNEXPAND = g.WNSHRINK = g.WNSHADOW = true;
  g.WNBORDER = runtime::utf8_to_cp866("┌─╥║╝═╘│");
  g.WNBACKGR = " ";
  g.STATROW = 0;
  g.KEYROW = 24;
  g.KEYSET_DB = {"Help", "Struct", "", "Form", "Go to", "      ", "Search", "Delete", "", "Quit"};
  g.ALTSET_DB = {"Info", "PrtStr", "Select", "SetNtx", "Seek", "", "Reindx", "Pack", "Zap", "Quit"};
}

inline core::EntryPoints toolkit_calls() {
  core::EntryPoints up = support::stub_entry_points();
  up.STAT_WAIT = browse::STAT_WAIT;
  up.SBAR_PUT = browse::SBAR_PUT;
  return up;
}

struct Toolkit {
  explicit Toolkit(const core::EntryPoints& calls = toolkit_calls())
      : dir(fresh_dir()), env(dir), rt(env, term), up(calls), app{rt, g, {}, up} {
    start_globals(g);
    rt.entry.insert = true;
    rt.entry.exit = true;
    rt.set.confirm = true;
    rt.set.bell = true;
    rt.set.scoreboard = false;
    runtime::LocalTime t;
    t.year = 1991;
    t.month = 12;
    t.day = 31;
    t.hour = 13;
    t.minute = 5;
    env.set_now(t);
  }
  ~Toolkit() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Text of `len` cells of row `row` from column `col` (UTF-8).
  std::string text(int row, int col, int len) const { return rt.screen.cells_text(row, col, len); }
  uint8_t attr(int row, int col) const { return rt.screen.at(row, col).attr; }
  static uint8_t colour(const std::string& c) { return runtime::parse_color(c).attr; }
  // A screen full of distinct text so restores and shadows can be seen.
  void fill_screen() {
    for (int r = 0; r < runtime::kRows; ++r) {
      std::string line;
      for (int c = 0; c < runtime::kCols; ++c) line += static_cast<char>('a' + (r + c) % 26);
      rt.screen.write(r, 0, line, 0x1E);
    }
  }

  std::string dir;
  fake::FakeEnv env;
  RecordingTerminal term;
  runtime::Runtime rt;
  core::Globals g;
  core::EntryPoints up;
  core::App app;
};

inline bool same_cells(const runtime::Image& a, const runtime::Image& b) {
  return a.cells == b.cells;
}

}  // namespace toolkit_test
