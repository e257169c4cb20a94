// A value written on the screen through its picture.
#include "runtime/engines/say.h"

#include <gtest/gtest.h>

#include "runtime/term/screen.h"

namespace runtime {
namespace {

TEST(SayValue, WritesInTheStandardColourAndWraps) {
  Screen s;
  s.setcolor("W+/B");
  say_value(s, 3, 77, Value::chr("abcde"), "@!", EvalSettings{});
  EXPECT_EQ(s.at(3, 77).ch, 'A');
  EXPECT_EQ(s.at(3, 79).ch, 'C');
  EXPECT_EQ(s.at(4, 0).ch, 'D');
  EXPECT_EQ(s.at(4, 1).ch, 'E');
  EXPECT_EQ(s.at(4, 1).attr, 0x1F);
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.col(), 2);
}

}  // namespace
}  // namespace runtime
