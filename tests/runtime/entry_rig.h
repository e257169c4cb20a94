// A run time over the headless terminal and an Env without files, for the
// tests of the field-entry engine and the light-bar menu.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/fake/headless.h"
#include "runtime/runtime.h"

namespace runtime::testrig {

class NoFilesEnv : public Env {
 public:
  Result<std::unique_ptr<File>> open(const std::string&, Access, Share) override {
    return Status(Code::NotFound, "none", 2);
  }
  Result<std::unique_ptr<NewFile>> create_replacing(const std::string&) override {
    return Status(Code::IoError, "none");
  }
  bool exists(const std::string&) override { return false; }
  std::vector<std::string> list(const std::string&) override { return {}; }
  Status remove(const std::string&) override { return Status::ok(); }
  std::string resolve(const std::string&) override { return ""; }
  std::string resolve_new(const std::string&) override { return ""; }
  std::string current_dir() override { return ""; }
  char current_drive() override { return 'C'; }
  LocalTime now() override { return {}; }
  uint64_t monotonic_ms() override { return 0; }
  void sleep_ms(int) override {}
  Printer& printer() override { return printer_; }
  int free_memory_kb() override { return 0; }

 private:
  fake::RecordingPrinter printer_;
};

// Settings as the program makes them at start-up, and three colours that
// tell the places apart: standard 0x1B (BG+/B), enhanced 0x0E (GR+/N),
// unselected 0x30 (N/BG).
struct Rig {
  NoFilesEnv env;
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
    std::string s;
    for (int i = 0; i < n; ++i) {
      int lin = row * kCols + col + i;
      s += static_cast<char>(rt.screen.at(lin / kCols, lin % kCols).ch);
    }
    return s;
  }
  uint8_t attr(int row, int col) const { return rt.screen.at(row, col).attr; }
};

inline constexpr uint8_t kStd = 0x1B, kEnh = 0x0E, kUns = 0x30;

}  // namespace runtime::testrig
