// Window animation cost: WEXPAND and WSHRINK of the main frame and of a
// message-sized box, through a terminal that renders every shown frame the
// way a real one does (the cells that changed, as escape sequences into a
// buffer). Prints milliseconds per window open and close beside the cost of
// one full-screen redraw through the same terminal, and the tones' own wait.
//
// Usage: windows_bench WORKDIR
#include <chrono>
#include <cstdio>
#include <string>

#include "core/state/app.h"
#include "runtime/base/env.h"
#include "runtime/engines/runtime.h"
#include "runtime/term/screen.h"
#include "runtime/term/terminal.h"
#include "tools/program.h"
#include "ui/ui.h"

namespace {

// Renders each frame's changed cells (cursor move, colour, UTF-8 glyph).
class RenderingTerminal : public runtime::Terminal {
 public:
  void enter() override { entered_ = true; }
  void leave() override { entered_ = false; }
  bool entered() const override { return entered_; }
  void console_write(std::string_view) override {}
  void show(const runtime::Screen& s) override {
    ++frames;
    out_.clear();
    for (int r = 0; r < runtime::kRows; ++r)
      for (int c = 0; c < runtime::kCols; ++c) {
        const runtime::Cell& cell = s.at(r, c);
        runtime::Cell& old = last_[r * runtime::kCols + c];
        if (have_ && cell == old) continue;
        old = cell;
        char buf[32];
        std::snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[%d;%dm", r + 1, c + 1, 30 + (cell.attr & 7),
                      40 + ((cell.attr >> 4) & 7));
        out_ += buf;
        out_ += runtime::cp866_to_utf8(std::string(1, static_cast<char>(cell.ch)));
      }
    have_ = true;
    bytes += out_.size();
  }
  std::optional<int> read_key(int) override { return std::nullopt; }
  runtime::Modifiers held() override { return {}; }
  void tone(int, int, bool) override {}
  bool is_color() override { return true; }
  int bios_attr() override { return 7; }
  void reset() { have_ = false; }

  long frames = 0;
  size_t bytes = 0;

 private:
  bool entered_ = false, have_ = false;
  runtime::Cell last_[runtime::kRows * runtime::kCols];
  std::string out_;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: windows_bench WORKDIR\n");
    return 1;
  }
  auto env = runtime::make_posix_env(argv[1]);
  RenderingTerminal term;
  runtime::Runtime rt(*env, term);
  core::Globals g;
  g.WNBORDER = runtime::utf8_to_cp866("┌─╥║╝═╘│");
  g.SYSWBDCOL = "N/W";
  core::App app{rt, g, {}, program::entry_points()};
  for (int r = 0; r < runtime::kRows; ++r) rt.screen.write(r, 0, std::string(80, 'x'), 0x1E);

  // The reference: a full redraw (every cell changed).
  const int kRounds = 50;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    term.reset();
    rt.refresh();
  }
  double full = ms_since(t0) / kRounds;

  // The window tones never wait; measured alone all the same, so a change that
  // made them wait again shows here.
  t0 = std::chrono::steady_clock::now();
  rt.tone(280, 1);
  rt.tone(200, 1);
  double tones = ms_since(t0);

  struct Box {
    const char* what;
    int y1, x1, y2, x2;
  };
  std::printf("full-screen redraw (reference): %.3f ms\n", full);
  std::printf("tones of one open and close:     %.1f ms\n", tones);
  for (Box b :
       {Box{"main frame 2,0-23,79", 2, 0, 23, 79}, Box{"message box 11,35-13,43", 11, 35, 13, 43},
        Box{"index menu 10,8-16,70", 10, 8, 16, 70}}) {
    runtime::Image saved = rt.screen.save();
    long f0 = term.frames;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
      ui::WEXPAND(app, b.y1, b.x1, b.y2, b.x2, g.WNBORDER + g.WNBACKGR);
      ui::WSHRINK(app, b.y1, b.x1, b.y2, b.x2, g.WNBORDER + g.WNBACKGR, saved);
    }
    double per = ms_since(t0) / kRounds;
    long frames = (term.frames - f0) / kRounds;
    std::printf(
        "%-26s open+close %.1f ms, of which frames %.2f ms (%ld frames, %.1f full redraws)\n",
        b.what, per, per - tones, frames, (per - tones) / full);
  }
  return 0;
}
