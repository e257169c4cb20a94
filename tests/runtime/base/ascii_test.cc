#include "runtime/base/ascii.h"

#include <gtest/gtest.h>

namespace runtime::ascii {
namespace {

TEST(Ascii, CaseChangesLatinLettersOnly) {
  // Code page 866 "Ая" and the UTF-8 of "é" keep their bytes.
  EXPECT_EQ(upper("abz\x80\xEF\xC3\xA9 09_"), "ABZ\x80\xEF\xC3\xA9 09_");
  EXPECT_EQ(lower("ABZ\x80\x9F"), "abz\x80\x9F");
  EXPECT_TRUE(iequal("Clients.Dbf", "CLIENTS.DBF"));
  EXPECT_FALSE(iequal("\xA0", "\x80"));  // а and А of code page 866 differ here
  EXPECT_FALSE(iequal("NAME", "NAME "));
}

TEST(Ascii, Trims) {
  using std::string_view_literals::operator""sv;
  struct Case {
    std::string_view in, blanks, left, right, both;
  } cases[] = {
      {"  ab c  ", kSpace, "ab c  ", "  ab c", "ab c"},
      {"", kSpace, "", "", ""},
      {"   ", kSpace, "", "", ""},
      {" x\0 \0"sv, kSpaceOrNul, "x\0 \0"sv, " x", "x"},
      {" x\0"sv, kSpace, "x\0"sv, " x\0"sv, "x\0"sv},
      {"KEY\t \t", " \t", "KEY\t \t", "KEY", "KEY"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_left(c.in, c.blanks), c.left) << c.in;
    EXPECT_EQ(trim_right(c.in, c.blanks), c.right) << c.in;
    EXPECT_EQ(trim(c.in, c.blanks), c.both) << c.in;
  }
}

}  // namespace
}  // namespace runtime::ascii
