// A run time over the headless terminal and an Env without files, for the
// tests of the field-entry engine and the light-bar menu.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/engines/runtime.h"
#include "runtime/fake/headless.h"
#include "runtime/fake/mem_file.h"
#include "support/screen_text.h"

namespace runtime::testrig {

// Settings as the program makes them at start-up, and three colours that
// tell the places apart: standard 0x1B (BG+/B), enhanced 0x0E (GR+/N),
// unselected 0x30 (N/BG).
struct Rig {
  fake::NoFilesEnv env;
  fake::HeadlessTerminal term;
  Runtime rt{env, term};
  Rig() {
    term.attach(&rt.screen);
    rt.set.scoreboard = false;
    rt.set.confirm = true;
    rt.set.bell = true;
    rt.entry.exit = true;
    rt.entry.insert = false;
    rt.screen.setcolor("BG+/B,GR+/N,,,N/BG");
  }
  // Text of `n` cells from (row, col), as code page 866 bytes.
  std::string cells(int row, int col, int n) const {
    return support::cell_bytes(rt.screen, row, col, n);
  }
  uint8_t attr(int row, int col) const { return rt.screen.at(row, col).attr; }
};

inline constexpr uint8_t kStd = 0x1B, kEnh = 0x0E, kUns = 0x30;

}  // namespace runtime::testrig
