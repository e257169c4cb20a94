/*
 * Checks the native functions for random numbers, text translation and machine state. The random
 * tests pass an explicit RandomState that advances with each successful draw, so the order of
 * calls decides the values, and two fresh states given the same calls stay equal. The translation
 * tests push text through a 256-entry table indexed by character code, and the machine state tests
 * read a headless terminal.
 */
#include "native/native.h"

#include <gtest/gtest.h>

#include "runtime/fake/headless.h"

namespace native {
namespace {

using runtime::Value;

std::vector<Value> nums(double lo, double hi, double seed) {
  return {Value::num(lo), Value::num(hi), Value::num(seed)};
}

double rnd(RandomState& st, double lo, double hi, double seed) {
  Value v = RANDOM(st, nums(lo, hi, seed));
  EXPECT_TRUE(v.is_num());
  return v.num();
}

TEST(Random, KnownSequence) {
  RandomState st;
  // S3 becomes 3, and 3 / 32749 is below 0.5, so S1 moves: 100001 * 125 % 2796203 = 1315313. Then
  // 1315313 / 2796203 = 0.47039, and times 120 that is 56.447.
  EXPECT_NEAR(rnd(st, 0, 120, 0), 56.447, 0.0005);
  EXPECT_EQ(st.S3, 3);  // the first step of stream 3
  // Now S3 is 32662, which is above one half, so S2 moves instead: (203 * 10001 + 3) % 1717 = 712,
  // and 712 / 1717 * 120 = 49.761.
  EXPECT_NEAR(rnd(st, 0, 120, 0), 49.761, 0.0005);
  EXPECT_NEAR(rnd(st, 0, 120, 0), 95.888, 0.0005);
  // A negative seed starts again from the initial state.
  EXPECT_NEAR(rnd(st, 0, 10, -1), 4.704, 0.0005);
  RandomState fresh;
  EXPECT_DOUBLE_EQ(rnd(st, 0, 10, -1), rnd(fresh, 0, 10, 0));
}

TEST(Random, RangeAndStreams) {
  RandomState st;
  for (int i = 0; i < 20000; ++i) {
    RandomState before = st;
    double r = random0(st, 0, 24);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 24);
    ASSERT_GE(st.S3, 0);
    ASSERT_LE(st.S3, 32748);
    // S1 is only multiplied, with nothing added, so a zero would stay zero for good; the other two
    // streams add 3 and may pass through 0.
    ASSERT_GE(st.S1, 1);
    ASSERT_LE(st.S1, 2796202);
    ASSERT_GE(st.S2, 0);
    ASSERT_LE(st.S2, 1716);
    // Stream 3 chooses which one of the others moves.
    ASSERT_EQ(st.S3, (before.S3 * 32719 + 3) % 32749);
    if (st.S3 / 32749.0 < 0.5) {
      ASSERT_EQ(st.S1, static_cast<int32_t>(int64_t{before.S1} * 125 % 2796203));
      ASSERT_EQ(st.S2, before.S2);
    } else {
      ASSERT_EQ(st.S1, before.S1);
      ASSERT_EQ(st.S2, (before.S2 * 10001 + 3) % 1717);
    }
  }
  RandomState a, b;
  EXPECT_EQ(rnd(a, 5, 5, 0), 5);
  random0(b, 0, 10);
  EXPECT_EQ(a.S3, b.S3);  // equal bounds still advance the streams
  EXPECT_EQ(a.S1, b.S1);
  // Reversed bounds give (HI, LO].
  RandomState c;
  // The draw is 10 + (0 - 10) * f with f in [0, 1), so f = 0 gives 10 and 0 itself is not reached.
  double r = rnd(c, 10, 0, 0);
  EXPECT_GT(r, 0);
  EXPECT_LE(r, 10);
  // Fractions are dropped from the bounds.
  RandomState d, e;
  EXPECT_DOUBLE_EQ(rnd(d, 0.9, 120.7, 0), rnd(e, 0, 120, 0));
}

TEST(Random, SixteenBitBounds) {
  // HI - LO is a 16-bit difference: 0 .. 40000 reads as 0 .. -25536.
  RandomState a, b;
  EXPECT_DOUBLE_EQ(rnd(a, 0, 40000, 0), rnd(b, 0, -25536, 0));
  RandomState c, d;
  // The difference 60000 wraps to -5536, so results run downward from -30000. The 0 .. 1 draw on
  // an equal state supplies the bare fraction.
  EXPECT_DOUBLE_EQ(rnd(c, -30000, 30000, 0),
                   -30000 + static_cast<int16_t>(60000) * (rnd(d, 0, 1, 0)));
}

TEST(Random, PositiveSeedFeedsTheStreams) {
  RandomState st;
  rnd(st, 0, 10, 7);
  // S3 = 32749 + 7, S1 = 100001 + S3, S2 = 203 + S1, then one step.
  RandomState expect{100001 + 32756, 203 + 100001 + 32756, 32756};
  // 32756 leaves 7 modulo 32749, so S3 = (7 * 32719 + 3) % 32749 = 32542. That is above one half,
  // so here it is S2 that moves.
  expect.S3 = (expect.S3 * 32719 + 3) % 32749;
  EXPECT_EQ(st.S3, expect.S3);
  EXPECT_TRUE(st.S1 == expect.S1 * 125 % 2796203 || st.S2 == (expect.S2 * 10001 + 3) % 1717);
}

TEST(Random, BadArgumentsChangeNothing) {
  // The seed limit is 25000, so 25001 is the first one refused; the other rows have a wrong
  // argument count or a wrong type.
  const std::vector<std::vector<Value>> bad = {
      nums(0, 10, 25001),
      {Value::num(0), Value::num(10)},
      {Value::chr("a"), Value::num(10), Value::num(0)},
      {Value::num(0), Value::num(10), Value::num(0), Value::num(0)},
      {Value::num(0), Value::logic(true), Value::num(0)},
      {},
  };
  for (const auto& args : bad) {
    RandomState st;
    Value v = RANDOM(st, args);
    ASSERT_TRUE(v.is_char());
    EXPECT_EQ(v.str(), "errors ");
    // These are the values of a fresh state, so a refused call must not have taken a step.
    EXPECT_EQ(st.S1, 100001);
    EXPECT_EQ(st.S2, 203);
    EXPECT_EQ(st.S3, 32749);
  }
  RandomState st;
  EXPECT_TRUE(RANDOM(st, nums(0, 10, 25000)).is_num());
}

// The search folding table, built from its description.
std::string folding_table() {
  std::string t(256, ' ');
  for (int c = 0; c < 256; ++c) {
    // Codes that no branch below names fold to a blank, among them control codes and box
    // characters.
    int to = ' ';
    if (c == 35 || (c >= 40 && c <= 57))
      to = c;
    else if (c >= 65 && c <= 90)
      to = c;
    else if (c == 91 || c == 123)
      to = '(';
    else if (c == 93 || c == 125)
      to = ')';
    else if (c == 95)
      to = '-';
    else if (c >= 97 && c <= 122)
      to = c - 32;
    else if (c >= 128 && c <= 159)
      to = c;
    else if (c >= 160 && c <= 175)
      to = c - 32;
    else if (c >= 224 && c <= 239)
      to = c - 80;
    // Runs after the case folding, so a small Latin letter arrives here as a capital: 'a' is 97,
    // becomes 65 and then 128.
    const std::pair<int, int> lookalike[] = {{'A', 128}, {'B', 130}, {'C', 145}, {'E', 133},
                                             {'H', 141}, {'K', 138}, {'M', 140}, {'O', 142},
                                             {'P', 144}, {'T', 146}, {'X', 149}, {'Y', 147}};
    for (auto [latin, cyr] : lookalike)
      if (to == latin) to = cyr;
    // Has to follow the folding of small Cyrillic letters: 167 becomes 135 and only then '3'.
    if (to == 135 || to == 157) to = '3';  // З Э
    if (to == 154) to = 156;               // Ъ
    t[c] = static_cast<char>(to);
  }
  return t;
}

TEST(Translate, FoldingTable) {
  const std::string table = folding_table();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "\x80\x82\x91"},
      {"Hello, World!", "\x8d\x85LL\x8e, W\x8eRLD "},
      {"[x_y]{}", "(\x95-\x93)()"},
      {"\xa7\xad\xe0\xed\xea\x9a\x87", "3\x8d\x90\x33\x9c\x9c\x33"},  // з н р э ъ Ъ З
      {"\xb3\xcd\xf0\x01\x7f", "     "},
      {"#09", "#09"},
  };
  for (const auto& c : cases) {
    Value v = TRANSLATE({Value::chr(c.in), Value::chr(table)});
    ASSERT_TRUE(v.is_char());
    EXPECT_EQ(v.str(), c.out) << c.in;
  }
}

TEST(Translate, AnyCodeComesOutAndArgumentsAreChecked) {
  std::string table(300, 'x');
  // A zero byte is a valid result, so the expected strings below are built with explicit lengths.
  table[65] = '\0';
  table[255] = 'y';
  // The literal is split because B is a hex digit and would otherwise be read as part of the \xff
  // escape.
  Value v = TRANSLATE({Value::memo("A\xff"
                                   "B"),
                       Value::chr(table)});
  EXPECT_EQ(v.str(), std::string("\0yx", 3));
  EXPECT_EQ(translate("AA", table), std::string(2, '\0'));

  const std::string t256(256, '.');
  // A table needs at least 256 characters: 255 is refused, while the 300 above were accepted.
  // Empty text, a number or a wrong argument count also gives an empty string.
  const std::vector<std::vector<Value>> bad = {
      {Value::chr(""), Value::chr(t256)},
      {Value::chr("abc"), Value::chr("xyz")},
      {Value::chr("abc"), Value::chr(std::string(255, '.'))},
      {Value::chr("abc")},
      {Value::chr("abc"), Value::chr(t256), Value::chr(t256)},
      {Value::num(1), Value::chr(t256)},
  };
  for (const auto& args : bad) {
    Value r = TRANSLATE(args);
    ASSERT_TRUE(r.is_char());
    EXPECT_EQ(r.str(), "");
  }
}

TEST(MachineState, AttrAndModifiers) {
  fake::HeadlessTerminal t;
  EXPECT_EQ(BIOSATTR(t), 7);
  t.set_bios_attr(0x1E);
  EXPECT_EQ(BIOSATTR(t), 0x1E);
  struct Case {
    runtime::Modifiers m;
    bool shift, ctrl, alt;
  } cases[] = {
      {{false, false, false}, false, false, false}, {{true, false, false}, true, false, false},
      {{false, true, false}, false, true, false},   {{false, false, true}, false, false, true},
      {{true, true, true}, true, true, true},
  };
  for (const auto& c : cases) {
    // A new terminal for each case keeps modifiers held in one from showing in the next.
    fake::HeadlessTerminal h;
    h.hold(c.m);
    h.idle(1);
    (void)h.read_key(0);
    EXPECT_EQ(ISSHIFTON(h), c.shift);
    EXPECT_EQ(ISCTRLON(h), c.ctrl);
    EXPECT_EQ(ISALTON(h), c.alt);
  }
}

}  // namespace
}  // namespace native
