/*
 * Keeps a grid of character and attribute cells, a cursor and five colours, and turns text, boxes,
 * clears and restored rectangles into cell changes. Colour strings pass through parse_color() into
 * attrs_, with names_ holding their spelled form; console(), box() and the clears paint in the
 * standard colour. Drawing is clipped to the grid, and set_pos() clamps the cursor separately.
 * Drawing methods bump gen_, so a reader can tell that the cells may have changed.
 */
#include "runtime/term/screen.h"

#include <algorithm>
#include <cctype>

namespace runtime {

namespace {

// Indexed by the colour bits parse_side() sets (1 blue, 2 green, 4 red), so index 6 = 4 + 2 is
// "GR".
constexpr const char* kFgNames[8] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};

// One side of a colour ("GR", "bg", "7"): the colour number 0-7 (or 0-15
// for a number), -1 when it is not a colour.
int parse_side(std::string_view side) {
  std::string letters;
  for (char ch : side) {
    if (ch == ' ') continue;
    letters += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  if (letters.empty()) return 0;  // "/B": black foreground
  // all_of is true for an empty string, so the test above must come first: std::stoi throws on "".
  if (std::all_of(letters.begin(), letters.end(), [](char d) { return d >= '0' && d <= '9'; })) {
    if (letters.size() > 2) return -1;
    int n = std::stoi(letters);
    return n <= 15 ? n : -1;
  }
  // Letters are ORed together, so order and repeats do not matter: "BG" and "GB" both give 1 | 2 =
  // 3.
  int bits = 0;
  for (char ch : letters) {
    switch (ch) {
      case 'N':
        break;
      case 'B':
        bits |= 1;
        break;
      case 'G':
        bits |= 2;
        break;
      case 'R':
        bits |= 4;
        break;
      case 'W':
        bits |= 7;
        break;
      default:
        return -1;
    }
  }
  return bits;
}

std::string attr_name(uint8_t a) {
  std::string s = kFgNames[a & 7];
  if (a & 0x08) s += '+';
  if (a & 0x80) s += '*';
  s += '/';
  s += kFgNames[(a >> 4) & 7];
  return s;
}

constexpr uint8_t kDefaultAttrs[5] = {0x07, 0x70, 0x00, 0x00, 0x70};

}  // namespace

// Takes the two signs out, splits the rest at the slash and packs both sides: "W+/R" gives 7 |
// 0x08 | (4 << 4) = 0x4F. On failure attr is still the default 0x07, so callers must test ok.
ParsedColor parse_color(std::string_view one) {
  ParsedColor r;
  // "+" and "*" may stand anywhere; "+" brightens the foreground, "*" blinks.
  bool bright = false, blink = false;
  std::string rest;
  for (char ch : one) {
    if (ch == '+')
      bright = true;
    else if (ch == '*')
      blink = true;
    else
      rest += ch;
  }
  size_t b = rest.find_first_not_of(' ');
  // A sign alone is still a colour: "+" has an empty foreground, read as 0, and becomes 0x08.
  if (b == std::string::npos && !bright && !blink) return r;  // "" or blanks
  auto slash = rest.find('/');
  std::string_view fg_part = std::string_view(rest).substr(0, slash);
  std::string_view bg_part =
      slash == std::string::npos ? std::string_view() : std::string_view(rest).substr(slash + 1);
  if (bg_part.find('/') != std::string_view::npos) return r;
  int fg = parse_side(fg_part);
  int bg = parse_side(bg_part);
  if (fg < 0 || bg < 0) return r;
  if (bg > 7) {  // a numeric background 8-15 is the blink/bright-background bit
    // "7/12" leaves 12 & 7 = 4 as the background and sets bit 7, giving 0xC7.
    bg &= 7;
    blink = true;
  }
  r.ok = true;
  r.attr = static_cast<uint8_t>(fg | (bright ? 0x08 : 0) | (bg << 4) | (blink ? 0x80 : 0));
  return r;
}

Cell Cell::of(char32_t shown, uint8_t attr) {
  if (shown < 0x80 && shown >= 0x20 && shown != 0x7F)
    return Cell{static_cast<uint8_t>(shown), attr};
  // Control codes are looked up as glyphs too. What the page lacks goes into u, which has 16 bits,
  // so a code point from 0x10000 up is kept as U+FFFD.
  const int b = cp866().from_glyph(shown);
  if (b >= 0) return Cell{static_cast<uint8_t>(b), attr};
  const char16_t u = shown < 0x10000 ? static_cast<char16_t>(shown) : char16_t{0xFFFD};
  return Cell{'?', attr, u};
}

char32_t Cell::glyph() const { return u ? char32_t{u} : cp866_to_unicode(ch); }

Screen::Screen() {
  cells_.fill(Cell{});
  // attrs_ and names_ must change together, since color() joins names_ without looking at attrs_.
  for (int i = 0; i < 5; ++i) {
    attrs_[i] = kDefaultAttrs[i];
    names_[i] = attr_name(kDefaultAttrs[i]);
  }
}

std::string Screen::color() const {
  std::string s;
  for (int i = 0; i < 5; ++i) {
    if (i) s += ',';
    s += names_[i];
  }
  return s;
}

std::string Screen::setcolor(std::string_view colors) {
  std::string prev = color();
  size_t start = 0;
  // A trailing comma leaves start equal to size(), which substr() accepts as an empty part.
  // "W/N,,R" sets places 0 and 2 and keeps 1; parts after the fifth are ignored.
  for (int place = 0; place < 5 && start <= colors.size(); ++place) {
    size_t comma = colors.find(',', start);
    std::string_view one =
        colors.substr(start, comma == std::string_view::npos ? colors.npos : comma - start);
    ParsedColor pc = parse_color(one);
    if (pc.ok) {  // "" and what is not a colour keep the place
      attrs_[place] = pc.attr;
      names_[place] = attr_name(pc.attr);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return prev;
}

uint8_t Screen::attr(ColorPlace p) const { return attrs_[p]; }

void Screen::write(int row, int col, std::string_view bytes, uint8_t a) {
  // The screen is one run of 2000 cells, as video memory is: writing past
  // column 79 goes on at the next row; what falls outside is dropped.
  long pos = static_cast<long>(row) * kCols + col;
  for (char ch : bytes) {
    // Four bytes from (0, 78) fill cells 78 to 81, the last two in row 1. pos counts dropped cells
    // too, so the visible rest of a text stays in place.
    if (pos >= 0 && pos < kRows * kCols) cells_[pos] = Cell{static_cast<uint8_t>(ch), a};
    ++pos;
  }
  wrote(row, col, bytes.empty(), pos);
}

// The cursor after a write from (row, col) that ended before cell `pos`.
void Screen::wrote(int row, int col, bool nothing, long pos) {
  if (nothing) {
    set_pos(row, col);
  } else if (pos % kCols == 0 && pos > 0) {
    // Ended exactly at a row's end: COL() reads 80 on that row.
    set_pos(static_cast<int>(pos / kCols) - 1, kCols);
  } else {
    set_pos(static_cast<int>(pos / kCols), static_cast<int>(pos % kCols));
  }
  ++gen_;
}

void Screen::write(int row, int col, std::string_view bytes, uint8_t a, const CodePage& page) {
  if (&page == &cp866()) {
    write(row, col, bytes, a);
    return;
  }
  write(row, col, page.chars(bytes), a, page);
}

void Screen::write(int row, int col, std::u32string_view chars, uint8_t a, const CodePage& page) {
  long pos = static_cast<long>(row) * kCols + col;
  const bool dos = &page == &cp866();
  for (char32_t u : chars) {
    if (pos >= 0 && pos < kRows * kCols) {
      // Code page 866 text goes back to its own bytes, controls and all.
      const int b = !dos ? -1 : u < 0x80 ? static_cast<int>(u) : page.from_unicode(u);
      cells_[pos] = b >= 0 ? Cell{static_cast<uint8_t>(b), a} : Cell::of(page.shown(u), a);
    }
    ++pos;
  }
  wrote(row, col, chars.empty(), pos);
}

// The wrap is put off: after a row's last character col_ stays at 80, and only the next stored
// character starts a new line. So 80 characters followed by CR LF leave no blank row.
void Screen::console(std::string_view bytes) {
  auto scroll = [this] {
    std::move(cells_.begin() + kCols, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kCols, cells_.end(), Cell{' ', attrs_[kStandard]});
  };
  auto newline = [&] {
    col_ = 0;
    if (++row_ >= kRows) {
      scroll();
      row_ = kRows - 1;
    }
  };
  row_ = std::clamp(row_, 0, kRows - 1);
  col_ = std::clamp(col_, 0, kCols);
  for (char ch : bytes) {
    if (ch == '\r') {
      col_ = 0;
    } else if (ch == '\n') {
      int c = col_;
      newline();
      col_ = c;  // LF keeps the column; the program sends CR LF
    } else if (ch == '\b') {
      if (col_ > 0) --col_;
    } else if (ch == '\a') {
      // The bell is the terminal's business.
    } else {
      if (col_ >= kCols) newline();
      cells_[row_ * kCols + col_] = Cell{static_cast<uint8_t>(ch), attrs_[kStandard]};
      ++col_;
    }
  }
  ++gen_;
}

void Screen::clear() {
  cells_.fill(Cell{' ', attrs_[kStandard]});
  set_pos(0, 0);
  ++gen_;
}

void Screen::clear_eol(int row, int col) {
  if (row >= 0 && row < kRows)
    for (int c = std::max(col, 0); c < kCols; ++c) at(row, c) = Cell{' ', attrs_[kStandard]};
  set_pos(row, col);
  ++gen_;
}

void Screen::clear_eos(int row, int col) {
  // A negative column counts as 0, so the clear cannot reach back into the row above.
  long from = std::max(0L, static_cast<long>(row) * kCols + std::max(col, 0));
  for (long p = from; p < kRows * kCols; ++p) cells_[p] = Cell{' ', attrs_[kStandard]};
  set_pos(row, col);
  ++gen_;
}

// Unlike in box(), reversed corners are not swapped: nothing is cleared, but the cursor still
// moves.
void Screen::clear_rect(int top, int left, int bottom, int right) {
  for (int r = std::max(top, 0); r <= std::min(bottom, kRows - 1); ++r)
    for (int c = std::max(left, 0); c <= std::min(right, kCols - 1); ++c)
      at(r, c) = Cell{' ', attrs_[kStandard]};
  set_pos(top, left);
  ++gen_;
}

// Where parts coincide the later put wins: fill, then sides, then corners. With top == bottom the
// row shows frame[5] between frame[6] and frame[4]. Positions past the end of `frame` are drawn as
// blanks, but a missing ninth character leaves the inside untouched.
void Screen::box(int top, int left, int bottom, int right, std::string_view frame) {
  uint8_t a = attrs_[kStandard];
  auto ch = [&](size_t i) -> uint8_t {
    return i < frame.size() ? static_cast<uint8_t>(frame[i]) : ' ';
  };
  auto put = [&](int r, int c, uint8_t x) {
    if (r >= 0 && r < kRows && c >= 0 && c < kCols) at(r, c) = Cell{x, a};
  };
  if (top > bottom) std::swap(top, bottom);
  if (left > right) std::swap(left, right);
  if (frame.size() > 8)
    for (int r = top + 1; r < bottom; ++r)
      for (int c = left + 1; c < right; ++c) put(r, c, ch(8));
  for (int c = left + 1; c < right; ++c) {
    put(top, c, ch(1));
    put(bottom, c, ch(5));
  }
  for (int r = top + 1; r < bottom; ++r) {
    put(r, right, ch(3));
    put(r, left, ch(7));
  }
  put(top, left, ch(0));
  put(top, right, ch(2));
  put(bottom, right, ch(4));
  put(bottom, left, ch(6));
  set_pos(top + 1, left + 1);
  ++gen_;
}

Image Screen::save() const {
  Image img;
  img.cells = cells_;
  img.row = row_;
  img.col = col_;
  return img;
}

// The colour setting is not part of an image, so it stays as it is now.
void Screen::restore(const Image& img) {
  cells_ = img.cells;
  row_ = img.row;
  col_ = img.col;
  ++gen_;
}

// The rectangle is cut to the screen first, and an empty one gives "". The whole screen takes 25 *
// 80 * 2 = 4000 bytes.
std::string Screen::savescreen(int top, int left, int bottom, int right) const {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  std::string out;
  if (top > bottom || left > right) return out;
  out.reserve(static_cast<size_t>(bottom - top + 1) * (right - left + 1) * 2);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      out += static_cast<char>(at(r, c).ch);
      out += static_cast<char>(at(r, c).attr);
    }
  return out;
}

// Cuts the rectangle as savescreen() does, so a saved string lines up when the same coordinates
// are passed. An odd last byte is ignored.
void Screen::restscreen(int top, int left, int bottom, int right, std::string_view pairs) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  // A short string restores what it holds and leaves the rest.
  size_t i = 0;
  for (int r = top; r <= bottom && i + 2 <= pairs.size(); ++r)
    for (int c = left; c <= right && i + 2 <= pairs.size(); ++c, i += 2) {
      Cell& cell = at(r, c);
      const uint8_t ch = static_cast<uint8_t>(pairs[i]);
      // When the byte differs u must become 0, or glyph() would go on showing the old character.
      cell = Cell{ch, static_cast<uint8_t>(pairs[i + 1]), ch == cell.ch ? cell.u : char16_t{0}};
    }
  ++gen_;
}

// Column 80 is allowed although no cell has it: the cursor stands there after a row is filled.
// Code that indexes a cell by col_ must deal with it first.
void Screen::set_pos(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kCols);
}

std::string Screen::row_text(int row) const { return cells_text(row, 0, kCols); }

std::string Screen::cells_text(int row, int col, int n) const {
  std::string out;
  if (row < 0 || row >= kRows) return out;
  // The end is counted from the col passed in: col -2 with n 5 gives columns 0 to 2.
  for (int c = std::max(col, 0); c < std::min(col + n, kCols); ++c)
    utf8::append(out, at(row, c).glyph());
  return out;
}

std::string Screen::text() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    if (r) out += '\n';
    out += row_text(r);
  }
  return out;
}

}  // namespace runtime
