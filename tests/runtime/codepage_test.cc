#include "runtime/codepage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  EXPECT_EQ(CodePage::by_name("1252"), nullptr);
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

}  // namespace
}  // namespace runtime
