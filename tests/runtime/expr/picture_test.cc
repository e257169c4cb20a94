/*
 * Checks the text a value takes under a picture, in two stages. The parse test looks at how a
 * picture string splits into functions and a template. The display tests pass a value, a picture
 * and settings to display_text and compare the exact result, padding included. Dates also depend
 * on the settings, so a separate test varies the date format.
 */
#include "runtime/expr/picture.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

TEST(ParsePicture, FunctionsEndAtTheBlank) {
  Picture p = parse_picture("@KS10");
  EXPECT_TRUE(p.k);
  EXPECT_EQ(p.s, 10);
  EXPECT_EQ(p.tmpl, "");

  p = parse_picture("@ks78");  // functions in either case
  EXPECT_TRUE(p.k);
  EXPECT_EQ(p.s, 78);

  p = parse_picture("@R! 999-99");
  EXPECT_TRUE(p.r);
  EXPECT_TRUE(p.upper);
  EXPECT_EQ(p.s, 0);
  EXPECT_EQ(p.tmpl, "999-99");

  // With no leading @ the whole string is the template, so nothing in it is read as a function.
  p = parse_picture("99999.99");
  EXPECT_FALSE(p.k);
  EXPECT_EQ(p.tmpl, "99999.99");

  p = parse_picture("@BZ");
  EXPECT_TRUE(p.b);
  EXPECT_TRUE(p.z);
  EXPECT_EQ(p.tmpl, "");
}

struct Case {
  Value v;
  const char* picture;
  const char* shown;
};

TEST(DisplayText, TableOfValuesAndPictures) {
  // A numeric template fixes the width: 12 under 9,999 gives five characters, the comma blanked
  // with the unused digits, and 123456.7 under 9999.9 stars each digit place but keeps the point.
  // @R inserts its literals where a plain template overwrites, so 1234567 under 999-999 loses its
  // 4. As a double 2.675 lies slightly below that decimal, so 2.68 can't come from rounding the
  // exact binary value.
  const Case cases[] = {
      {Value::chr("abc"), "", "abc"},
      {Value::chr("abc"), "@!", "ABC"},
      {Value::chr("abcdef"), "!!X", "ABc"},
      {Value::chr("abc"), "XXXXX", "abc  "},  // the template sets the width
      {Value::chr("1234567890"), "@R 999-999-9999", "123-456-7890"},
      {Value::chr("1234567"), "999-999", "123-567"},  // a literal takes the value's place
      {Value::chr("ab"), "@S1", "ab"},                // the window is only for entry
      {Value::num(1234.5), "99999.99", " 1234.50"},
      {Value::num(-12.5), "99999.99", "  -12.50"},
      {Value::num(0.5), "999.99", "  0.50"},
      {Value::num(2.675), "9.99", "2.68"},  // rounds half away from zero
      {Value::num(123456), "9999", "****"},
      {Value::num(123456.7), "9999.9", "****.*"},
      {Value::num(1234567.891), "9,999,999.99", "1,234,567.89"},
      {Value::num(12), "9,999", "   12"},
      {Value::num(-1234), "99,999", "-1,234"},
      {Value::num(5), "$$$9", "$$$5"},
      {Value::num(5), "***9", "***5"},
      {Value::num(0), "@Z 999", "   "},
      {Value::num(12), "@B 99999", "12   "},
      {Value::num(1234.5), "@E 9,999.99", "1.234,50"},
      {Value::num(12, 4, 0), "@C", "  12 CR"},
      {Value::num(-12, 4, 0), "@X", "  12 DB"},
      {Value::num(3.14159, 8, 2), "", "    3.14"},
      {Value::num(123456, 5, 0), "", "*****"},
      {Value::num(42), "", "        42"},  // the default width of 10
      {Value::date(Date::from_ymd(2024, 12, 31)), "", "31.12.24"},
      {Value::date(Date::from_ymd(1991, 2, 1)), "@E", "01/02/91"},
      {Value::date(Date()), "", "  .  .  "},
      {Value::logic(true), "", "T"},
      {Value::logic(false), "", "F"},
      {Value::logic(true), "Y", "Y"},
      {Value::logic(false), "Y", "N"},
      {Value(), "", ""},
  };
  EvalSettings es;
  for (const Case& c : cases) {
    EXPECT_EQ(display_text(c.v, c.picture, es), c.shown) << "picture \"" << c.picture << '"';
  }
}

TEST(DisplayText, DateFollowsTheDateFormat) {
  EvalSettings es;
  es.date_format = "MM/DD/YYYY";
  EXPECT_EQ(display_text(Value::date(Date::from_ymd(2024, 3, 9)), "", es), "03/09/2024");
  // An empty date keeps the separators and width of the format, with blanks for its digits.
  EXPECT_EQ(display_text(Value::date(Date()), "", es), "  /  /    ");
  es.date_format = "";  // unset: the start-up format, as DTOC has it
  EXPECT_EQ(display_text(Value::date(Date::from_ymd(2024, 3, 9)), "", es),
            dtoc(Date::from_ymd(2024, 3, 9), es));
}

TEST(DisplayText, UpperCasesCyrillic) {
  // а р ё (160, 224, 241) become А Р Ё (128, 144, 240).
  std::string lower = "\xA0\xE0\xF1";
  // The letters sit at different distances from their capitals, 32, 80 and 1, so one fixed offset
  // can't convert all three.
  EXPECT_EQ(display_text(Value::chr(lower), "@!", EvalSettings{}), "\x80\x90\xF0");
}

}  // namespace
}  // namespace runtime
