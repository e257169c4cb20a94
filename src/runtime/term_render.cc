/*
 * Builds the escape sequences that take the terminal from the state in Shown to the next frame, or
 * a one-line request when it is too small. Out collects the bytes and updates the caller's Shown
 * as it goes, so the returned string has to be sent before the next call's. Cells are drawn first
 * and the cursor is settled last, since drawing moves it.
 */
#include "runtime/term_render.h"

#include <algorithm>

namespace runtime {

namespace {

enum class Fit { Full, Short, Small };

Fit fit_of(const RenderCaps& c) {
  if (c.rows >= kRows && c.cols >= kCols) return Fit::Full;
  if (c.rows == kRows - 1 && c.cols >= kCols) return Fit::Short;
  return Fit::Small;
}

// DOS numbers colours with bit 0 blue and bit 2 red, ANSI the other way.
int ansi_of(int dos) { return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2); }

// Holds references, so a colour change made here lands directly in the caller's Shown. The braces
// in render() fill the members in this order.
struct Out {
  const RenderCaps& caps;
  Shown& shown;
  std::string s;

  void sgr(uint8_t a) {
    // Relies on shown.pen matching the terminal; code that writes a colour without sgr() must set
    // pen to -1.
    if (shown.pen == a) return;
    shown.pen = a;
    int fg = a & 0x0F, bg = (a >> 4) & 0x07;
    bool blink = a & 0x80;
    s += "\x1b[0;";
    if (blink && caps.blink) s += "5;";
    // 0x4F has foreground 15, giving 90 + 7 = 97, and background 4, giving 40 + 1 = 41.
    s += std::to_string((fg & 8 ? 90 : 30) + ansi_of(fg & 7));
    s += ';';
    s += std::to_string((blink && !caps.blink ? 100 : 40) + ansi_of(bg));
    s += 'm';
  }

  void move(int trow, int col) {
    s += "\x1b[";
    s += std::to_string(trow + 1);
    s += ';';
    s += std::to_string(col + 1);
    s += 'H';
  }
};

// Terminal row of a screen row; -1 when it is not shown.
int term_row(Fit fit, int r) {
  if (fit == Fit::Short) return r == 1 ? -1 : (r == 0 ? 0 : r - 1);
  return r;
}

}  // namespace

std::string render(const Frame& next, const RenderCaps& caps, Shown& shown) {
  static const TerminalCharset kUtf8;
  const TerminalCharset& cs = caps.charset ? *caps.charset : kUtf8;
  Out o{caps, shown, {}};
  Fit fit = fit_of(caps);
  if (fit == Fit::Small) {
    if (shown.small) return {};
    std::string msg = "KORV needs an 80x25 terminal; this one is " + std::to_string(caps.cols) +
                      "x" + std::to_string(caps.rows) + ". Please enlarge it.";
    // The text is plain ASCII, so cutting bytes cuts columns.
    if (static_cast<int>(msg.size()) > caps.cols) msg.resize(static_cast<size_t>(caps.cols));
    o.s = "\x1b[0;37;40m\x1b[2J\x1b[H" + msg + caps.civis;
    shown.small = true;
    shown.valid = false;
    // The colour above was written without sgr(), so the next sgr() must not be skipped.
    shown.pen = -1;
    shown.cursor = 0;
    return o.s;
  }
  shown.small = false;
  if (!shown.valid) {
    // Everything outside 80x25 in light grey on black, then every cell.
    o.sgr(0x07);
    o.s += "\x1b[2J";
  }
  const size_t before = o.s.size();
  const auto& cells = next.image.cells;
  for (int r = 0; r < kRows; ++r) {
    int tr = term_row(fit, r);
    if (tr < 0) continue;
    int c = 0;
    while (c < kCols) {
      const size_t i = static_cast<size_t>(r * kCols + c);
      if (shown.valid && cells[i] == shown.cells[i]) {
        ++c;
        continue;
      }
      o.move(tr, c);
      while (c < kCols) {
        const size_t k = static_cast<size_t>(r * kCols + c);
        // An unchanged cell ends the run; the outer loop then steps over it and makes a new move
        // at the next change.
        if (shown.valid && cells[k] == shown.cells[k]) break;
        const Cell& cell = cells[k];
        o.sgr(cell.attr);
        o.s += cs.cell(cell.ch);
        shown.cells[k] = cell;
        ++c;
      }
    }
  }
  shown.valid = true;
  const bool drew = o.s.size() != before;
  const int row = next.image.row, col = next.image.col;
  int tr = term_row(fit, row);
  bool want = next.cursor_on && tr >= 0;
  if (want && (drew || shown.cursor != 1 || row != shown.cur_row || col != shown.cur_col)) {
    // After a filled row col is 80, one past the last column the terminal has for it.
    o.move(tr, std::min(col, kCols - 1));
    shown.cur_row = row;
    shown.cur_col = col;
  }
  if (want && shown.cursor != 1) {
    o.s += caps.cnorm;
    // A cursor state of -1 matches neither test value, so the first frame sends one of the two
    // sequences.
    shown.cursor = 1;
  } else if (!want && shown.cursor != 0) {
    o.s += caps.civis;
    shown.cursor = 0;
  }
  return o.s;
}

}  // namespace runtime
