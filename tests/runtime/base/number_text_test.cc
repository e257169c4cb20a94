// Numbers as tables store them: the reader of numeric field texts against
// Python's float(), and STR of wide fields against Python's exact decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "runtime/base/value.h"
#include "support/test_files.h"

using runtime::read_number;
using runtime::str_num;
using runtime::Value;
using tabletest::python;
using tabletest::TempDir;
using tabletest::write_file;

namespace {

std::string hex(std::string_view s) {
  std::string o;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    o += b;
  }
  return o;
}

std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

template <size_t N>
const char* pick(std::mt19937& rng, const char* const (&from)[N]) {
  return from[rng() % N];
}

// Texts as writers store them, and texts no writer should: every piece of
// the number's form, alone and combined, with padding and garbage.
std::vector<std::string> numeric_texts() {
  std::mt19937 rng(20240611);
  static const char* const kPad[] = {"", "", "", " ", "   ", "\t", "*"};
  static const char* const kSign[] = {"", "", "", "", "-", "-", "+", "- ", "--"};
  static const char* const kPoint[] = {"", ".", ".", ","};
  static const char* const kExp[] = {"",      "",  "",   "e5",  "E-01", "E+300", "e400",
                                     "e-400", "E", "e+", "E-0", "e308", "e-324", "E+02"};
  static const char* const kTail[] = {"", "", "", "", "", "", "", "x", ".5", "e", "_"};
  static const char* const kWhole[] = {
      "inf", "-Infinity", "nan",   "NaN",    "+inf",  "-nan",  "infx", "infinity ", "0x10",
      ".",   "-",         "",      "e5",     ".e1",   "5.",    ".5",   "1_000",     "1__0",
      "_1",  "1_.5",      "1e1_0", "1_e1",   "1e",    "1,5",   "- 5",  "++1",       "00012",
      "0.0", "-0",        "-0.00", "1e-400", "2.675", "0.125", "    *"};
  std::vector<std::string> out(std::begin(kWhole), std::end(kWhole));
  static const std::string kBytes(" 0123456789+-.eE*,_\t\0x", 22);
  for (int k = 0; k < 20000; ++k) {
    std::string s;
    if (k % 10 == 9) {
      // Any mix of the characters a number is made of.
      const int n = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) s += kBytes[rng() % kBytes.size()];
      out.push_back(s);
      continue;
    }
    s += pick(rng, kPad);
    s += pick(rng, kSign);
    if (rng() % 4 == 0) s += std::string(1 + rng() % 3, '0');
    std::string ip = digits(rng, static_cast<int>(rng() % 26));
    if (ip.size() > 2 && rng() % 8 == 0) ip.insert(1 + rng() % (ip.size() - 1), "_");
    s += ip;
    s += pick(rng, kPoint);
    s += digits(rng, static_cast<int>(rng() % 21));
    s += pick(rng, kExp);
    s += pick(rng, kTail);
    s += pick(rng, kPad);
    out.push_back(s);
  }
  return out;
}

// Every text Python's float() accepts gives the same double; the others
// follow the reader's own rules (the table below).
TEST(NumberText, ReadsWhatPythonsFloatReads) {
  TempDir t;
  std::vector<std::string> texts = numeric_texts();
  std::string lines;
  for (const std::string& s : texts) lines += hex(s) + "\n";
  write_file(t / "texts", lines);
  int rc = 0;
  std::string out = python(R"PY(
import sys
for line in open(')PY" + (t / "texts") +
                               R"PY('):
    b = bytes.fromhex(line.strip())
    try:
        v = float(b)
    except ValueError:
        print('-')
        continue
    print('nan' if v != v else v.hex())
)PY",
                           &rc);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::string want;
  size_t compared = 0;
  for (const std::string& s : texts) {
    ASSERT_TRUE(std::getline(in, want)) << "python stopped early";
    if (want == "-") continue;
    ++compared;
    const double got = read_number(s);
    if (want == "nan") {
      EXPECT_TRUE(std::isnan(got)) << '"' << s << "\" read as " << got;
    } else {
      const double w = std::strtod(want.c_str(), nullptr);
      EXPECT_EQ(got, w) << '"' << s << "\" read as " << got << ", float() gives " << want;
    }
  }
  // The generator must keep feeding the comparison.
  EXPECT_GT(compared, texts.size() / 5);
}

TEST(NumberText, TextsFloatRefusesFollowTheReadersRules) {
  struct Case {
    std::string text;
    double want;
  };
  const Case cases[] = {
      {std::string("\0\0 12.5\0", 8), 12.5},  // NUL padding of foreign writers
      {"    *", 0},                           // a value that did not fit
      {"**12", 12},                           // asterisks around a number
      {"1,5", 1.5},                           // a comma for the point
      {"- 5", -5},                            // blanks after the sign (older writers)
      {"  1.5E", 1.5},                        // a cut exponent is not read
      {"1e+", 1},
      {"12abc", 12},  // garbage after the number
      {"1_", 1},
      {"abc", 0},  // no digits
      {".", 0},
      {"+-1", 0},
      {"0x10", 0},
      {"infx", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(read_number(c.text), c.want) << '"' << c.text << '"';
}

// Past 15 digits STR is the double's exact decimal value rounded half away
// from zero at the decimals, what Python's decimal module gives; the text
// reads back as the same double.
TEST(NumberText, WideStrIsTheExactDecimalAndStable) {
  struct Shape {
    int w, d;
  };
  const Shape shapes[] = {{24, 15}, {24, 0}, {20, 0}, {30, 20}, {254, 120}, {40, 30}};
  std::mt19937_64 rng(7);
  std::vector<std::pair<double, Shape>> cases;
  for (int k = 0; k < 3000; ++k) {
    const double m = static_cast<double>(rng() >> 11) / static_cast<double>(1ULL << 53);
    double v = m * std::pow(10.0, static_cast<int>(rng() % 30) - 5);
    if (rng() % 2) v = -v;
    const Shape s = shapes[rng() % std::size(shapes)];
    // Only values too wide for a scaled 64-bit integer take this path.
    if (std::fabs(v) * std::pow(10.0, s.d) < 1e15) continue;
    cases.push_back({v, s});
  }
  // Carries through nines and exact halves (rounded away from zero).
  for (double v : {999999999999999.96, -999999999999999.96, 1e15 + 0.5, -(1e15 + 0.5), 0.0,
                   123456789012345678.0})
    for (Shape sh : {Shape{20, 0}, Shape{20, 1}, Shape{40, 30}}) cases.push_back({v, sh});
  TempDir t;
  std::string lines;
  for (const auto& [v, s] : cases) {
    char b[64];
    std::snprintf(b, sizeof b, "%a %d %d\n", v, s.w, s.d);
    lines += b;
  }
  write_file(t / "values", lines);
  int rc = 0;
  std::string out = python(R"PY(
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 2000
for line in open(')PY" + (t / "values") +
                               R"PY('):
    h, w, d = line.split()
    w, d = int(w), int(d)
    q = Decimal(float.fromhex(h)).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
    s = format(q, 'f')
    if q == 0 and s.startswith('-'):
        s = s[1:]
    print(s.rjust(w) if len(s) <= w else '*' * w)
)PY",
                           &rc);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::string want;
  for (const auto& [v, s] : cases) {
    ASSERT_TRUE(std::getline(in, want));
    const std::string got = str_num(Value::num(v), s.w, s.d);
    EXPECT_EQ(got, want) << v << " at " << s.w << "," << s.d;
    if (got.find('*') == std::string::npos) {
      EXPECT_EQ(str_num(Value::num(read_number(got)), s.w, s.d), got) << "read back";
    }
  }
  // As GIS exports write them (printf "%24.15f" of a double): the stored
  // text comes back.
  for (const char* text : {"    1234.567890123456664", "       0.100000000000000",
                           "-9876543.123456789180636", "123456789012345685803008"}) {
    const int dec = std::string(text).find('.') == std::string::npos ? 0 : 15;
    EXPECT_EQ(str_num(Value::num(read_number(text)), 24, dec), text);
  }
}

// A field's value as the grid and korvutil show it: at its width and
// decimals; a value another writer stored with fewer decimals to make room
// for its integer part keeps as many decimals as fit (GDAL into N(24,15),
// pyshp into N(12,4)); asterisks once not even the integer part fits.
TEST(NumberText, FieldValueKeepsTheDecimalsThatFit) {
  struct Case {
    const char* stored;
    int w, d;
    const char* shown;
  } cases[] = {
      {"123456789.12", 12, 4, "123456789.12"},
      {"-12345678.90", 12, 3, "-12345678.90"},
      {"123456789012.34567260742", 24, 15, "123456789012.34567260742"},
      {"-98765432.12345679104328", 24, 15, "-98765432.12345679104328"},
      {"1500000000000000000", 19, 11, "1500000000000000000"},
      {"100000000000000001988462", 24, 15, "100000000000000008388608"},
      {"   12.5", 8, 2, "   12.50"},
      {"1.111049E-01", 12, 3, "       0.111"},
      {"99999.5", 5, 0, "*****"},
      {"1E20", 12, 3, "************"},
      {"inf", 10, 2, "**********"},
      {"", 6, 2, "  0.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime::field_num(read_number(c.stored), c.w, c.d), c.shown)
        << '"' << c.stored << "\" at " << c.w << "," << c.d;
}

}  // namespace
