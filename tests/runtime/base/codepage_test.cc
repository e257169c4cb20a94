#include "runtime/base/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "support/command.h"

namespace runtime {
namespace {

TEST(Utf8, DecodeCases) {
  struct Case {
    std::string bytes;
    int len;  // 0 cut short, -1 not UTF-8
    char32_t u;
  } cases[] = {
      {"A", 1, U'A'},
      {"\xD0\x96", 2, U'Ж'},
      {"\xE2\x95\x90", 3, U'═'},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xEF\xBF\xBD", 3, 0xFFFD},
      {"\xD0", 0, 0},
      {"\xE2\x95", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\x80", -1, 0},  // a continuation byte first
      {"\xBF", -1, 0},
      {"\xC0\x80", -1, 0},          // overlong NUL
      {"\xC1\xBF", -1, 0},          // overlong
      {"\xE0\x80\xAF", -1, 0},      // overlong '/'
      {"\xF0\x8F\xBF\xBF", -1, 0},  // overlong
      {"\xED\xA0\x80", -1, 0},      // a surrogate
      {"\xF4\x90\x80\x80", -1, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", -1, 0},
      {"\xFF", -1, 0},
      {"\xD0\x41", -1, 0},  // the continuation is no continuation
      {"\xE2\x95\x41", -1, 0},
      {"\xE0\x41", -1, 0},  // caught at once, not held for more bytes
  };
  for (const Case& c : cases) {
    char32_t u = 0;
    EXPECT_EQ(utf8::decode(c.bytes, 0, u), c.len) << testing::PrintToString(c.bytes);
    if (c.len > 0) {
      EXPECT_EQ(u, c.u) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, WholeTextsReplaceEachBadByte) {
  std::string text = "a\xC3\xA9\xFF\xE2\x95z\xE2";
  std::u32string got;
  for (size_t i = 0; i < text.size();) got += utf8::next(text, i);
  EXPECT_EQ(got, U"aé\uFFFD\uFFFD\uFFFDz\uFFFD");

  std::string out;
  for (char32_t u : {char32_t{0x7F}, char32_t{0x80}, char32_t{0xFFFF}, char32_t{0x10FFFF},
                     char32_t{0xD800}, char32_t{0x110000}})
    utf8::append(out, u);
  EXPECT_EQ(out, "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Cp866, TablesBothWays) {
  EXPECT_EQ(cp866_to_unicode(0x00), U' ');
  EXPECT_EQ(cp866_to_unicode(0x0F), U'☼');
  EXPECT_EQ(cp866_to_unicode(0x7F), U'⌂');
  EXPECT_EQ(cp866_to_unicode(0xCD), U'═');
  EXPECT_EQ(cp866_to_unicode(0xF9), U'∙');
  EXPECT_EQ(cp866_to_unicode(0xFA), U'·');
  EXPECT_EQ(cp866_to_unicode(0xFF), U'\u00A0');
  EXPECT_EQ(cp866_to_utf8("\x80\xAF\xE0\xF0\xF1"), "АпрЁё");
  // Every code other than 0 (shown as a blank) comes back from its glyph.
  for (int c = 1; c < 256; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_EQ(utf8_to_cp866(cp866_to_utf8(one)), one) << c;
  }
  EXPECT_EQ(utf8_to_cp866("Ж\r\n€"), "\x86\r\n?");
  EXPECT_EQ(utf8_to_cp866(std::string("\xff\xc3", 2)), "??");  // malformed
}

TEST(Cp866, TypedCharacters) {
  struct Case {
    char32_t u;
    int code;
  } cases[] = {
      {U'a', 'a'}, {U' ', 32},  {U'~', '~'}, {U'Я', 0x9F}, {U'ё', 0xF1}, {U'\u00A0', 255},
      {U'☺', -1},  {U'♪', -1},  {U'⌂', -1},  {U'\r', -1},  {0x7F, -1},   {U'’', '\''},
      {U'“', '"'}, {U'—', '-'}, {U'І', 'I'}, {U'і', 'i'},  {U'€', -1},   {U'░', 0xB0},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_to_cp866_typed(c.u), c.code) << int(c.u);
}

TEST(CodePage, TextAndScreenReadings) {
  const CodePage& p = cp866();
  // As text the control bytes are themselves; on the screen their glyphs.
  EXPECT_EQ(p.to_utf8(std::string("\x00\x01\x7F\x80", 4)), std::string("\x00\x01\x7F", 3) + "А");
  EXPECT_EQ(p.glyphs_utf8(std::string("\x00\x01\x7F\x80", 4)), " ☺⌂А");
  EXPECT_EQ(p.from_unicode(U'☺'), -1);
  EXPECT_EQ(p.from_glyph(U'☺'), 1);
  EXPECT_EQ(p.from_unicode(1), 1);
  EXPECT_EQ(CodePage::by_name("IBM-866"), &p);
  EXPECT_EQ(CodePage::by_name("cp866"), &p);
  EXPECT_EQ(CodePage::by_name("SYSTEM"), nullptr);
}

// A small single-byte page: ASCII, 0x80 'Ж', 0x81 undefined, 0x82 and 0x83
// both U+00A0 (the lower byte is the one written back).
std::shared_ptr<const CodePage> little_page() {
  std::array<char32_t, 256> t;
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = b < 0x80 ? b : 0xFFFD;
  t[0x80] = U'Ж';
  t[0x82] = t[0x83] = 0xA0;
  return std::make_shared<CodePage>("little", t);
}

TEST(CodePage, UndefinedAndDuplicateBytes) {
  auto p = little_page();
  EXPECT_EQ(p->from_unicode(0xFFFD), -1);
  EXPECT_EQ(p->from_unicode(0xA0), 0x82);
  EXPECT_EQ(p->from_utf8("Жé\xC2\xA0"), "\x80?\x82");
  EXPECT_EQ(p->typed(U'Ж'), 0x80);
  EXPECT_EQ(p->typed(U'…'), -1);  // no look-alike in this page
  EXPECT_EQ(cp866().typed(U'…'), 0xFA);
}

TEST(TerminalCharset, CellsAndInput) {
  TerminalCharset u8;
  EXPECT_TRUE(u8.utf8());
  EXPECT_EQ(u8.cell(0x00), " ");
  EXPECT_EQ(u8.cell(0x01), "☺");
  EXPECT_EQ(u8.cell(0xCD), "═");
  EXPECT_EQ(u8.input_to_utf8("\xD0\x96\xFF"), "\xD0\x96\xFF");  // the decoder judges UTF-8

  TerminalCharset one(cp866(), little_page());
  EXPECT_FALSE(one.utf8());
  EXPECT_EQ(one.cell('A'), "A");
  EXPECT_EQ(one.cell(0x86), "\x80");  // Ж
  EXPECT_EQ(one.cell(0xFF), "\x82");  // the no-break space
  EXPECT_EQ(one.cell(0xCD), "?");     // ═ is not in the page
  EXPECT_EQ(one.cell(0x01), "?");
  EXPECT_EQ(one.input_to_utf8("a\x80\x81\x83"), "aЖ\xC2\xA0");
}

// --- The pages of other programs' tables ----------------------------------

TEST(CodePage, ByNameAndByLanguageDriver) {
  struct Name {
    const char* text;
    const char* page;  // nullptr: none
  };
  const Name names[] = {
      {"ISO-8859-1", "ISO-8859-1"},
      {"iso8859_1", "ISO-8859-1"},
      {"UTF-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"1252", "1252"},
      {"CP1251", "1251"},
      {"866", "866"},
      {"Windows-1252", "1252"},
      {"ANSI 1252", "1252"},
      {"cp437", "437"},
      {"IBM850", "850"},
      {"852", "852"},
      {"SYSTEM", nullptr},
      {"", nullptr},
      {"1250", "1250"},
      {"ANSI 1250", "1250"},
      {"CP1257", "1257"},
      {"cp737", "737"},
      {"ISO 8859-2", "ISO-8859-2"},
      {"iso8859-15", "ISO-8859-15"},
      {"88595", "ISO-8859-5"},
      {"28597", "ISO-8859-7"},
      {"KOI8-R", "KOI8-R"},
      {"koi8_u", "KOI8-U"},
      {"macintosh", "10000"},
      {"mac_cyrillic", "10007"},
      {"ISO-8859-16", nullptr},
      {"932", nullptr},
      {"UTF-16", nullptr},
      {"0437", nullptr},
      {"cp", nullptr},
  };
  for (const Name& n : names) {
    const CodePage* p = CodePage::by_name(n.text);
    EXPECT_EQ(p ? p->name() : "-", n.page ? n.page : "-") << n.text;
  }
  // The list an unknown name is refused with: each is a page of that name.
  const std::vector<std::string> listed = CodePage::names();
  EXPECT_EQ(listed.front(), "437");
  EXPECT_EQ(listed.back(), "UTF-8");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "866"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "ISO-8859-1"), 1);
  for (const std::string& n : listed) {
    const CodePage* p = CodePage::by_name(n);
    EXPECT_EQ(p ? p->name() : "-", n);
  }
  struct Driver {
    int id;
    const char* page;
  };
  const Driver drivers[] = {{0x01, "437"}, {0x02, "850"}, {0x03, "1252"}, {0x57, "1252"},
                            {0x26, "866"}, {0x65, "866"}, {0x64, "852"},  {0xC9, "1251"},
                            {0x00, ""},    {0x7F, ""},    {0xC8, "1250"}, {0xFF, ""},
                            {0x7B, ""},    {0x68, ""}};
  for (const Driver& d : drivers) {
    const CodePage* p = CodePage::by_language_driver(static_cast<uint8_t>(d.id));
    EXPECT_EQ(p ? p->name() : "", d.page) << d.id;
  }
}

// Each page beside the Python codec that reads it.
const struct {
  const char* name;
  const char* codec;
} kPages[] = {
    {"437", "cp437"},
    {"737", "cp737"},
    {"775", "cp775"},
    {"850", "cp850"},
    {"852", "cp852"},
    {"857", "cp857"},
    {"860", "cp860"},
    {"861", "cp861"},
    {"863", "cp863"},
    {"865", "cp865"},
    {"866", "cp866"},
    {"869", "cp869"},
    {"874", "cp874"},
    {"1250", "cp1250"},
    {"1251", "cp1251"},
    {"1252", "cp1252"},
    {"1253", "cp1253"},
    {"1254", "cp1254"},
    {"1255", "cp1255"},
    {"1256", "cp1256"},
    {"1257", "cp1257"},
    {"1258", "cp1258"},
    {"10000", "mac_roman"},
    {"10006", "mac_greek"},
    {"10007", "mac_cyrillic"},
    {"10029", "mac_latin2"},
    {"KOI8-R", "koi8_r"},
    {"KOI8-U", "koi8_u"},
    {"ISO-8859-1", "latin1"},
    {"ISO-8859-2", "iso8859_2"},
    {"ISO-8859-5", "iso8859_5"},
    {"ISO-8859-7", "iso8859_7"},
    {"ISO-8859-9", "iso8859_9"},
    {"ISO-8859-13", "iso8859_13"},
    {"ISO-8859-15", "iso8859_15"},
};

// Every byte of every single-byte page means what Python's codec says (a
// C1 control, which nothing shows, as no character).
TEST(CodePage, TablesAgreeWithPythonsCodecs) {
  std::string codecs;
  for (const auto& p : kPages) codecs += std::string(codecs.empty() ? "'" : ",'") + p.codec + "'";
  std::string script = "for cp in [" + codecs +
                       "]:\n"
                       "    out = []\n"
                       "    for b in range(256):\n"
                       "        try: u = ord(bytes([b]).decode(cp))\n"
                       "        except (UnicodeDecodeError, TypeError): u = 0xFFFD\n"
                       "        if 0x80 <= u < 0xA0: u = 0xFFFD\n"
                       "        out.append('%x' % u)\n"
                       "    print(' '.join(out))\n";
  std::string out;
  ASSERT_EQ(command::run("/usr/bin/python3 -c \"" + script + "\"", &out), 0) << out;
  size_t at = 0;
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.name);
    const CodePage* p = CodePage::by_name(page.name);
    ASSERT_NE(p, nullptr);
    std::string line = out.substr(at, out.find('\n', at) - at);
    at = out.find('\n', at) + 1;
    size_t k = 0;
    for (int b = 0; b < 256; ++b) {
      size_t sp = line.find(' ', k);
      char32_t want = static_cast<char32_t>(std::stoul(line.substr(k, sp - k), nullptr, 16));
      k = sp + 1;
      EXPECT_EQ(p->to_unicode(static_cast<uint8_t>(b)), want) << b;
    }
  }
}

// Every language driver of python3-dbfread's table names the page it names
// there, when the program has that page; the others name none (866 then).
TEST(CodePage, LanguageDriversAgreeWithDbfread) {
  std::string out;
  ASSERT_EQ(command::run("/usr/bin/python3 -c \"from dbfread.codepages import codepages\n"
                         "for i, (cp, _) in sorted(codepages.items()): print(i, cp)\"",
                         &out),
            0)
      << out;
  std::istringstream in(out);
  int id = 0, known = 0;
  for (std::string cp; in >> id >> cp;) {
    std::string want;
    for (const auto& page : kPages)
      if (cp == page.codec) want = page.name;
    known += !want.empty();
    const CodePage* p = CodePage::by_language_driver(static_cast<uint8_t>(id));
    EXPECT_EQ(p ? p->name() : "", want) << "0x" << std::hex << id << " " << cp;
  }
  EXPECT_GT(known, 30);
}

// Text read as characters comes back byte for byte, in every page, whatever
// the bytes; UTF-8 reads its characters and keeps every other byte raw.
TEST(CodePage, TextReadsAndWritesBackWithoutLoss) {
  std::mt19937 rng(3);
  std::vector<std::string> texts;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  texts.push_back(all);
  texts.push_back("Lom\xC3\xA9 S\xC3\xA3o \xE2\x82\xAC \xF0\x9F\x98\x80 \xE9 \xC3 \xED\xA0\x80");
  for (int k = 0; k < 200; ++k) {
    std::string s;
    for (int i = 0; i < 20; ++i) s += static_cast<char>(rng() % 256);
    texts.push_back(s);
  }
  std::vector<const CodePage*> pages;
  for (const auto& page : kPages) pages.push_back(CodePage::by_name(page.name));
  pages.push_back(CodePage::by_name("UTF-8"));
  for (const CodePage* p : pages)
    for (const std::string& s : texts) EXPECT_EQ(p->bytes(p->chars(s)), s) << p->name();

  const CodePage& u8 = *CodePage::by_name("UTF-8");
  EXPECT_EQ(u8.chars("Lom\xC3\xA9\xE9\xC3"),
            std::u32string(U"Lomé") + char32_t{kRawByte + 0xE9} + char32_t{kRawByte + 0xC3});
  EXPECT_EQ(u8.to_utf8("S\xC3\xA3o \xE3o \x80"), "São ão €");  // other bytes as 1252 shows them
  const CodePage& w = *CodePage::by_name("1252");
  EXPECT_EQ(w.chars("\xE9\x81"), std::u32string(U"é") + char32_t{kRawByte + 0x81});
  EXPECT_EQ(w.to_utf8("Lom\xE9\x81"), "Lomé\uFFFD");
  EXPECT_EQ(w.glyphs_utf8(std::string("\x01\x00\xE9", 3)), "☺ é");
  EXPECT_EQ(CodePage::by_name("437")->to_utf8("\x82\xA4"), "éñ");
}

TEST(CodePage, ShownAndTypedCharacters) {
  const CodePage& w = *CodePage::by_name("1252");
  const CodePage& u8 = *CodePage::by_name("UTF-8");
  const CodePage& l1 = *CodePage::by_name("ISO-8859-1");
  EXPECT_EQ(w.shown(U'é'), U'é');
  EXPECT_EQ(w.shown(1), U'☺');
  EXPECT_EQ(w.shown(kRawByte + 0x81), 0xFFFDu);
  EXPECT_EQ(u8.shown(kRawByte + 0xE9), U'é');  // a stray byte as code page 1252 shows it
  EXPECT_EQ(l1.shown(0x85), 0xFFFDu);          // no C1 control reaches the screen
  EXPECT_EQ(u8.shown(0x301), 0xFFFDu);         // combining: not a column of its own
  EXPECT_EQ(u8.shown(U'中'), 0xFFFDu);         // two columns wide
  EXPECT_EQ(u8.shown(0x1F600), 0xFFFDu);
  EXPECT_EQ(u8.shown(U'Ж'), U'Ж');

  EXPECT_EQ(w.typed_bytes(U'é'), "\xE9");
  EXPECT_EQ(w.typed_bytes(U'Ж'), "");
  EXPECT_EQ(w.typed_bytes(U'’'), "\x92");                       // the page has the quote itself
  EXPECT_EQ(CodePage::by_name("437")->typed_bytes(U'’'), "'");  // the look-alike
  EXPECT_EQ(u8.typed_bytes(U'Ж'), "\xD0\x96");
  EXPECT_EQ(u8.typed_bytes(U'\r'), "");
  EXPECT_EQ(CodePage::by_name("1251")->typed_bytes(U'Ж'), "\xC6");
}

// The search's folding in other pages, from a code page 866 table that
// folds case, maps Latin letters to their Cyrillic look-alikes and blanks
// punctuation (as the program's does).
TEST(CodePage, FoldingTablesOfOtherPages) {
  std::string fold(256, ' ');
  for (int c = 0; c < 256; ++c) fold[static_cast<size_t>(c)] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) fold[static_cast<size_t>(c)] = static_cast<char>(c - 32);
  fold['a'] = fold['A'] = '\x80';  // А
  fold[0xA0] = '\x80';             // а
  fold[':'] = ' ';
  EXPECT_EQ(cp866().fold_table(fold), fold);
  const std::string w = CodePage::by_name("1252")->fold_table(fold);
  EXPECT_EQ(w['a'], 'A');  // the Latin capital, the page has no Cyrillic
  EXPECT_EQ(w['b'], 'B');
  EXPECT_EQ(w[':'], ' ');
  EXPECT_EQ(w[0xE9], '\xC9');  // é -> É
  EXPECT_EQ(w[0xC9], '\xC9');
  EXPECT_EQ(w[0xFF], '\x9F');  // ÿ -> Ÿ
  const std::string c = CodePage::by_name("1251")->fold_table(fold);
  EXPECT_EQ(c['a'], '\xC0');   // Cyrillic А in 1251
  EXPECT_EQ(c[0xE0], '\xC0');  // а
  const std::string u = CodePage::by_name("UTF-8")->fold_table(fold);
  EXPECT_EQ(u['a'], 'A');
  EXPECT_EQ(u[0xC3], '\xC3');  // bytes of characters stay
  EXPECT_EQ(u[0xA9], '\xA9');
}

TEST(TerminalCharset, CharactersOutsideCodePage866) {
  std::string out;
  TerminalCharset u8;
  u8.append(out, U'é');
  EXPECT_EQ(out, "é");
  TerminalCharset one(cp866(), little_page());
  out.clear();
  one.append(out, U'Ж');
  one.append(out, U'é');
  EXPECT_EQ(out, "\x80?");
}

}  // namespace
}  // namespace runtime
