// korvutil's progress line: while a command reads a whole table, one line
// on standard error tells the records done, the percent, the rate and the
// time left, redrawn at most ten times a second and erased at the end.
// Nothing is drawn when standard error is no terminal, or with --quiet.
//
// The passes count into runtime::progress (a counter they bump); the line
// is drawn by a thread of its own that reads it, so the passes never wait
// for the terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/korvutil.h"

namespace korvutil {

// The line's text: "NAME: 1,234,567 of 10,000,000 records  12%  2.1M/s  4s left",
// cut to `columns` - 1 (0: not cut). `seconds` since the start; the rate
// and the time left are left out until they mean something.
std::string progress_text(const std::string& what, uint64_t records_done, uint64_t records,
                          double seconds, int columns);

class ProgressLine {
 public:
  // `records`: the table's records, what the line counts in (the passes'
  // own units are scaled to it).
  // `off`: no line after all (the command's output goes to the terminal).
  ProgressLine(Context& c, std::string what, uint64_t records, bool off = false);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line and draws no more (before a message, at the end).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

// Erases the line of the command running now, if any (korvutil::fail does,
// so that a message never lands in the middle of it).
void stop_progress();

}  // namespace korvutil
