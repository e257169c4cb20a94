// The terminal renderer: the bytes that turn what a terminal shows into the
// next frame of the program's screen. Pure (no I/O), so a case table reaches
// every path; the real terminal (posix/) sends what it returns.
//
// Output: only the cells that changed, each run of them after one cursor
// move, colours as explicit SGR (DOS colour numbers turned into ANSI ones,
// bright foregrounds as 90-97, blink as SGR 5 where the terminal shows it,
// else as a bright background; on a terminal without colours reverse video,
// bold and blink), glyphs through the terminal's character set.
// The cursor is placed and shown or hidden last.
//
// Terminal size: larger than 80x25 shows the screen at the top left; exactly
// 24 rows shows every row but row 1; smaller shows a request to enlarge,
// wrapped to the width there is, until it is large enough.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "runtime/base/codepage.h"
#include "runtime/term/screen.h"

namespace runtime {

struct RenderCaps {
  int rows = kRows, cols = kCols;  // the terminal's size
  bool blink = true;               // SGR 5 is shown
  // Fewer than 8 colours: a light background is reverse video, a high
  // intensity foreground bold, so that every highlight stays visible.
  bool mono = false;
  std::string civis = "\x1b[?25l", cnorm = "\x1b[?25h";  // cursor off, on
  const TerminalCharset* charset = nullptr;              // nullptr: UTF-8
};

// A frame of the program: its cells, the cursor position and whether the
// cursor is on.
struct Frame {
  Image image;
  bool cursor_on = false;
};

// What the terminal shows, as far as the renderer knows. A fresh one (or
// one invalidated after a resize) knows nothing: the next frame is a full
// repaint.
struct Shown {
  bool valid = false;  // cells are what the terminal has
  std::array<Cell, kRows * kCols> cells{};
  int pen = -1;     // the colour in effect, -1 unknown
  int cursor = -1;  // cursor shown 1, hidden 0, unknown -1
  int cur_row = -1, cur_col = -1;
  bool small = false;  // the request to enlarge is up

  void invalidate() {
    valid = false;
    pen = -1;
    cursor = -1;
    small = false;
  }
};

// The terminal cannot show the program's screen: the request to enlarge is
// up instead.
bool too_small(const RenderCaps& caps);

// The screen cell (row, column) a cell of the terminal shows, as the
// renderer places the screen; false when it shows none (past the screen's
// edge, the row the 24-row terminal leaves out, the request to enlarge).
bool screen_cell(const RenderCaps& caps, int term_row, int term_col, int& row, int& col);

// The request to enlarge as the lines it takes on a terminal `cols` wide
// (words wrapped, a word longer than a line cut), at most `rows` of them.
std::vector<std::string> enlarge_lines(int rows, int cols);

// The bytes from `shown` to `next`; `shown` then describes the result.
// Empty when the terminal already shows `next`.
std::string render(const Frame& next, const RenderCaps& caps, Shown& shown);
// The same appended to `out` (a buffer whose capacity is kept from frame
// to frame).
void render(const Frame& next, const RenderCaps& caps, Shown& shown, std::string& out);

}  // namespace runtime
