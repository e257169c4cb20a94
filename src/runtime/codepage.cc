/*
 * Converts text between single-byte code pages and UTF-8, for the screen, for typed keys and for a
 * terminal's bytes. A CodePage keeps two forward tables, one with the page's own characters and
 * one where control bytes are PC pictures, and a reverse list sorted by character, built once in
 * the constructor and searched by from_unicode. from_glyph and typed build on that search: the
 * first adds the pictures, the second refuses controls and tries look-alikes. TerminalCharset
 * works out the output for all 256 screen bytes in advance, and its optional terminal page also
 * decides how input is read.
 */
#include "runtime/codepage.h"

#include <algorithm>

namespace runtime {

namespace utf8 {

// Returns the sequence's length, 1 to 4, or 0 when the text ends inside it, or -1 when the bytes
// are not UTF-8. The caller must keep i below s.size(). On 0 or -1, u may hold a partial value.
int decode(std::string_view s, size_t i, char32_t& u) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    u = c;
    return 1;
  }
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range (no overlong forms, surrogates)
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    u = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    u = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    u = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    // Keeps the value at or below 0x10FFFF, the last code point.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) return -1;
    // Each further byte adds six bits: E2 82 AC gives 0x02, then 0x82, then 0x20AC.
    u = (u << 6) | (d & 0x3F);
  }
  return len;
}

char32_t next(std::string_view s, size_t& i) {
  char32_t u = 0;
  int len = decode(s, i, u);
  if (len <= 0) {
    // One byte only, whatever the failure, so that a good character right after a broken one is
    // still read and a loop over the text always moves on.
    ++i;
    return kReplacement;
  }
  i += static_cast<size_t>(len);
  return u;
}

}  // namespace utf8

namespace {

// What a PC screen draws for 0-31 and 127 (0 as a blank), in every page.
constexpr char32_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t kDelGlyph = 0x2302;

bool is_control(int b) { return b < 0x20 || b == 0x7F; }

// Code page 866, bytes 0x80-0xFF; below them ASCII.
constexpr char32_t kCp866High[128] = {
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

constexpr std::array<char32_t, 256> ascii_with(const char32_t (&high)[128]) {
  std::array<char32_t, 256> t{};
  for (int b = 0; b < 128; ++b) t[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  for (int b = 0; b < 128; ++b) t[static_cast<size_t>(128 + b)] = high[b];
  return t;
}

// Typed characters keyboards and paste produce that have a plain
// look-alike, tried when the page lacks the character itself.
char32_t look_alike(char32_t u) {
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
      return 0x00B7;  // ellipsis: the small dot is the nearest
    case 0x0406:
      return 'I';  // Ukrainian І
    case 0x0456:
      return 'i';  // Ukrainian і
    case 0x2022:
      return 0x2219;  // bullet
    default:
      // Zero means no look-alike; typed() tests it as false.
      return 0;
  }
}

// Drops '-', '_' and blanks and lowers ASCII letters, so "IBM-866" and "ibm_866" both become
// "ibm866".
std::string normal_name(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return n;
}

}  // namespace

CodePage::CodePage(std::string name, const std::array<char32_t, 256>& table)
    : name_(std::move(name)), table_(table), glyphs_(table) {
  // Only glyphs_ gets the pictures; table_ and the reverse list keep what the page itself assigns
  // to these bytes.
  for (int b = 0; b < 0x20; ++b) glyphs_[static_cast<size_t>(b)] = kControlGlyphs[b];
  glyphs_[0x7F] = kDelGlyph;
  for (int b = 0; b < 256; ++b)
    if (table_[static_cast<size_t>(b)] != utf8::kReplacement)
      reverse_.emplace_back(table_[static_cast<size_t>(b)], static_cast<uint8_t>(b));
  // Pairs were entered in byte order and the sort is stable, so where two bytes share a character
  // the lower byte stays first and is the one unique keeps.
  std::stable_sort(reverse_.begin(), reverse_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reverse_.erase(std::unique(reverse_.begin(), reverse_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 reverse_.end());
}

// The binary search relies on reverse_ being sorted by character without duplicates. A miss is -1,
// not 0, because byte 0 is a valid answer.
int CodePage::from_unicode(char32_t u) const {
  if (u == utf8::kReplacement) return -1;
  auto it = std::lower_bound(reverse_.begin(), reverse_.end(), u,
                             [](const auto& e, char32_t v) { return e.first < v; });
  if (it == reverse_.end() || it->first != u) return -1;
  return it->second;
}

// The page's own characters win over the pictures: in 866 U+0020 gives 0x20, though byte 0 is
// drawn as a blank too, while U+263A is found only among the pictures and gives 1.
int CodePage::from_glyph(char32_t u) const {
  int b = from_unicode(u);
  if (b >= 0) return b;
  for (int c = 0; c < 0x20; ++c)
    if (kControlGlyphs[c] == u) return c;
  return u == kDelGlyph ? 0x7F : -1;
}

std::string CodePage::to_utf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Where char is signed, byte 0x80 would index at -128 without the cast.
  for (char ch : bytes) utf8::append(out, table_[static_cast<unsigned char>(ch)]);
  return out;
}

std::string CodePage::glyphs_utf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) utf8::append(out, glyph(static_cast<uint8_t>(ch)));
  return out;
}

std::string CodePage::from_utf8(std::string_view text, char unknown) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // Malformed input arrives from next() as kReplacement, which from_unicode refuses, so it becomes
  // `unknown` as well. Each pass consumes at least one byte and adds exactly one, so the reserved
  // size is enough.
  while (i < text.size()) {
    int b = from_glyph(utf8::next(text, i));
    out += b < 0 ? unknown : static_cast<char>(b);
  }
  return out;
}

// In 866, U+2022 is not assigned, its look-alike U+2219 is, and the result is 0xF9. A control code
// is refused at once, without trying a look-alike.
int CodePage::typed(char32_t u) const {
  int b = from_unicode(u);
  if (b >= 0) return is_control(b) ? -1 : b;
  if (char32_t alike = look_alike(u)) {
    b = from_unicode(alike);
    if (b >= 0 && !is_control(b)) return b;
  }
  return -1;
}

const CodePage& cp866() {
  // Built on the first call and kept until the program ends, so the pointer by_name returns has no
  // owner to free it.
  static const CodePage page("866", ascii_with(kCp866High));
  return page;
}

// The screen's code page 866 glyphs as a constant table: the conveniences
// below are called per cell and need no page object.
constexpr std::array<char32_t, 256> kCp866Glyphs = [] {
  // The same overlay as in the CodePage constructor; change both together, or the per-cell
  // functions and the page object will disagree.
  std::array<char32_t, 256> t = ascii_with(kCp866High);
  for (int b = 0; b < 0x20; ++b) t[static_cast<size_t>(b)] = kControlGlyphs[b];
  t[0x7F] = kDelGlyph;
  return t;
}();

char32_t cp866_to_unicode(uint8_t c) { return kCp866Glyphs[c]; }

std::string cp866_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) utf8::append(out, kCp866Glyphs[static_cast<unsigned char>(ch)]);
  return out;
}
std::string utf8_to_cp866(std::string_view text) { return cp866().from_utf8(text); }
int unicode_to_cp866_typed(char32_t u) { return cp866().typed(u); }

const CodePage* CodePage::by_name(std::string_view name) {
  std::string n = normal_name(name);
  if (n == "866" || n == "cp866" || n == "ibm866") return &cp866();
  return nullptr;
}

TerminalCharset::TerminalCharset(const CodePage& screen) {
  // term_ stays empty here, which tells input_to_utf8 that the terminal speaks UTF-8.
  for (int b = 0; b < 256; ++b) utf8::append(out_[static_cast<size_t>(b)], screen.glyph(b));
}

TerminalCharset::TerminalCharset(const CodePage& screen, std::shared_ptr<const CodePage> term)
    : term_(std::move(term)) {
  // `term` must not be null. The look-up is from_unicode, not from_glyph: the picture U+263A must
  // not go out as control byte 1, which a terminal may act on.
  for (int b = 0; b < 256; ++b) {
    int t = term_->from_unicode(screen.glyph(static_cast<uint8_t>(b)));
    out_[static_cast<size_t>(b)] = t < 0 ? "?" : std::string(1, static_cast<char>(t));
  }
}

// With a terminal page each byte is converted by itself, so input may be cut anywhere between
// calls. Bytes below 0x80 pass unchanged, and a high byte the page does not assign is dropped.
std::string TerminalCharset::input_to_utf8(std::string_view bytes) const {
  if (!term_) return std::string(bytes);
  std::string out;
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (char32_t u = term_->to_unicode(b); u != utf8::kReplacement) {
      utf8::append(out, u);
    }
  }
  return out;
}

}  // namespace runtime
