#include <gtest/gtest.h>

#include "edit/edit.h"

namespace {

using runtime::Value;

TEST(Pictures, ByType) {
  struct Case {
    Value v;
    std::string getpic;
    int anylen;
  };
  const Case cases[] = {
      {Value::chr(std::string(10, 'a')), "@KS10", 10},
      {Value::chr(std::string(100, 'a')), "@KS78", 100},
      {Value::chr(std::string(78, 'a')), "@KS78", 78},
      {Value::chr(""), "@KS0", 0},
      {Value::num(1.5, 8, 2), "99999.99", 8},
      {Value::num(123, 5, 0), "99999", 5},
      {Value::num(7, 7, 0), "9999999", 7},  // RECNO()
      {Value::num(3), "9999999999", 10},    // default width
      {Value::num(-0.25, 6, 3), "99.999", 6},
      // Widths other programs write; past 78 the area scrolls.
      {Value::num(0.5, 24, 15), "99999999.999999999999999", 24},
      {Value::num(1, 78, 0), std::string(78, '9'), 78},
      {Value::num(1, 254, 0), "@S78 " + std::string(254, '9'), 254},
      {Value::num(1, 100, 20), "@S78 " + std::string(79, '9') + "." + std::string(20, '9'), 100},
      // A number another writer stored with fewer decimals than the field
      // declares is entered as its digits show (the first key typed then
      // starts a new number in the field's own places).
      {Value::num(123456789.12, 12, 4), "999999999.99", 12},
      {Value::num_text(31647227904, 12, 3, "31647227904"), "999999999999", 12},
      {Value::num_text(0.1111049, 12, 3, "1.111049E-01"), "9999.9999999", 12},
      // Asterisks stored (a NULL, an overflow): the field's own places.
      {Value::num_text(0, 12, 3, "************"), "99999999.999", 12},
      {Value::num(1e30, 24, 15), "99999999.999999999999999", 24},
      {Value::date(runtime::Date::from_ymd(1991, 12, 31)), "", 8},
      {Value::date(runtime::Date()), "", 8},
      {Value::logic(true), "", 1},
      {Value::memo("long text"), "", 0},
      {Value(), "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit::GETPIC(c.v), c.getpic) << c.getpic;
    EXPECT_EQ(edit::ANYLEN(c.v), c.anylen) << c.getpic;
  }
}

TEST(Pictures, CellPictureCutAtTheScreenEdge) {
  Value ten = Value::chr(std::string(10, 'a'));
  EXPECT_EQ(edit::SAYPIC(ten, 70), "XXXXXXXXX");
  EXPECT_EQ(edit::SAYPIC(ten, 1), "XXXXXXXXXX");
  EXPECT_EQ(edit::SAYPIC(ten, 79), "");
  EXPECT_EQ(edit::SAYPIC(Value::chr(std::string(200, 'a')), 0), std::string(79, 'X'));
  // Other types show with their entry picture.
  EXPECT_EQ(edit::SAYPIC(Value::num(1, 8, 2), 75), "99999.99");
  EXPECT_EQ(edit::SAYPIC(Value::logic(false), 3), "");
}

}  // namespace
