// Screen: the 80x25 text screen of the program as text-mode video memory -
// each cell a code page 866 byte and a PC colour attribute - with the
// current colour setting and the cursor. All drawing goes here; only the
// Terminal shows it. Save/restore and the shadow work on these cells only.
//
// A table's text in another code page is written with its page: what page
// 866 has becomes its byte (so a screen of code page 866 text is the same
// bytes whatever page it came from), any other character is held in the
// cell beside the stand-in byte '?'.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/codepage.h"  // the cells' code page

namespace runtime {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  char16_t u = 0;  // a character code page 866 lacks (ch is then '?'), or 0
  bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr && u == o.u; }
  // The cell of a character as the screen shows it (CodePage::shown()).
  static Cell of(char32_t shown, uint8_t attr);
  char32_t glyph() const;  // what the cell shows
};

// One colour ("W+/R", "*GR+/B", "n/bg"; "" or unparsable -> nullopt-like
// `ok` false). Letters N B G BG R RB GR W (either case), "+" bright
// foreground, "*" blink (bit 7), foreground before "/", background after.
struct ParsedColor {
  bool ok = false;
  uint8_t attr = 0x07;
};
ParsedColor parse_color(std::string_view one);

// The five places of a colour setting: standard, enhanced, border,
// background, unselected.
enum ColorPlace { kStandard = 0, kEnhanced = 1, kBorder = 2, kBackground = 3, kUnselected = 4 };

struct Image {
  std::array<Cell, kRows * kCols> cells{};
  int row = 0, col = 0;
};

class Screen {
 public:
  Screen();

  // SETCOLOR(colors): sets the places given ("" keeps a place) and returns the
  // previous setting as a string of five places.
  std::string setcolor(std::string_view colors);
  std::string color() const;  // current setting, five places
  uint8_t attr(ColorPlace p = kStandard) const;
  bool iscolor() const { return iscolor_; }
  void set_iscolor(bool on) { iscolor_ = on; }

  // Writes bytes at (row, col) in the given attribute; past column 79 the
  // text goes on at column 0 of the next row, past row 24 it is dropped.
  // The cursor ends after the last character (ROW(), COL()).
  void write(int row, int col, std::string_view bytes, uint8_t attr);
  void say(int row, int col, std::string_view bytes) { write(row, col, bytes, attr(kStandard)); }
  void say_enhanced(int row, int col, std::string_view bytes) {
    write(row, col, bytes, attr(kEnhanced));
  }
  // The same for text of `page` (a table's), one cell per character.
  void write(int row, int col, std::string_view bytes, uint8_t attr, const CodePage& page);
  // Characters read from text of `page` (CodePage::read()).
  void write(int row, int col, std::u32string_view chars, uint8_t attr, const CodePage& page);
  // Console output at the cursor (?/?? on the screen): CR LF start a new
  // line, the screen scrolls up at the bottom.
  void console(std::string_view bytes);

  // Clears in the standard colour.
  void clear();  // all; cursor to 0,0
  void clear_eol(int row, int col);
  void clear_eos(int row, int col);  // from (row,col) to the end
  void clear_rect(int top, int left, int bottom, int right);
  // Box with eight frame characters and an optional ninth fill character
  // (corners, sides: TL T TR R BR B BL L), in the standard colour.
  void box(int top, int left, int bottom, int right, std::string_view frame);

  Image save() const;              // the whole screen
  void restore(const Image& img);  // the whole screen (cursor too)
  // SAVESCREEN/RESTSCREEN of a rectangle as (character, attribute) pairs,
  // row by row. A character page 866 lacks is saved as its stand-in '?'; a
  // cell restored with the byte it holds keeps its character (a shadow
  // changes only the attributes).
  std::string savescreen(int top, int left, int bottom, int right) const;
  void restscreen(int top, int left, int bottom, int right, std::string_view pairs);

  int row() const { return row_; }  // ROW()
  int col() const { return col_; }  // COL()
  void set_pos(int row, int col);   // the cursor position, as writing "" there sets it
  bool cursor_on() const { return cursor_on_; }
  void set_cursor(bool on) { cursor_on_ = on; }

  const Cell& at(int row, int col) const { return cells_[row * kCols + col]; }
  Cell& at(int row, int col) { return cells_[row * kCols + col]; }
  // Row as UTF-8 text (for tests and messages).
  std::string row_text(int row) const;
  std::string cells_text(int row, int col, int n) const;  // n cells from (row, col)
  std::string text() const;                               // 25 lines joined with \n
  uint64_t generation() const { return gen_; }            // bumps on every change

 private:
  void wrote(int row, int col, bool nothing, long pos);

  std::array<Cell, kRows * kCols> cells_;
  std::array<uint8_t, 5> attrs_{};
  std::array<std::string, 5> names_;
  int row_ = 0, col_ = 0;
  bool cursor_on_ = true;
  bool iscolor_ = true;
  uint64_t gen_ = 0;
};

}  // namespace runtime
