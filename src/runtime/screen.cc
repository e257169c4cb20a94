/*
 * Holds the program's screen in memory as cells of one code page 866 byte and one colour
 * attribute, and converts text between that code page and Unicode. Drawing methods change the
 * cells and the cursor and then raise gen_; nothing here sends anything to a terminal. Colour
 * strings go through parse_color() into five attribute places, of which the standard one paints
 * console text, cleared areas and boxes. write() takes its attribute from the caller instead.
 */
#include "runtime/screen.h"

#include <algorithm>
#include <cctype>

namespace runtime {

namespace {

// Code page 866 as shown on a PC screen: 0-31 and 127 are the glyphs the
// video card draws for them (0 as a blank), 255 is the no-break space.
constexpr char32_t kCp866[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Decodes one UTF-8 character at s[i]; advances i. Malformed bytes come out
// as U+FFFD one byte at a time.
char32_t next_utf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
  // A lead byte whose sequence would run past the end of the text is treated as malformed, so the
  // loop below never reads beyond it.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t u = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    // Skipping the lead byte alone keeps a good character after a broken sequence: C3 41 gives
    // U+FFFD and then 'A'.
    if ((d & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Six bits are added per continuation byte: D0 90 starts as 0x10 and becomes 0x410, which the
    // table holds at byte 0x80.
    u = (u << 6) | (d & 0x3F);
  }
  i += len;
  return u;
}

// Reverse lookup over the table; `typed` leaves out 0-31 and 127, which are
// key codes when they come from the keyboard.
int reverse(char32_t u, bool typed) {
  if (u == 0x20) return 0x20;
  // ASCII bypasses the table, so a line feed in UTF-8 text stays 0x0A instead of being looked up
  // among the glyphs of 0-31.
  if (u < 0x80) {
    if (typed && (u < 0x20 || u == 0x7F)) return -1;
    return static_cast<int>(u);
  }
  // Untyped U+263A is found at byte 1; typed, that slot is skipped and the result is -1.
  for (int c = 0; c < 256; ++c) {
    if (typed && (c < 0x20 || c == 0x7F)) continue;
    if (kCp866[c] == u) return c;
  }
  return -1;
}

// The index is the colour's bits: 1 blue, 2 green, 4 red. parse_side() reads each of these names
// back to its own index, which lets color() strings be passed to setcolor() again.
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
  if (std::all_of(letters.begin(), letters.end(), [](char d) { return d >= '0' && d <= '9'; })) {
    // Two digits at most, which also keeps stoi from overflowing.
    if (letters.size() > 2) return -1;
    int n = std::stoi(letters);
    return n <= 15 ? n : -1;
  }
  // The letters are OR-ed together, so their order and repetition do not matter: GR and RG are
  // both 6.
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

// In color()'s form these are "W/N,N/W,N/N,N/N,N/W".
constexpr uint8_t kDefaultAttrs[5] = {0x07, 0x70, 0x00, 0x00, 0x70};

}  // namespace

// U+2500, a box line, takes the three-byte branch and becomes E2 94 80.
void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

char32_t cp866_to_unicode(uint8_t c) { return kCp866[c]; }

std::string cp866_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
  // index.
  for (char ch : bytes) append_utf8(out, kCp866[static_cast<unsigned char>(ch)]);
  return out;
}

std::string utf8_to_cp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    // Characters without a place in the code page become '?', and so does each malformed byte,
    // since U+FFFD is not in the table.
    int c = reverse(next_utf8(utf8, i), false);
    out += static_cast<char>(c < 0 ? '?' : c);
  }
  return out;
}

int unicode_to_cp866_typed(char32_t u) {
  int c = reverse(u, true);
  if (c >= 0) return c;
  // Characters keyboards and paste produce that have a plain look-alike.
  switch (u) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x00AB:
    case 0x00BB:
    case 0x2033:
      return '"';
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015:
    case 0x2212:
      return '-';
    case 0x2026:
      return 0xFA;  // ellipsis: the small dot is the nearest
    case 0x0406:
      return 'I';  // Ukrainian І
    case 0x0456:
      return 'i';  // Ukrainian і
    // The table has this character at 7, but the typed lookup leaves out 0-31, so it arrives here.
    case 0x2022:
      return 0xF9;  // bullet
    default:
      return -1;
  }
}

// "GR+/B" gives 0x1E: foreground 6 with the bright bit, background 1. "+W/12" gives 0xCF, because
// background 12 is split into 4 and the blink bit. When the text is refused, r.ok is not set and
// the caller keeps its old colour.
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
  if (b == std::string::npos && !bright && !blink) return r;  // "" or blanks
  // Without a slash the whole text is the foreground, and the empty background part reads as
  // black.
  auto slash = rest.find('/');
  std::string_view fg_part = std::string_view(rest).substr(0, slash);
  std::string_view bg_part =
      slash == std::string::npos ? std::string_view() : std::string_view(rest).substr(slash + 1);
  if (bg_part.find('/') != std::string_view::npos) return r;
  int fg = parse_side(fg_part);
  int bg = parse_side(bg_part);
  if (fg < 0 || bg < 0) return r;
  if (bg > 7) {  // a numeric background 8-15 is the blink/bright-background bit
    bg &= 7;
    blink = true;
  }
  r.ok = true;
  // A numeric foreground of 8-15 already contains the bright bit, so "14" and "GR+" give the same
  // attribute.
  r.attr = static_cast<uint8_t>(fg | (bright ? 0x08 : 0) | (bg << 4) | (blink ? 0x80 : 0));
  return r;
}

Screen::Screen() {
  cells_.fill(Cell{});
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

// Returns the colours as they were before the call; passing that string back restores all five
// places. An empty item keeps its place, so ",R" changes the second one alone, and items after the
// fifth are ignored.
std::string Screen::setcolor(std::string_view colors) {
  std::string prev = color();
  size_t start = 0;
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
    // Four characters written at row 2, column 78 start at cell 238: two end row 2, two begin row
    // 3, and the cursor is left at row 3, column 2. A negative column counts back into the row
    // before.
    if (pos >= 0 && pos < kRows * kCols) cells_[pos] = Cell{static_cast<uint8_t>(ch), a};
    ++pos;
  }
  if (bytes.empty()) {
    set_pos(row, col);
  } else if (pos % kCols == 0 && pos > 0) {
    // Ended exactly at a row's end: COL() reads 80 on that row.
    set_pos(static_cast<int>(pos / kCols) - 1, kCols);
  } else {
    set_pos(static_cast<int>(pos / kCols), static_cast<int>(pos % kCols));
  }
  ++gen_;
}

// Works like a teletype at the cursor, painting in the standard colour. A full row leaves col_ at
// 80 and the wrap waits for the next printable character, so 80 characters followed by CR LF do
// not produce an empty row.
void Screen::console(std::string_view bytes) {
  auto scroll = [this] {
    // The rows overlap, which a forward move allows because the destination lies before the
    // source.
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
  // restore() takes the cursor from an image unchecked, so it is brought into range before it is
  // used as an index.
  row_ = std::clamp(row_, 0, kRows - 1);
  col_ = std::clamp(col_, 0, kCols);
  for (char ch : bytes) {
    if (ch == '\r') {
      col_ = 0;
    } else if (ch == '\n') {
      // newline() sets the column to 0, so it is kept here and put back.
      int c = col_;
      newline();
      col_ = c;  // LF keeps the column; the program sends CR LF
    } else if (ch == '\b') {
      if (col_ > 0) --col_;
    } else if (ch == '\a') {
      // The bell is the terminal's business.
    } else {
      // On the bottom row this scrolls first, and the character lands in column 0 of the fresh
      // row.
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
  // A row off the screen clears nothing, but the cursor still moves, clamped to the nearest row.
  if (row >= 0 && row < kRows)
    for (int c = std::max(col, 0); c < kCols; ++c) at(row, c) = Cell{' ', attrs_[kStandard]};
  set_pos(row, col);
  ++gen_;
}

void Screen::clear_eos(int row, int col) {
  // A column beyond 79 carries into the following rows: row 3, column 85 starts at cell 325, which
  // is row 4, column 5. A start above the screen clears all of it.
  long from = std::max(0L, static_cast<long>(row) * kCols + std::max(col, 0));
  for (long p = from; p < kRows * kCols; ++p) cells_[p] = Cell{' ', attrs_[kStandard]};
  set_pos(row, col);
  ++gen_;
}

// Both corners are included. Unlike box(), it does not swap corners given in the wrong order: such
// a rectangle clears nothing.
void Screen::clear_rect(int top, int left, int bottom, int right) {
  for (int r = std::max(top, 0); r <= std::min(bottom, kRows - 1); ++r)
    for (int c = std::max(left, 0); c <= std::min(right, kCols - 1); ++c)
      at(r, c) = Cell{' ', attrs_[kStandard]};
  set_pos(top, left);
  ++gen_;
}

// The frame characters run clockwise from the top left corner: 0 corner, 1 top, 2 corner, 3 right,
// 4 corner, 5 bottom, 6 corner, 7 left. A ninth fills the inside; with eight or fewer the inside
// keeps its content. Characters missing from a short frame are drawn as blanks.
void Screen::box(int top, int left, int bottom, int right, std::string_view frame) {
  uint8_t a = attrs_[kStandard];
  auto ch = [&](size_t i) -> uint8_t {
    return i < frame.size() ? static_cast<uint8_t>(frame[i]) : ' ';
  };
  // Clips cell by cell, so a box partly off the screen shows the part that fits.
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
  // Corners are drawn after the sides, and the bottom ones last, so in a box one row high the
  // bottom corners are what remains.
  put(top, left, ch(0));
  put(top, right, ch(2));
  put(bottom, right, ch(4));
  put(bottom, left, ch(6));
  set_pos(top + 1, left + 1);
  ++gen_;
}

// The image holds the cells and the cursor but not the colour settings, which therefore stay as
// they are across a restore().
Image Screen::save() const {
  Image img;
  img.cells = cells_;
  img.row = row_;
  img.col = col_;
  return img;
}

void Screen::restore(const Image& img) {
  cells_ = img.cells;
  row_ = img.row;
  col_ = img.col;
  ++gen_;
}

// Gives two bytes per cell, character then attribute, row by row; a rectangle of 2 by 2 cells
// makes 8 bytes. The part off the screen is cut off first, and nothing left gives an empty string.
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

// Clips the corners exactly as savescreen() does, so the same rectangle puts every pair back in
// its cell. The pairs carry no width: a rectangle of another width would shift them. The cursor
// does not move.
void Screen::restscreen(int top, int left, int bottom, int right, std::string_view pairs) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  // A short string restores what it holds and leaves the rest.
  size_t i = 0;
  for (int r = top; r <= bottom && i + 2 <= pairs.size(); ++r)
    for (int c = left; c <= right && i + 2 <= pairs.size(); ++c, i += 2)
      at(r, c) = Cell{static_cast<uint8_t>(pairs[i]), static_cast<uint8_t>(pairs[i + 1])};
  ++gen_;
}

// Column 80 is allowed and means just past the row's end; code that indexes cells_ with col_ has
// to wrap first, as console() does. gen_ is not raised here but by the drawing methods that call
// it.
void Screen::set_pos(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kCols);
}

// Gives the characters without their colours, as UTF-8, so the string can be longer than 80 bytes.
// A row off the screen gives an empty string.
std::string Screen::row_text(int row) const {
  std::string bytes;
  if (row < 0 || row >= kRows) return bytes;
  for (int c = 0; c < kCols; ++c) bytes += static_cast<char>(at(row, c).ch);
  return cp866_to_utf8(bytes);
}

std::string Screen::text() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) {
    // The line breaks stand between rows, with none after the last.
    if (r) out += '\n';
    out += row_text(r);
  }
  return out;
}

}  // namespace runtime
