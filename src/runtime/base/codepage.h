// Code pages and UTF-8: every byte <-> Unicode table of the program and the
// one UTF-8 codec.
//
// A CodePage is a single-byte character set: each of the 256 bytes stands
// for one Unicode character (U+FFFD where the page defines none). The text
// of tables, of the screen's cells and of the program's own literals is code
// page 866 (cp866()); other pages are tables of the same form, built in
// (by_name()) or at run time (the terminal's locale character set).
//
// Two readings of a byte: as text (to_unicode: 0-31 and 127 are the control
// characters) and as the screen shows it (glyph: the PC video card draws
// 0-31 and 127 as symbols, 0 as a blank). Every page shares those glyphs.
//
// Tables of other programs hold text in their own page: a single-byte page
// (437, 850, 852, 1251, 1252, ISO-8859-1) or UTF-8. Such text is read as
// characters (read(), chars()) without loss: a byte the page gives no
// character reads as kRawByte + the byte and is written back as that byte.
// A screen cell holds a code page 866 byte or, for what page 866 lacks, the
// character itself (screen.h).
//
// TerminalCharset is what the terminal speaks: UTF-8, or a single-byte page
// (a KOI8-R or CP1251 locale); it turns screen cells into the bytes to send
// and received bytes into UTF-8 for the key decoder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runtime {

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Appends one character. Values that are no character (surrogates, above
// U+10FFFF) are written as U+FFFD.
inline void append(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000 || u > 0x10FFFF) {
    if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) u = kReplacement;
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

// The character at s[i]: its length (1-4) with `u` set; 0 when `s` ends
// inside a character that the next bytes may complete; -1 when the bytes
// are not UTF-8 (a bad lead or continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF).
int decode(std::string_view s, size_t i, char32_t& u);

// The character at s[i], advancing i; what is not UTF-8 (or cut short)
// gives U+FFFD for one byte.
char32_t next(std::string_view s, size_t& i);

}  // namespace utf8

// A byte with no character of its own in a table's text: kRawByte + byte
// (0x80-0xFF), a code no text character has.
inline constexpr char32_t kRawByte = 0xDC00;

class CodePage {
 public:
  // `table`: the text meaning of each byte, U+FFFD for an undefined byte.
  // `utf8`: the page is UTF-8; `table` then tells what a byte that begins
  // no UTF-8 character shows (code page 1252), and the byte functions below
  // (to_unicode ... typed) are that table's.
  CodePage(std::string name, const std::array<char32_t, 256>& table, bool utf8 = false);

  const std::string& name() const { return name_; }
  bool utf8() const { return utf8_; }
  char32_t to_unicode(uint8_t b) const { return table_[b]; }
  char32_t glyph(uint8_t b) const { return glyphs_[b]; }
  // The byte of a text character; -1 when the page has none.
  int from_unicode(char32_t u) const;
  // The byte the screen shows as `u`: a text character or, failing that, a
  // control byte's glyph (U+263A -> 1); -1 when there is none.
  int from_glyph(char32_t u) const;

  // Text as UTF-8: as text (control characters kept), or with control
  // characters as the PC draws them (C1 ones as U+FFFD); a raw byte as
  // shown() has it.
  std::string to_utf8(std::string_view bytes) const;
  std::string glyphs_utf8(std::string_view bytes) const;
  // UTF-8 to bytes through from_glyph; characters without a byte become
  // `unknown`.
  std::string from_utf8(std::string_view utf8, char unknown = '?') const;

  // A character typed or pasted, as a byte: never 0-31 or 127 (those come
  // as keys); a few typographic characters become their plain look-alike
  // (quotes, dashes); -1 when it has no byte here.
  int typed(char32_t u) const;

  // --- Text as characters (a table's text in its page) --------------------
  // The character at s[i], advancing i past its bytes.
  char32_t read(std::string_view s, size_t& i) const;
  std::u32string chars(std::string_view s) const;
  // Appends the bytes of `u` (a raw byte as itself); false, and nothing
  // appended, when the page cannot hold it.
  bool put(std::string& out, char32_t u) const;
  // The characters as bytes; what the page cannot hold becomes '?'.
  std::string bytes(std::u32string_view chars) const;
  // A typed character as this page's bytes; "" when the page cannot hold it
  // (control characters never: they come as keys).
  std::string typed_bytes(char32_t u) const;
  // What a screen cell shows for a character read: control characters as
  // the PC draws them, a raw byte as code page 1252 shows it (UTF-8) or as
  // U+FFFD, U+FFFD for a character that is not one column wide (combining,
  // wide) or is a C1 control.
  char32_t shown(char32_t u) const;

  // The search's folding table (256 bytes) for text of this page, made from
  // `fold`, code page 866's: a character page 866 has folds as it does
  // there, written back in this page (a Latin letter that folds to its
  // Cyrillic look-alike becomes the Latin capital where the page has no
  // Cyrillic); another letter folds to its capital; UTF-8 folds only its
  // single-byte characters. Code page 866's table is `fold` itself.
  std::string fold_table(std::string_view fold) const;

  // A built-in page by name: "866" (CP866, IBM866), "437", "850", "852",
  // "1251", "1252" (CP1252, WINDOWS-1252, ANSI 1252), "ISO-8859-1" (LATIN1,
  // 8859-1), "UTF-8"; case, blanks, "-" and "_" ignored. nullptr when none.
  static const CodePage* by_name(std::string_view name);
  // The name of every built-in page, as by_name() takes it and name() gives
  // it: the single-byte pages by number, then the named ones and UTF-8.
  static std::vector<std::string> names();
  // A page the user named (an option, the environment): by_name(), or
  // nullptr with `error` refusing the name with the list of names (the
  // name's bytes that are no printable ASCII shown as '?').
  static const CodePage* chosen(std::string_view name, std::string& error);
  // The page a table's header byte 29 (the language driver) names; nullptr
  // for 0 (none) and for values this program does not know.
  static const CodePage* by_language_driver(uint8_t id);

 private:
  std::string name_;
  bool utf8_ = false;
  std::array<char32_t, 256> table_;
  std::array<char32_t, 256> glyphs_;
  std::vector<std::pair<char32_t, uint8_t>> reverse_;  // sorted; the lowest byte of each
};

// Code page 866: the screen's, and every table's that names no other.
const CodePage& cp866();

class TerminalCharset {
 public:
  // A UTF-8 terminal showing cells of `screen`.
  explicit TerminalCharset(const CodePage& screen = cp866());
  // A terminal of the single-byte page `term`; screen glyphs it has no byte
  // for are sent as '?'.
  TerminalCharset(const CodePage& screen, std::shared_ptr<const CodePage> term);

  bool utf8() const { return !term_; }
  // The bytes that show a screen cell holding `b`.
  const std::string& cell(uint8_t b) const { return out_[b]; }
  // Appends the bytes that show the character `u` ('?' where the terminal's
  // page has none).
  void append(std::string& out, char32_t u) const;
  // Received bytes as UTF-8: bytes below 0x80 as they are, the others
  // through the terminal's page (dropped where it defines none).
  std::string input_to_utf8(std::string_view bytes) const;

 private:
  std::shared_ptr<const CodePage> term_;
  std::array<std::string, 256> out_;
};

// Code page 866 conveniences, the forms most callers want.
char32_t cp866_to_unicode(uint8_t c);  // the glyph
// Screen bytes as UTF-8 (glyphs of 0-31 and 127 included, 0 as blank).
std::string cp866_to_utf8(std::string_view bytes);
// UTF-8 text to code page 866 for literals in code and tests ("┌─╥║╝═╘│",
// Cyrillic); characters without a code become '?'.
std::string utf8_to_cp866(std::string_view utf8);
inline void append_utf8(std::string& out, char32_t u) { utf8::append(out, u); }
// A typed character to code page 866: never 0-31 or 127; -1 when unmappable.
int unicode_to_cp866_typed(char32_t u);

// Case in code page 866 (Latin and Cyrillic, Ё/ё and the Ukrainian and
// Belarusian pairs included): UPPER/LOWER, and the letter tests.
std::string upper866(std::string_view s);
std::string lower866(std::string_view s);
void upper866_in_place(std::string& s);
void lower866_in_place(std::string& s);
bool is_alpha866(unsigned char c);
bool is_upper866(unsigned char c);
bool is_lower866(unsigned char c);

}  // namespace runtime
