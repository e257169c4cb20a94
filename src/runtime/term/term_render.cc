/*
 * Compares a frame with the record of what the terminal shows and appends the escape sequences and
 * glyphs that make up the difference. fit_of() first decides between the full screen, the screen
 * less one row, and a text asking for more room. Shown carries cells, colour and cursor state from
 * call to call, so the bytes must reach the terminal in order, and the record must be invalidated
 * when the terminal changes behind it. screen_cell() maps positions back the other way and must
 * agree with term_row().
 */
#include "runtime/term/term_render.h"

#include <algorithm>
#include <cstring>

namespace runtime {

namespace {

// memcmp also compares padding; a size of 1 + 1 + 2 bytes shows that Cell has none.
static_assert(sizeof(Cell) == 4, "rows of cells are compared as bytes");

enum class Fit { Full, Short, Small };

// Only exactly 24 rows count as Short; 23 rows are already Small, however wide the terminal is.
Fit fit_of(const RenderCaps& c) {
  if (c.rows >= kRows && c.cols >= kCols) return Fit::Full;
  if (c.rows == kRows - 1 && c.cols >= kCols) return Fit::Short;
  return Fit::Small;
}

// DOS numbers colours with bit 0 blue and bit 2 red, ANSI the other way.
int ansi_of(int dos) { return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2); }

// Without colours: the enhanced pairs (a light background: N/W, N/BG) in
// reverse video, a bright foreground (W+, GR+; not the dark grey N+) bold.
void append_mono_sgr(std::string& s, uint8_t a, bool blink_shown) {
  const int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  s += "\x1b[0";
  if (bg != 0) s += ";7";
  if ((fg & 8) && fg != 8) s += ";1";
  if ((a & 0x80) && blink_shown) s += ";5";
  s += 'm';
}

// Starts from a reset, so nothing of the previous colour lingers. 0x9E gives "0;5;93;44" where
// blink is shown; elsewhere the background moves up to 100 + 4, giving "0;93;104".
void append_sgr(std::string& s, uint8_t a, bool blink_shown, bool mono) {
  if (mono) return append_mono_sgr(s, a, blink_shown);
  int fg = a & 0x0F, bg = (a >> 4) & 0x07;
  bool blink = a & 0x80;
  s += "\x1b[0;";
  if (blink && blink_shown) s += "5;";
  s += std::to_string((fg & 8 ? 90 : 30) + ansi_of(fg & 7));
  s += ';';
  s += std::to_string((blink && !blink_shown ? 100 : 40) + ansi_of(bg));
  s += 'm';
}

void append_move(std::string& s, int trow, int col) {
  s += "\x1b[";
  s += std::to_string(trow + 1);
  s += ';';
  s += std::to_string(col + 1);
  s += 'H';
}

// Terminal row of a screen row; -1 when it is not shown.
int term_row(Fit fit, int r) {
  if (fit == Fit::Short) return r == 1 ? -1 : (r == 0 ? 0 : r - 1);
  return r;
}

}  // namespace

bool too_small(const RenderCaps& caps) { return fit_of(caps) == Fit::Small; }

// The outputs may be written even when the result is false (terminal row 24 in the Short case
// gives row 25), so use them only on true.
bool screen_cell(const RenderCaps& caps, int term_row, int term_col, int& row, int& col) {
  const Fit fit = fit_of(caps);
  if (fit == Fit::Small || term_row < 0 || term_col < 0 || term_col >= kCols) return false;
  row = fit == Fit::Short && term_row > 0 ? term_row + 1 : term_row;
  col = term_col;
  return row < kRows;
}

std::vector<std::string> enlarge_lines(int rows, int cols) {
  const std::string msg = "KORV needs an 80x25 terminal; this one is " + std::to_string(cols) +
                          "x" + std::to_string(rows) + ". Please enlarge it.";
  std::vector<std::string> lines;
  if (rows <= 0 || cols <= 0) return lines;
  const size_t width = static_cast<size_t>(cols);
  std::string line;
  size_t i = 0;
  while (i < msg.size()) {
    size_t end = std::min(msg.find(' ', i), msg.size());
    std::string word = msg.substr(i, std::min(end - i, width));
    i = end + 1;
    // The 1 is the joining blank, and an exact fit is allowed: "needs an" is 5 + 1 + 2 = 8 and
    // stays on one line at width 8.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > static_cast<size_t>(rows)) lines.resize(static_cast<size_t>(rows));
  return lines;
}

void render(const Frame& next, const RenderCaps& caps, Shown& shown, std::string& out) {
  static const TerminalCharset kUtf8;
  const TerminalCharset& cs = caps.charset ? *caps.charset : kUtf8;
  Fit fit = fit_of(caps);
  if (fit == Fit::Small) {
    // The text is sent once and not per frame; a further size change shows in it only after
    // invalidate().
    if (shown.small) return;
    out += caps.mono ? "\x1b[0m\x1b[2J" : "\x1b[0;37;40m\x1b[2J";
    int r = 0;
    for (const std::string& line : enlarge_lines(caps.rows, caps.cols)) {
      append_move(out, r++, 0);
      out += line;
    }
    out += caps.civis;
    shown.small = true;
    // The text has overwritten the screen, so the next frame that fits must repaint every cell.
    shown.valid = false;
    shown.pen = -1;
    shown.cursor = 0;
    return;
  }
  shown.small = false;
  // Kept in locals: every byte appended to `out` could otherwise alias them.
  const bool valid = shown.valid;
  int pen = shown.pen;
  const bool blink = caps.blink, mono = caps.mono;
  if (!valid) {
    // Everything outside 80x25 in light grey on black, then every cell.
    if (pen != 0x07) append_sgr(out, 0x07, blink, mono);
    pen = 0x07;
    out += "\x1b[2J";
  }
  const size_t before = out.size();
  const Cell* cells = next.image.cells.data();
  Cell* have = shown.cells.data();
  for (int r = 0; r < kRows; ++r) {
    int tr = term_row(fit, r);
    // Row 1 is skipped before its record is updated, so a change between 24 and 25 rows needs
    // invalidate().
    if (tr < 0) continue;
    const size_t row = static_cast<size_t>(r * kCols);
    // Most frames change a few cells: an unchanged row is one comparison.
    if (valid && std::memcmp(cells + row, have + row, kCols * sizeof(Cell)) == 0) continue;
    int c = 0;
    while (c < kCols) {
      const size_t i = row + static_cast<size_t>(c);
      if (valid && cells[i] == have[i]) {
        ++c;
        continue;
      }
      // One move serves a whole run, as printing advances the cursor: changes in columns 10, 11
      // and 15 take two moves.
      append_move(out, tr, c);
      while (c < kCols) {
        const size_t k = row + static_cast<size_t>(c);
        const Cell cell = cells[k];
        if (valid && cell == have[k]) break;
        if (cell.attr != pen) {
          pen = cell.attr;
          append_sgr(out, cell.attr, blink, mono);
        }
        if (cell.u)
          cs.append(out, cell.u);
        else
          out += cs.cell(cell.ch);
        have[k] = cell;
        ++c;
      }
    }
  }
  shown.valid = true;
  shown.pen = pen;
  // Printing cells has moved the terminal's cursor, so it must be placed again even if the
  // program's did not move.
  const bool drew = out.size() != before;
  const int row = next.image.row, col = next.image.col;
  int tr = term_row(fit, row);
  // A cursor on the row left out has no place on the terminal and is hidden.
  bool want = next.cursor_on && tr >= 0;
  if (want && (drew || shown.cursor != 1 || row != shown.cur_row || col != shown.cur_col)) {
    // The column can be 80 after a filled row, so it is drawn at 79; the record keeps the 80 for
    // the next comparison.
    append_move(out, tr, std::min(col, kCols - 1));
    shown.cur_row = row;
    shown.cur_col = col;
  }
  if (want && shown.cursor != 1) {
    out += caps.cnorm;
    shown.cursor = 1;
  } else if (!want && shown.cursor != 0) {
    out += caps.civis;
    shown.cursor = 0;
  }
}

std::string render(const Frame& next, const RenderCaps& caps, Shown& shown) {
  std::string out;
  render(next, caps, shown, out);
  return out;
}

}  // namespace runtime
