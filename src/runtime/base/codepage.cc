#include "runtime/base/codepage.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "runtime/base/codepage_tables.h"

namespace runtime {

namespace utf8 {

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
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) return -1;
    u = (u << 6) | (d & 0x3F);
  }
  return len;
}

char32_t next(std::string_view s, size_t& i) {
  char32_t u = 0;
  int len = decode(s, i, u);
  if (len <= 0) {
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

using namespace pages;  // the tables of every page

constexpr std::array<char32_t, 256> ascii_with(const char32_t (&high)[128]) {
  std::array<char32_t, 256> t{};
  for (int b = 0; b < 128; ++b) t[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  for (int b = 0; b < 128; ++b) t[static_cast<size_t>(128 + b)] = high[b];
  return t;
}

// ISO-8859-1: the byte is the character; 0x80-0x9F (C1 controls) have no
// character to show.
constexpr std::array<char32_t, 256> latin1_table() {
  std::array<char32_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<size_t>(b)] =
        b >= 0x80 && b < 0xA0 ? utf8::kReplacement : static_cast<char32_t>(b);
  return t;
}

bool is_raw(char32_t u) { return u >= kRawByte + 0x80 && u <= kRawByte + 0xFF; }

// Whether the terminal gives `u` exactly one column: not a combining or
// zero-width character, not a wide (East Asian) one, not beyond the BMP.
bool one_column(char32_t u) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNot[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},
      {0x0670, 0x0670}, {0x06D6, 0x06ED}, {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0E31, 0x0E31},
      {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1100, 0x115F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
      {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0x231A, 0x231B},
      {0x2329, 0x232A}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xD800, 0xDFFF}, {0xF900, 0xFAFF},
      {0xFE00, 0xFE0F}, {0xFE10, 0xFE19}, {0xFE20, 0xFE6F}, {0xFEFF, 0xFEFF}, {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0xFFFE, 0xFFFF}};
  if (u >= 0x10000) return false;
  for (const Range& r : kNot)
    if (u >= r.lo && u <= r.hi) return false;
  return true;
}

// The capital of a Latin letter (Latin-1 and Latin Extended-A), else `u`.
char32_t latin_capital(char32_t u) {
  if ((u >= 0xE0 && u <= 0xFE && u != 0xF7)) return u - 0x20;
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F) {
    // Pairs capital, small: from 0x100 on even capitals, from 0x139 to
    // 0x148 and from 0x179 odd ones; 0x131 (dotless i) and 0x138 (kra)
    // have none.
    if (u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
    const bool odd_capitals = (u >= 0x139 && u <= 0x148) || u >= 0x179;
    const bool small = odd_capitals ? (u % 2 == 0) : (u % 2 == 1);
    return small ? u - 1 : u;
  }
  return u;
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
      return 0;
  }
}

std::string normal_name(std::string_view name) {
  std::string n;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    n += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  return n;
}

}  // namespace

CodePage::CodePage(std::string name, const std::array<char32_t, 256>& table, bool utf8)
    : name_(std::move(name)), utf8_(utf8), table_(table), glyphs_(table) {
  for (int b = 0; b < 0x20; ++b) glyphs_[static_cast<size_t>(b)] = kControlGlyphs[b];
  glyphs_[0x7F] = kDelGlyph;
  for (int b = 0; b < 256; ++b)
    if (table_[static_cast<size_t>(b)] != utf8::kReplacement)
      reverse_.emplace_back(table_[static_cast<size_t>(b)], static_cast<uint8_t>(b));
  std::stable_sort(reverse_.begin(), reverse_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reverse_.erase(std::unique(reverse_.begin(), reverse_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 reverse_.end());
}

int CodePage::from_unicode(char32_t u) const {
  if (u == utf8::kReplacement) return -1;
  auto it = std::lower_bound(reverse_.begin(), reverse_.end(), u,
                             [](const auto& e, char32_t v) { return e.first < v; });
  if (it == reverse_.end() || it->first != u) return -1;
  return it->second;
}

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
  for (size_t i = 0; i < bytes.size();) {
    char32_t u = read(bytes, i);
    utf8::append(out, is_raw(u) ? shown(u) : u);
  }
  return out;
}

std::string CodePage::glyphs_utf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size();) {
    char32_t u = read(bytes, i);
    // No control character, C1 ones included, reaches the output.
    const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || is_raw(u);
    utf8::append(out, control ? shown(u) : u);
  }
  return out;
}

char32_t CodePage::read(std::string_view s, size_t& i) const {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  if (utf8_) {
    char32_t u = 0;
    int len = utf8::decode(s, i, u);
    if (len > 0) {
      i += static_cast<size_t>(len);
      return u;
    }
  }
  ++i;
  const char32_t u = table_[b];
  return utf8_ || u == utf8::kReplacement ? kRawByte + b : u;
}

std::u32string CodePage::chars(std::string_view s) const {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out += read(s, i);
  return out;
}

bool CodePage::put(std::string& out, char32_t u) const {
  if (u < 0x80) {
    out += static_cast<char>(u);
    return true;
  }
  if (is_raw(u)) {
    out += static_cast<char>(u - kRawByte);
    return true;
  }
  if (utf8_) {
    if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return false;
    utf8::append(out, u);
    return true;
  }
  int b = from_unicode(u);
  if (b < 0) return false;
  out += static_cast<char>(b);
  return true;
}

std::string CodePage::bytes(std::u32string_view chars) const {
  std::string out;
  out.reserve(chars.size());
  for (char32_t u : chars)
    if (!put(out, u)) out += '?';
  return out;
}

std::string CodePage::typed_bytes(char32_t u) const {
  std::string out;
  if (u < 0x20 || u == 0x7F || is_raw(u)) return out;
  if (!utf8_) {
    int b = typed(u);
    if (b >= 0) out += static_cast<char>(b);
    return out;
  }
  if (!put(out, u)) out.clear();
  return out;
}

char32_t CodePage::shown(char32_t u) const {
  if (u < 0x20) return kControlGlyphs[u];
  if (u == 0x7F) return kDelGlyph;
  if (u < 0x80) return u;
  if (is_raw(u)) return utf8_ ? table_[u - kRawByte] : utf8::kReplacement;
  if (u < 0xA0 || !one_column(u)) return utf8::kReplacement;
  return u;
}

std::string CodePage::fold_table(std::string_view fold) const {
  std::string t(256, ' ');
  if (fold.size() < 256) return t;
  if (this == &cp866()) return std::string(fold.substr(0, 256));
  const CodePage& dos = cp866();
  for (int b = 0; b < 256; ++b) {
    char out = static_cast<char>(b);
    const char32_t u = b < 0x80 ? static_cast<char32_t>(b) : (utf8_ ? 0 : table_[b]);
    if (u == 0 || u == utf8::kReplacement) {
      t[static_cast<size_t>(b)] = out;  // a byte of a UTF-8 character, or undefined
      continue;
    }
    const int c = dos.from_unicode(u);
    if (c >= 0) {
      const uint8_t f = static_cast<uint8_t>(fold[static_cast<size_t>(c)]);
      const char32_t fu = dos.to_unicode(f);
      int back = fu < 0x80 ? static_cast<int>(fu) : (utf8_ ? -1 : from_unicode(fu));
      if (back < 0) {
        // The fold's character is not in this page (a Cyrillic look-alike
        // of a Latin letter): the Latin capital that folds to it.
        for (int a = 'A'; a <= 'Z' && back < 0; ++a)
          if (static_cast<uint8_t>(fold[static_cast<size_t>(a)]) == f) back = a;
      }
      if (back >= 0) out = static_cast<char>(back);
    } else {
      const int back = from_unicode(latin_capital(u));
      if (back >= 0) out = static_cast<char>(back);
    }
    t[static_cast<size_t>(b)] = out;
  }
  return t;
}

std::string CodePage::from_utf8(std::string_view text, char unknown) const {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char32_t u = utf8::next(text, i);
    if (utf8_) {
      if (u == utf8::kReplacement || !put(out, u)) out += unknown;
      continue;
    }
    int b = from_glyph(u);
    out += b < 0 ? unknown : static_cast<char>(b);
  }
  return out;
}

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
  static const CodePage page("866", ascii_with(kCp866High));
  return page;
}

namespace {

// The single-byte pages by number (ISO-8859-n as 2859n, KOI8-R as 20866,
// KOI8-U as 21866: the numbers Windows gives them), made when first used.
struct Known {
  int number;
  const char* name;
  const char32_t (*high)[128];
};
constexpr Known kKnown[] = {
    {437, "437", &kCp437High},
    {737, "737", &pages::kCp737High},
    {775, "775", &pages::kCp775High},
    {850, "850", &kCp850High},
    {852, "852", &kCp852High},
    {857, "857", &pages::kCp857High},
    {860, "860", &pages::kCp860High},
    {861, "861", &pages::kCp861High},
    {863, "863", &pages::kCp863High},
    {865, "865", &pages::kCp865High},
    {869, "869", &pages::kCp869High},
    {874, "874", &pages::kCp874High},
    {1250, "1250", &pages::kCp1250High},
    {1251, "1251", &kCp1251High},
    {1252, "1252", &kCp1252High},
    {1253, "1253", &pages::kCp1253High},
    {1254, "1254", &pages::kCp1254High},
    {1255, "1255", &pages::kCp1255High},
    {1256, "1256", &pages::kCp1256High},
    {1257, "1257", &pages::kCp1257High},
    {1258, "1258", &pages::kCp1258High},
    {10000, "10000", &pages::kCp10000High},
    {10006, "10006", &pages::kCp10006High},
    {10007, "10007", &pages::kCp10007High},
    {10029, "10029", &pages::kCp10029High},
    {20866, "KOI8-R", &pages::kCpKoi8RHigh},
    {21866, "KOI8-U", &pages::kCpKoi8UHigh},
    {28592, "ISO-8859-2", &pages::kCpIso88592High},
    {28595, "ISO-8859-5", &pages::kCpIso88595High},
    {28597, "ISO-8859-7", &pages::kCpIso88597High},
    {28599, "ISO-8859-9", &pages::kCpIso88599High},
    {28603, "ISO-8859-13", &pages::kCpIso885913High},
    {28605, "ISO-8859-15", &pages::kCpIso885915High},
};
constexpr size_t kKnownCount = sizeof kKnown / sizeof kKnown[0];

// A page by its number; nullptr when there is none of that number.
const CodePage* known_page(int number) {
  static std::unique_ptr<const CodePage> made[kKnownCount];
  static std::once_flag once[kKnownCount];
  for (size_t i = 0; i < kKnownCount; ++i) {
    if (kKnown[i].number != number) continue;
    std::call_once(once[i], [i] {
      made[i] = std::make_unique<const CodePage>(kKnown[i].name, ascii_with(*kKnown[i].high));
    });
    return made[i].get();
  }
  return nullptr;
}

const CodePage& built_in(int which) {
  static const CodePage kLatin1("ISO-8859-1", latin1_table());
  static const CodePage kUtf8("UTF-8", ascii_with(kCp1252High), true);
  if (which == 88591 || which == 28591) return kLatin1;
  if (which == 8) return kUtf8;
  const CodePage* p = known_page(which);
  return p ? *p : cp866();
}

}  // namespace

// The screen's code page 866 glyphs as a constant table: the conveniences
// below are called per cell and need no page object.
constexpr std::array<char32_t, 256> kCp866Glyphs = [] {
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
  if (n == "utf8" || n == "cp65001" || n == "65001") return &built_in(8);
  if (n == "iso88591" || n == "88591" || n == "latin1" || n == "isolatin1") return &built_in(88591);
  if (n == "koi8r") return known_page(20866);
  if (n == "koi8u") return known_page(21866);
  if (n == "macintosh" || n == "macroman") return known_page(10000);
  if (n == "macgreek") return known_page(10006);
  if (n == "maccyrillic") return known_page(10007);
  if (n == "maclatin2" || n == "maccentraleurope") return known_page(10029);
  if (n == "latin2") return known_page(28592);
  if (n == "latin9") return known_page(28605);
  // ISO-8859-n, also as 8859-n or 2859n.
  for (std::string_view prefix : {"iso8859", "8859", "2859"}) {
    if (n.size() > prefix.size() && n.size() <= prefix.size() + 2 &&
        n.compare(0, prefix.size(), prefix) == 0) {
      const std::string part = n.substr(prefix.size());
      if (part.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      const int number = 28590 + std::stoi(part);
      return number == 28591 ? &built_in(88591) : known_page(number);
    }
  }
  // The number, after the prefixes writers put before it.
  for (std::string_view prefix : {"windows", "win", "ansi", "cp", "ibm", "oem", "dos"}) {
    if (n.size() > prefix.size() && n.compare(0, prefix.size(), prefix) == 0) {
      n.erase(0, prefix.size());
      break;
    }
  }
  if (n == "866") return &cp866();
  if (n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos ||
      n[0] == '0')
    return nullptr;
  return known_page(std::stoi(n));
}

std::vector<std::string> CodePage::names() {
  std::vector<std::string> n;
  bool cp866_named = false;
  for (const Known& k : kKnown) {
    if (!cp866_named && k.number > 866) {
      n.push_back(cp866().name());
      cp866_named = true;
    }
    if (k.number == 28592) n.push_back(built_in(88591).name());
    n.push_back(k.name);
  }
  n.push_back(built_in(8).name());
  return n;
}

const CodePage* CodePage::chosen(std::string_view name, std::string& error) {
  const CodePage* p = by_name(name);
  if (p) return p;
  std::string shown;
  for (char c : name) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  error = "unknown code page '" + shown + "'; the code pages:";
  for (const std::string& n : names()) error += " " + n;
  return nullptr;
}

const CodePage* CodePage::by_language_driver(uint8_t id) {
  // The language driver byte gives each country its own driver of the same
  // page (0x1F Czech 852 is python3-dbf's mark for 852); the readers of
  // other programs (python3-dbfread) take them so. The multi-byte East Asian
  // pages (0x13, 0x4D-0x4F, 0x78-0x7B) and Kamenicky and Mazovia (0x68,
  // 0x69) are not among them.
  int number = 0;
  switch (id) {
    case 0x01:  // US MS-DOS
    case 0x09:  // Dutch
    case 0x0B:  // Finnish
    case 0x0D:  // French
    case 0x0F:  // German
    case 0x11:  // Italian
    case 0x15:  // Swedish
    case 0x18:  // Spanish
    case 0x19:  // English (Britain)
    case 0x1B:  // English (US)
      number = 437;
      break;
    case 0x02:  // International MS-DOS
    case 0x0A:  // Dutch
    case 0x0E:  // French
    case 0x10:  // German
    case 0x12:  // Italian
    case 0x14:  // Spanish
    case 0x16:  // Swedish
    case 0x1A:  // English (Britain)
    case 0x1D:  // French
    case 0x25:  // Portuguese
    case 0x37:  // English (US)
      number = 850;
      break;
    case 0x03:  // Windows ANSI
    case 0x57:  // ANSI (ESRI's default)
    case 0x58:  // Western European ANSI
    case 0x59:  // Spanish ANSI
      number = 1252;
      break;
    case 0x04:  // Standard Macintosh
      number = 10000;
      break;
    case 0x08:  // Danish
    case 0x17:  // Norwegian
    case 0x66:  // Nordic MS-DOS
      number = 865;
      break;
    case 0x1C:  // French Canadian
      number = 863;
      break;
    case 0x1F:  // Czech
    case 0x22:  // Hungarian
    case 0x23:  // Polish
    case 0x40:  // Romanian
    case 0x64:  // Eastern European MS-DOS
      number = 852;
      break;
    case 0x24:  // Portuguese
      number = 860;
      break;
    case 0x26:  // Russian
    case 0x65:  // Russian MS-DOS
      return &cp866();
    case 0x50:  // Thai
    case 0x7C:  // Thai Windows
      number = 874;
      break;
    case 0x67:  // Icelandic MS-DOS
      number = 861;
      break;
    case 0x6A:  // Greek MS-DOS (437G)
      number = 737;
      break;
    case 0x6B:  // Turkish MS-DOS
      number = 857;
      break;
    case 0x7D:  // Hebrew Windows
      number = 1255;
      break;
    case 0x7E:  // Arabic Windows
      number = 1256;
      break;
    case 0x96:  // Russian Macintosh
      number = 10007;
      break;
    case 0x97:  // Macintosh EE
      number = 10029;
      break;
    case 0x98:  // Greek Macintosh
      number = 10006;
      break;
    case 0xC8:  // Eastern European Windows
      number = 1250;
      break;
    case 0xC9:  // Russian Windows
      number = 1251;
      break;
    case 0xCA:  // Turkish Windows
      number = 1254;
      break;
    case 0xCB:  // Greek Windows
      number = 1253;
      break;
    default:
      return nullptr;
  }
  return known_page(number);
}

TerminalCharset::TerminalCharset(const CodePage& screen) {
  for (int b = 0; b < 256; ++b) utf8::append(out_[static_cast<size_t>(b)], screen.glyph(b));
}

TerminalCharset::TerminalCharset(const CodePage& screen, std::shared_ptr<const CodePage> term)
    : term_(std::move(term)) {
  for (int b = 0; b < 256; ++b) {
    int t = term_->from_unicode(screen.glyph(static_cast<uint8_t>(b)));
    out_[static_cast<size_t>(b)] = t < 0 ? "?" : std::string(1, static_cast<char>(t));
  }
}

void TerminalCharset::append(std::string& out, char32_t u) const {
  if (!term_) {
    utf8::append(out, u);
    return;
  }
  int t = term_->from_unicode(u);
  out += t < 0x20 || t == 0x7F ? '?' : static_cast<char>(t);
}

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

namespace {

// Code page 866: А-П 80-8F, Р-Я 90-9F, а-п A0-AF, р-я E0-EF, then the pairs
// Ё ё (F0 F1), Є є, Ї ї, Ў ў (F2-F7), upper case first.
unsigned char up866(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x50);
  if (c >= 0xF0 && c <= 0xF7 && (c & 1)) return static_cast<unsigned char>(c - 1);
  return c;
}

unsigned char down866(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0x80 && c <= 0x8F) return static_cast<unsigned char>(c + 0x20);
  if (c >= 0x90 && c <= 0x9F) return static_cast<unsigned char>(c + 0x50);
  if (c >= 0xF0 && c <= 0xF7 && !(c & 1)) return static_cast<unsigned char>(c + 1);
  return c;
}

struct Tables {
  unsigned char up[256], down[256];
  Tables() {
    for (int i = 0; i < 256; ++i) {
      up[i] = up866(static_cast<unsigned char>(i));
      down[i] = down866(static_cast<unsigned char>(i));
    }
  }
};
const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

void upper866_in_place(std::string& s) {
  const Tables& t = tables();
  for (char& c : s) c = static_cast<char>(t.up[static_cast<unsigned char>(c)]);
}

void lower866_in_place(std::string& s) {
  const Tables& t = tables();
  for (char& c : s) c = static_cast<char>(t.down[static_cast<unsigned char>(c)]);
}

bool is_upper866(unsigned char c) { return down866(c) != c; }
bool is_lower866(unsigned char c) { return up866(c) != c; }
bool is_alpha866(unsigned char c) { return is_upper866(c) || is_lower866(c); }

std::string upper866(std::string_view s) {
  std::string r(s);
  upper866_in_place(r);
  return r;
}

std::string lower866(std::string_view s) {
  std::string r(s);
  lower866_in_place(r);
  return r;
}

}  // namespace runtime
