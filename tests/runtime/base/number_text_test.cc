// Numbers as tables store them: the reader of numeric field texts against
// Python's float(), and STR of wide fields against Python's exact decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "runtime/base/field_text.h"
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

// The reader's grammar in dBASE terms, written once more as a regular
// expression: padding (blanks, NULs, white space, asterisks), a sign and
// blanks, digits with one point or comma, an exponent; padding around it.
// Every text it takes reads as the double nearest to its decimal value (as
// Python's float() of the cleaned text gives it) and parses to exactly that
// decimal value; every other text is no number and reads as 0.
TEST(NumberText, ReadsTheDbaseGrammarAndNothingElse) {
  TempDir t;
  std::vector<std::string> texts = numeric_texts();
  std::string lines;
  for (const std::string& s : texts) {
    const runtime::DecimalText x = runtime::parse_decimal(s);
    std::string exact = "-";
    if (x.number())
      exact = (x.neg ? "-" : "") + (x.whole.empty() ? "0" : x.whole) + "." + x.frac + "0";
    lines += hex(s) + " " + exact + "\n";
  }
  write_file(t / "texts", lines);
  int rc = 0;
  std::string out = python(R"PY(
import re
from decimal import Decimal
pad = rb'[ \x00\t\n\x0b\x0c\r*]*'
number = re.compile(pad + rb'([+-]) *(\d+(?:[.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?' + pad + rb'$|' +
                    pad + rb'()(\d+(?:[.,]\d*)?|[.,]\d+)([eE][+-]?\d+)?' + pad + rb'$')
for line in open(')PY" + (t / "texts") +
                               R"PY('):
    h, exact = line.rstrip('\n').split(' ')
    m = number.match(bytes.fromhex(h))
    if not m:
        print('-', 'ok' if exact == '-' else 'parsed as ' + exact)
        continue
    sign, mant, exp = (m.group(1) or m.group(4) or b''), (m.group(2) or m.group(5)), (m.group(3) or m.group(6) or b'')
    clean = (sign + mant.replace(b',', b'.') + exp).decode()
    # Past an exponent of 1000 the digits are far beyond any field: not spelt out.
    huge = exp and abs(int(exp[1:])) > 1000
    same = exact != '-' and (huge or Decimal(clean) == Decimal(exact))
    print(float(clean).hex(), 'ok' if same else 'parsed as ' + exact + ', is ' + clean)
)PY",
                           &rc);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::string want, exact;
  size_t numbers = 0;
  for (const std::string& s : texts) {
    ASSERT_TRUE(in >> want >> exact) << "python stopped early";
    if (exact != "ok") std::getline(in, exact);
    EXPECT_EQ(exact, "ok") << '"' << s << '"';
    const double got = read_number(s);
    if (want == "-") {
      EXPECT_EQ(got, 0) << '"' << s << "\" is no number";
      continue;
    }
    ++numbers;
    const double w = std::strtod(want.c_str(), nullptr);
    EXPECT_EQ(got, w) << '"' << s << "\" read as " << got << ", float() gives " << want;
  }
  // The generator must keep feeding the comparison.
  EXPECT_GT(numbers, texts.size() / 5);
}

TEST(NumberText, FormsOnlyAProgrammingLanguageReadsAreNoNumber) {
  struct Case {
    std::string text;
    double want;
    runtime::DecimalText::Kind kind;
  };
  using K = runtime::DecimalText::Kind;
  const Case cases[] = {
      {std::string("\0\0 12.5\0", 8), 12.5, K::Number},  // NUL padding of foreign writers
      {"    *", 0, K::Overflow},                         // a value that did not fit
      {"          ", 0, K::Blank},
      {"**12", 12, K::Number},  // asterisks around a number
      {"1,5", 1.5, K::Number},  // a comma for the point
      {"- 5", -5, K::Number},   // blanks after the sign (older writers)
      {"8.77458979542389E-05", 8.77458979542389E-05, K::Number},
      {"  1.5E", 0, K::NotANumber},  // a cut exponent
      {"1e+", 0, K::NotANumber},
      {"12abc", 0, K::NotANumber},  // garbage after the number
      {"1_000", 0, K::NotANumber},
      {"nan", 0, K::NotANumber},
      {"-inf", 0, K::NotANumber},
      {"Infinity", 0, K::NotANumber},
      {"abc", 0, K::NotANumber},
      {".", 0, K::NotANumber},
      {"+-1", 0, K::NotANumber},
      {"0x10", 0, K::NotANumber},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_number(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(runtime::parse_decimal(c.text).kind, c.kind) << '"' << c.text << '"';
  }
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
      {"1E400", 10, 2, "**********"},
      {"", 6, 2, "  0.00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime::field_num(read_number(c.stored), c.w, c.d), c.shown)
        << '"' << c.stored << "\" at " << c.w << "," << c.d;
}

}  // namespace
