// The expression engine: operators, functions, conversions, TYPE, errors.
#include "runtime/expr/expr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/base/codepage.h"
#include "runtime/base/env.h"
#include "runtime/base/value.h"
#include "runtime/dbf/table.h"
#include "runtime/fake/mem_file.h"
#include "support/table_test_util.h"

namespace {

using runtime::Code;
using runtime::Date;
using runtime::EvalContext;
using runtime::EvalSettings;
using runtime::Expr;
using runtime::Value;

// Name lookup for the expressions under test. The map is matched exactly, so entries must be
// stored in upper case. A text such as "name" still finds NAME, which means the folding happens
// before variable() is called.
class Vars : public runtime::Resolver {
 public:
  // Public and read at each lookup, so a test can change a variable between two evaluations of one
  // compiled expression.
  std::map<std::string, Value> v;
  std::optional<Value> variable(std::string_view name) override {
    // The map has no transparent comparator, so the string_view has to be copied into a
    // std::string before find() accepts it.
    auto it = v.find(std::string(name));
    // An empty optional means "no such variable". The evaluator reports it as Code::NotFound, and
    // TYPE turns it into "U"; an undefined Value returned here would not say the same thing.
    if (it == v.end()) return std::nullopt;
    return it->second;
  }
};

// One line per value: type letter, then the text a user would see
// (numbers through STR() with one argument, so widths are checked too).
std::string show(const Value& v) {
  switch (v.type()) {
    case runtime::Type::Char:
      return "C:" + v.str();
    case runtime::Type::Memo:
      return "M:" + v.str();
    case runtime::Type::Num:
      // With one argument str_num uses the width and decimals the value carries. That makes the
      // expected texts check them too: QTY, three wide, shows as "N:  5", while a plain 5 shows as
      // "N:" and ten places.
      return "N:" + runtime::str_num(v);
    case runtime::Type::Date:
      // dtos() gives eight digits, or eight blanks for an empty date, so a failed date conversion
      // shows up as "D:" and blanks.
      return "D:" + v.date().dtos();
    case runtime::Type::Logic:
      return v.logic() ? "L:T" : "L:F";
    case runtime::Type::Undef:
      return "U";
  }
  // Reached only by a type value outside the cases above; the "?" then fails the comparison
  // instead of leaving the function without a result.
  return "?";
}

// Variables, settings and a fixed date for tests that need no table. ctx points into this same
// object, so a change to vars or set made after construction is seen by the next evaluation. For
// the same reason a copied Fixture would have a ctx still pointing into the source object.
struct Fixture {
  Vars vars;
  EvalSettings set;
  EvalContext ctx;
  Fixture() {
    vars.v["NAME"] = Value::chr("Ann");
    // Width 3 and no decimals, unlike a literal 5. Rows with QTY use this to show which operations
    // keep a value's width: -QTY stays three wide, QTY+1 goes back to ten.
    vars.v["QTY"] = Value::num(5, 3, 0);
    vars.v["BORN"] = Value::date(Date::from_ymd(1999, 12, 31));
    vars.v["OK"] = Value::logic(true);
    vars.v["NOTE"] = Value::memo("memo text");
    ctx.vars = &vars;
    ctx.settings = &set;
    // A fixed day keeps DATE() independent of the host's clock; the expected 20261220 and, for
    // DATE()-1, 20261219 come from here.
    ctx.today = Date::from_ymd(2026, 12, 20);
  }
  // Folds the three outcomes into one string: a compile error, an evaluation error or the value
  // through show(). A table row can thus expect a failure as easily as a result, and the prefix
  // tells at which stage it failed.
  std::string run(const std::string& text) {
    auto x = Expr::compile(text);
    if (!x) return "compile error: " + x.status().message();
    auto v = x->eval(ctx);
    if (!v) return "eval error: " + v.status().message();
    return show(*v);
  }
};

// One row of a table: the expression text and what it should yield. Some tests use the first field
// for something else, such as a record number.
struct Case {
  const char* expr;
  const char* want;
};

// Runs the rows against one shared Fixture. EXPECT_EQ keeps going after a mismatch and prints the
// expression, so one run lists the failing rows together.
void run_table(const std::vector<Case>& cases, Fixture& f) {
  for (const Case& c : cases) EXPECT_EQ(f.run(c.expr), c.want) << c.expr;
}

// Three kinds of quotes are accepted, so a text can hold the other two: the bracketed row contains
// both ' and ". A number literal prints at ten places or more: 12345678901 has eleven digits and
// is shown whole, not as asterisks.
TEST(ExprLiterals, TextNumbersLogicals) {
  Fixture f;
  run_table(
      {
          {"'abc'", "C:abc"},
          {"\"a'b\"", "C:a'b"},
          {"[a\"b']", "C:a\"b'"},
          {"''", "C:"},
          {"1", "N:         1"},
          {"1.50", "N:         1.50"},  // ten places plus the decimals written
          {".5", "N:         0.5"},
          {"007", "N:         7"},
          {"12345678901", "N:12345678901"},
          {"-5", "N:        -5"},
          {".T.", "L:T"},
          {".t.", "L:T"},
          {".Y.", "L:T"},
          {".F.", "L:F"},
          {".n.", "L:F"},
          {"  'x'  ", "C:x"},
      },
      f);
}

// Pins the decimals of results as well as their values. A product adds the decimals of its factors
// (1.5*1.5 has two), a sum takes the larger count (1.25+1.5 has two), and a quotient of whole
// numbers gets two, so 7/2 is 3.50. A zero divisor gives zero, not an error. The remainder of %
// follows the dividend, so -7%3 is -1, while MOD() follows the divisor. The last row needs a
// comparison with tolerance, since 0.1+0.2 in doubles is not exactly 0.3.
TEST(ExprOperators, Arithmetic) {
  Fixture f;
  run_table(
      {
          {"2+3", "N:         5"},
          {"2-3", "N:        -1"},
          {"1+2*3", "N:         7"},
          {"(1+2)*3", "N:         9"},
          {"7/2", "N:         3.50"},
          {"1/3", "N:         0.33"},
          {"10/0", "N:         0.00"},
          {"7%3", "N:         1"},
          {"-7%3", "N:        -1"},
          {"5%0", "N:         0"},
          {"2**3", "N:         8"},
          {"2^10", "N:      1024"},
          {"-2**2", "N:         4"},  // unary minus binds tighter
          {"2**-1", "N:         0.50"},
          {"1.5*1.5", "N:         2.25"},
          {"1.5**2", "N:         2.25"},
          {"1.25+1.5", "N:         2.75"},
          {"--3", "N:         3"},
          {"+3", "N:         3"},
          {"-QTY", "N: -5"},  // keeps the variable's width
          {"QTY+1", "N:         6"},
          {"0.1+0.2=0.3", "L:T"},
      },
      f);
}

// Minus between texts moves the trailing blanks of the left side to the end: 'ab  '-'cd' is "abcd
// ", with the total length kept. Dates count in days, so 1 March 2000 minus 28 February 2000 is 2
// because of the leap day. An empty date stays empty when a number is added.
TEST(ExprOperators, TextAndDates) {
  Fixture f;
  run_table(
      {
          {"'a'+'b'+\"c\"+[d]", "C:abcd"},
          {"'ab  '-'cd'", "C:abcd  "},
          {"'  '-'x'", "C:x  "},
          {"'ab'-'cd  '", "C:abcd  "},
          {"NAME+'!'", "C:Ann!"},
          {"NOTE+'!'", "C:memo text!"},
          {"'<'+NOTE", "C:<memo text"},
          {"BORN+1", "D:20000101"},
          {"1+BORN", "D:20000101"},
          {"BORN-365", "D:19981231"},
          {"CTOD('01.03.00')-CTOD('28.02.00')", "N:         2"},
          {"CTOD('')+1", "D:        "},
      },
      f);
}

// The rule for = carries over to the ordering operators. 'ABC' and 'AB' agree over two characters,
// so they count as equal: <= holds, while > and <> do not. It is not symmetric, since 'AB'='ABC'
// compares three characters and fails. An empty right side compares nothing and matches, yet an
// empty text is not found by $.
TEST(ExprOperators, Comparisons) {
  Fixture f;
  run_table(
      {
          // = compares over the right side's length; == is exact.
          {"'ABC'='AB'", "L:T"},    {"'AB'='ABC'", "L:F"},
          {"'ABC'=''", "L:T"},      {"''='A'", "L:F"},
          {"'ABC'=='AB'", "L:F"},   {"'AB '=='AB'", "L:F"},
          {"'AB'=='AB'", "L:T"},    {"'ABC'<>'AB'", "L:F"},
          {"'ABC'#'ABD'", "L:T"},   {"'ABC'!='AB'", "L:F"},
          {"'AB'<'ABC'", "L:T"},    {"'ABC'<='AB'", "L:T"},
          {"'ABC'>'AB'", "L:F"},    {"'B'>'A'", "L:T"},
          {"'a'>'Z'", "L:T"},       {"CHR(159)<CHR(160)", "L:T"},  // bytes compare unsigned
          {"CHR(200)>'z'", "L:T"},  {"1<2", "L:T"},
          {"2<=2", "L:T"},          {"3>=4", "L:F"},
          {"3=3.0", "L:T"},         {"BORN>CTOD('30.12.99')", "L:T"},
          {"CTOD('')<BORN", "L:T"}, {".F.<.T.", "L:T"},
          {".T.=.T.", "L:T"},       {"'b'$'abc'", "L:T"},
          {"'bd'$'abc'", "L:F"},    {"''$'abc'", "L:F"},
          {"'A'$NAME", "L:T"},
      },
      f);
}

// With exact set, = needs the whole texts to agree but still ignores trailing blanks on either
// side. The == operator counts those blanks in both modes, so 'AB '=='AB' stays false.
TEST(ExprOperators, ExactSetting) {
  Fixture f;
  // Set after the Fixture is built; it works because ctx.settings points at this object.
  f.set.exact = true;
  run_table(
      {
          {"'ABC'='AB'", "L:F"},
          {"'AB  '='AB'", "L:T"},
          {"'AB'='AB  '", "L:T"},
          {"'AB'<'ABC'", "L:T"},
          {"'AB '=='AB'", "L:F"},
      },
      f);
}

// "1.AND." must be read as the number 1 followed by the operator, not as "1." and a stray name.
// The row with X and Y proves it by failing on the variable X, which means the text compiled.
// NOSUCH would be an error if it were evaluated, so a plain logical result shows that the right
// side was skipped.
TEST(ExprOperators, Logical) {
  Fixture f;
  run_table(
      {
          {".T. .AND. .F.", "L:F"},
          {".T. .and. .T.", "L:T"},
          {".F. .OR. .T.", "L:T"},
          {".NOT. .T.", "L:F"},
          {"!.F.", "L:T"},
          {"! OK", "L:F"},
          {"1=1 .AND. 2>1", "L:T"},
          {".NOT. 1 = 2", "L:T"},
          {".T. .OR. .F. .AND. .F.", "L:T"},  // .AND. binds tighter
          {"X=1.AND.Y=2", "eval error: Variable does not exist: X"},
          {"1=1.AND.2=2", "L:T"},
          // Short-circuit: the right side is not evaluated.
          {".F. .AND. NOSUCH", "L:F"},
          {".T. .OR. NOSUCH", "L:T"},
      },
      f);
}

// These texts are well formed, so compilation must succeed and the failure must come from eval()
// as a status with a code and a message. Unknown names and aliases give NotFound; wrong operand or
// argument types and oversized results give Invalid. The long SPACE and REPLICATE rows expect a
// refusal in place of a huge allocation.
TEST(ExprErrors, EvaluationErrorsAreValues) {
  Fixture f;
  struct E {
    const char* expr;
    Code code;
  };
  const E cases[] = {
      {"1+'a'", Code::Invalid},
      {"'a'-1", Code::Invalid},
      {"-'a'", Code::Invalid},
      {".NOT. 1", Code::Invalid},
      {"1 .AND. .T.", Code::Invalid},
      {"1 $ 'a'", Code::Invalid},
      {"'a' < 1", Code::Invalid},
      {"BORN-'x'", Code::Invalid},
      {"BORN*2", Code::Invalid},
      {"NOSUCH", Code::NotFound},
      {"X->NAME", Code::NotFound},
      {"FIELD->NAME", Code::NotFound},
      {"SUBSTR(1, 2)", Code::Invalid},
      {"IIF(1, 2, 3)", Code::Invalid},
      {"DTOS('x')", Code::Invalid},
      {"SPACE(1000000000)", Code::Invalid},
      {"PADR('a', 100000000000)", Code::Invalid},
      {"REPLICATE('ab', 9999999)", Code::Invalid},
      {"STR(QTY, !0, 2)", Code::Invalid},
      {"STR(QTY, 5, 'x')", Code::Invalid},
      {"' '+STR(QTY)+' '+QTY", Code::Invalid},
      {"' '+IF(OK, 1, 2)", Code::Invalid},
  };
  for (const E& c : cases) {
    auto x = Expr::compile(c.expr);
    // ASSERT rather than EXPECT, because x is dereferenced on the next line and an empty result
    // has no expression to evaluate.
    ASSERT_TRUE(x) << c.expr << ": " << x.status().message();
    auto v = x->eval(f.ctx);
    ASSERT_FALSE(v) << c.expr;
    EXPECT_EQ(v.status().code(), c.code) << c.expr << ": " << v.status().message();
    EXPECT_FALSE(v.status().message().empty());
  }
}

// The counterpart of the previous test: these must fail in compile(), before any variable is
// looked up. An unknown function and a wrong argument count belong here, as in FOO(1) and
// STR(1,2,3,4), whereas an argument of the wrong type is found only on evaluation.
TEST(ExprErrors, SyntaxErrorsAndUnknownFunctions) {
  const char* bad[] = {"",
                       "   ",
                       "1+",
                       "(1",
                       "1)",
                       "'abc",
                       "[abc",
                       "FOO(1)",
                       "STR()",
                       "STR(1,2,3,4)",
                       "1 2",
                       "@",
                       "1A",
                       "1.2.3",
                       "A->",
                       "A->1",
                       "&X",
                       "NAME(",
                       "SUBSTR('a' 1)",
                       ".AND.",
                       "1 .AND.",
                       "x :=1",
                       ".X.",
                       "1 =",
                       "IIF(.T.,1)",
                       "UPPER('a','b')",
                       "CHR()",
                       "->A"};
  for (const char* t : bad) {
    auto x = Expr::compile(t);
    EXPECT_FALSE(x) << t;
    // EXPECT_FALSE does not leave the loop, so this guard keeps the status checks away from a text
    // that unexpectedly compiled.
    if (!x) {
      EXPECT_EQ(x.status().code(), Code::Invalid) << t;
      EXPECT_FALSE(x.status().message().empty()) << t;
    }
  }
}

TEST(ExprErrors, DeepNestingIsRefusedNotACrash) {
  // A recursive parser goes down a level for each parenthesis, so a hundred thousand of them would
  // exhaust the stack unless the depth is limited. The test expects an ordinary failed result.
  std::string deep(100000, '(');
  deep += "1";
  deep += std::string(100000, ')');
  EXPECT_FALSE(Expr::compile(deep));
  // No parentheses here, yet the chain of * is refused as well: its length alone builds depth. The
  // signs below reach the same depth through a prefix operator.
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i) chain += "*1";
  EXPECT_FALSE(Expr::compile(chain));
  std::string minus(100000, '-');
  EXPECT_FALSE(Expr::compile(minus + "1"));
  // A long + chain stays flat and evaluates.
  std::string plus = "'a'";
  // Twenty thousand terms must still compile, since long concatenations are accepted where an
  // equally repetitive * chain is not. The result has 20001 characters: the first 'a' plus one for
  // each term added.
  for (int i = 0; i < 20000; ++i) plus += "+'a'";
  auto x = Expr::compile(plus);
  ASSERT_TRUE(x);
  Fixture f;
  auto v = x->eval(f.ctx);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->str().size(), 20001u);
}

// "U" means empty text or a name that is not there, even deep in a call as in UPPER(NOSUCH). "UE"
// covers both broken syntax and a type error on evaluation, and "UI" an unknown function. The
// expression is really evaluated: IIF(.T., 1, NOSUCH) is "N" because the missing name is not
// reached. A memo gives "M" until an operator makes it a plain text.
TEST(ExprType, CodesForEveryKindOfText) {
  Fixture f;
  const Case cases[] = {
      {"'a'", "C"},
      {"1", "N"},
      {"CTOD('')", "D"},
      {".T.", "L"},
      {"NAME", "C"},
      {"QTY", "N"},
      {"BORN", "D"},
      {"OK", "L"},
      {"NOTE", "M"},
      {"NOTE+''", "C"},
      {"M->NAME", "C"},
      {"MEMVAR->QTY", "N"},
      {"STR(QTY)", "C"},
      {"IIF(.T., 1, NOSUCH)", "N"},
      {"", "U"},
      {"   ", "U"},
      {"NOSUCH", "U"},
      {"X->NAME", "U"},
      {"1+", "UE"},
      {"(", "UE"},
      {"'abc", "UE"},
      {"1+'a'", "UE"},
      {"SUBSTR(1,1)", "UE"},
      {"FOO()", "UI"},
      {"UPPER(NOSUCH)", "U"},
      {"TYPE('1')", "C"},
  };
  for (const Case& c : cases) EXPECT_EQ(runtime::TYPE(c.expr, f.ctx), c.want) << c.expr;
  // Inside an expression too.
  EXPECT_EQ(f.run("TYPE('NOSUCH')"), "C:U");
  // The text handed to TYPE is evaluated in the caller's context; otherwise BORN would be unknown
  // and the answer "U".
  EXPECT_EQ(f.run("TYPE('BORN')"), "C:D");
}

// Rounding works on the decimal number as written, not on its binary form. 2.675 is stored
// slightly below the half, yet STR gives 2.68. Halves go away from zero, so -3.25 becomes -3.3.
TEST(ExprFunctions, StrAndNumbersToText) {
  Fixture f;
  // A number that does not fit its width turns into asterisks across that width, but decimals give
  // way first: STR(5, 3, 5) keeps one and yields "5.0". Infinite results such as LOG(0) are
  // asterisks too. STRZERO puts its zeros after the sign, "-005". VAL stops at the first character
  // that cannot continue a plain number, so '1e3' is 1 and 'abc' is 0.
  run_table(
      {
          {"STR(12.5)", "C:        12.5"},
          {"STR(12.5, 5)", "C:   13"},  // a width alone: no decimals, rounded
          {"STR(12.5, 6, 2)", "C: 12.50"},
          {"STR(-3.25, 6, 1)", "C:  -3.3"},  // half away from zero
          {"STR(2.675, 5, 2)", "C: 2.68"},
          {"STR(1.005, 5, 2)", "C: 1.01"},
          // Fifteen digits: a hair above the stored value is no half.
          {"STR(68742847464.5514, 18, 4)", "C:  68742847464.5514"},
          {"STR(-80797117676.3975, 18, 4)", "C: -80797117676.3975"},
          {"STR(123456, 3)", "C:***"},
          {"STR(-1, 1)", "C:*"},
          {"STR(-0.4, 2)", "C: 0"},  // no "-0"
          {"STR(1234.5678, 8, 2)", "C: 1234.57"},
          {"STR(5, 0)", "C:"},
          {"STR(5, 3, 5)", "C:5.0"},  // decimals cut to what fits
          {"STR(5, 4, 1)", "C: 5.0"},
          {"STR(-496.69, 8, 2)", "C: -496.69"},
          {"STR(QTY)", "C:  5"},  // a value's own width
          {"STR(-QTY)", "C: -5"},
          {"STR(YEAR(BORN))", "C: 1999"},
          {"STR(MONTH(BORN))", "C: 12"},
          {"STR(DAY(BORN))", "C: 31"},
          {"STR(1/0)", "C:         0.00"},
          {"STR(LOG(0))", "C:*************"},
          {"STR(10**400)", "C:**********"},
          {"STRZERO(5, 3)", "C:005"},
          {"STRZERO(-5, 4)", "C:-005"},
          {"STRZERO(12.5, 6, 1)", "C:0012.5"},
          {"STRZERO(QTY)", "C:005"},
          {"STRZERO(1234, 3)", "C:***"},
          {"VAL('12.50')", "N:        12.50"},
          {"VAL(' -3')", "N:        -3"},
          {"VAL('abc')", "N:         0"},
          {"VAL('1e3')", "N:         1"},
          {"VAL('')", "N:         0"},
          {"VAL('12abc')", "N:        12"},
          {"VAL(DTOS(BORN))", "N:  19991231"},
          {"VAL(SUBSTR(DTOC(BORN), 4, 2))", "N:        12"},
      },
      f);
}

// A two-digit year falls in 1950 to 2049 by default: 49 is 2049 and 50 is 1950. A year written in
// full is taken as it stands. Impossible or incomplete dates become the empty date without an
// error: 29.02.1900 is empty because 1900 was no leap year, while 29.02.00 means 2000 and is
// valid. The parts of an empty date are zeros and empty names.
TEST(ExprFunctions, Dates) {
  Fixture f;
  run_table(
      {
          {"DTOS(BORN)", "C:19991231"},
          {"DTOS(CTOD(''))", "C:        "},
          {"DTOC(BORN)", "C:31.12.99"},
          {"DTOC(CTOD(''))", "C:  .  .  "},
          {"CTOD('1.2.3')", "D:20030201"},
          {"CTOD('31.12.49')", "D:20491231"},
          {"CTOD('01.01.50')", "D:19500101"},
          {"CTOD('01.01.1850')", "D:18500101"},
          {"CTOD('29.02.00')", "D:20000229"},
          {"CTOD('29.02.1900')", "D:        "},
          {"CTOD('31.02.99')", "D:        "},
          {"CTOD('00.01.99')", "D:        "},
          {"CTOD('xx')", "D:        "},
          {"CTOD('  .  .  ')", "D:        "},
          {"CTOD('1.2')", "D:        "},
          {"YEAR(BORN)", "N: 1999"},
          {"MONTH(BORN)", "N: 12"},
          {"DAY(BORN)", "N: 31"},
          {"DOW(CTOD('20.12.26'))", "N:  1"},
          {"CDOW(CTOD('20.12.26'))", "C:Sunday"},
          {"CDOW(CTOD('19.12.26'))", "C:Saturday"},
          {"CMONTH(BORN)", "C:December"},
          {"CMONTH(CTOD('1.1.1'))", "C:January"},
          {"YEAR(CTOD(''))", "N:    0"},
          {"DOW(CTOD(''))", "N:  0"},
          {"CDOW(CTOD(''))", "C:"},
          {"CMONTH(CTOD(''))", "C:"},
          {"DATE()", "D:20261220"},
          {"DTOS(DATE()-1)", "C:20261219"},
      },
      f);
}

// Calls the conversions directly, since they take the settings and need no context. The same day,
// 1 February 2003, goes out and back through formats with different orders and separators.
TEST(ExprFunctions, DateFormats) {
  EvalSettings us;
  us.date_format = "MM/DD/YYYY";
  Date d = Date::from_ymd(2003, 2, 1);
  EXPECT_EQ(runtime::dtoc(d, us), "02/01/2003");
  // An empty date keeps the shape of the format: the separators stay and the year leaves four
  // blanks.
  EXPECT_EQ(runtime::dtoc(Date(), us), "  /  /    ");
  EXPECT_EQ(runtime::ctod("02/01/2003", us).dtos(), "20030201");
  // Reading is looser than writing: single digits and a two-digit year are accepted although the
  // format asks for MM, DD and YYYY.
  EXPECT_EQ(runtime::ctod("2/1/03", us).dtos(), "20030201");
  EvalSettings ansi;
  ansi.date_format = "YY.MM.DD";
  EXPECT_EQ(runtime::dtoc(d, ansi), "03.02.01");
  EXPECT_EQ(runtime::ctod("03.02.01", ansi).dtos(), "20030201");
  EvalSettings plain;
  // Without separators the parts can only be told apart by their position in the eight digits.
  plain.date_format = "YYYYMMDD";
  EXPECT_EQ(runtime::dtoc(d, plain), "20030201");
  EXPECT_EQ(runtime::ctod("20030201", plain).dtos(), "20030201");
  EvalSettings epoch;
  // The epoch is the first year of the hundred that two digits can mean. From 1900 on, "20" is
  // 1920; with the default settings it would be 2020.
  epoch.epoch = 1900;
  EXPECT_EQ(runtime::ctod("01.01.20", epoch).dtos(), "19200101");
  EvalSettings dflt;
  EXPECT_EQ(runtime::dtoc(d, dflt), "01.02.03");
  EXPECT_EQ(runtime::ctod("01.02.03", dflt).dtos(), "20030201");
  EXPECT_TRUE(runtime::ctod("", dflt).empty());
}

// Positions and lengths out of range are clamped, not refused. SUBSTR takes start 0 as 1, counts a
// negative start from the end and stops at the first character, so -10 in 'abc' starts at 'a'. The
// rows with 100000000000000000000 exceed a 64-bit integer, so the clamping has to happen before
// the number is converted to one.
TEST(ExprFunctions, TextFunctions) {
  Fixture f;
  // Some rows need working out. CHR(321) wraps to 65, 'A'. OCCURS counts overlapping matches, so
  // 'aa' is in 'aaaa' three times. CHRTRAN drops characters without a counterpart: b vanishes when
  // 'ab' maps to 'X'. DESCEND turns each byte into 256 minus it, 65 into 0xBF, to reverse the
  // order. I2BIN puts the low byte first: 258 is 2 then 1. In the failing PROPER row the doubled
  // quote ends one literal and opens another, at position 23.
  run_table(
      {
          {"UPPER('abc XYZ 1')", "C:ABC XYZ 1"},
          {"LOWER('ABC xyz 1')", "C:abc xyz 1"},
          {"SUBSTR('abcdef', 2, 3)", "C:bcd"},
          {"SUBSTR('abcdef', 2)", "C:bcdef"},
          {"SUBSTR('abcdef', 0, 2)", "C:ab"},
          {"SUBSTR('abcdef', -2)", "C:ef"},
          {"SUBSTR('abcdef', -2, 1)", "C:e"},
          {"SUBSTR('abc', -10, 2)", "C:ab"},
          {"SUBSTR('abcdef', 7)", "C:"},
          {"SUBSTR('abcdef', 2, 0)", "C:"},
          {"SUBSTR('abcdef', 2, -1)", "C:"},
          {"SUBSTR('abcdef', 4, 100)", "C:def"},
          {"SUBSTR('abc', 100000000000000000000, 1)", "C:"},
          {"SUBSTR('abc', 2, 100000000000000000000)", "C:bc"},
          {"SUBSTR('abc', -100000000000000000000)", "C:abc"},
          {"SUBSTR('abc', ,2)", "C:ab"},
          {"LEFT('abc', 2)", "C:ab"},
          {"LEFT('abc', 5)", "C:abc"},
          {"LEFT('abc', -1)", "C:"},
          {"RIGHT('abc', 2)", "C:bc"},
          {"RIGHT('abc', 9)", "C:abc"},
          {"RIGHT('abc', 0)", "C:"},
          {"TRIM('  a  ')", "C:  a"},
          {"RTRIM('  a  ')", "C:  a"},
          {"LTRIM('  a  ')", "C:a  "},
          {"ALLTRIM('  a b  ')", "C:a b"},
          {"TRIM('   ')", "C:"},
          {"ALLTRIM('')", "C:"},
          {"LTRIM(STR(QTY))", "C:5"},
          {"PADR('ab', 4)", "C:ab  "},
          {"PADL('ab', 4)", "C:  ab"},
          {"PADC('ab', 5)", "C: ab  "},
          {"PADR('abc', 2)", "C:ab"},
          {"PADL('abc', 2)", "C:ab"},
          {"PADR('a', 3, '*')", "C:a**"},
          {"PADL(QTY, 3, '0')", "C:005"},
          {"PADR(BORN, 10)", "C:31.12.99  "},
          {"PADR('a', 0)", "C:"},
          {"PADR('a', -5)", "C:"},
          {"LEN('abc')", "N:         3"},
          {"LEN('')", "N:         0"},
          {"LEN(NOTE)", "N:         9"},
          {"SPACE(3)", "C:   "},
          {"SPACE(0)", "C:"},
          {"SPACE(-1)", "C:"},
          {"REPLICATE('ab', 3)", "C:ababab"},
          {"REPLICATE('xyz', 5)", "C:xyzxyzxyzxyzxyz"},
          {"REPLICATE('ab', 0)", "C:"},
          {"REPLICATE('', 5)", "C:"},
          {"CHR(65)", "C:A"},
          {"CHR(321)", "C:A"},
          {"ASC('A')", "N:        65"},
          {"ASC('')", "N:         0"},
          {"ASC(CHR(200))", "N:       200"},
          {"AT('b', 'abcb')", "N:         2"},
          {"AT('', 'abc')", "N:         0"},
          {"AT('x', 'abc')", "N:         0"},
          {"AT('abcd', 'abc')", "N:         0"},
          {"RAT('b', 'abcb')", "N:         4"},
          {"RAT('', 'abc')", "N:         0"},
          {"STUFF('abcdef', 2, 3, 'XY')", "C:aXYef"},
          {"STUFF('abc', 4, 0, 'd')", "C:abcd"},
          {"STUFF('abc', 1, 10, '')", "C:"},
          {"STUFF('abc', 0, 1, 'X')", "C:Xbc"},
          {"STUFF('abc', 2, -1, 'X')", "C:aXbc"},
          {"STRTRAN('aXbXc', 'X', '-')", "C:a-b-c"},
          {"STRTRAN('aXbXc', 'X')", "C:abc"},
          {"STRTRAN('aXbXc', 'X', '-', 2)", "C:aXb-c"},
          {"STRTRAN('aXbXc', 'X', '-', 1, 1)", "C:a-bXc"},
          {"STRTRAN('abc', '', '-')", "C:abc"},
          {"ISALPHA('a1')", "L:T"},
          {"ISALPHA('1a')", "L:F"},
          {"ISALPHA('')", "L:F"},
          {"ISDIGIT('1a')", "L:T"},
          {"ISDIGIT('a')", "L:F"},
          {"ISUPPER('Ab')", "L:T"},
          {"ISUPPER('aB')", "L:F"},
          {"ISLOWER('aB')", "L:T"},
          {"ISUPPER(CHR(128))", "L:T"},  // Cyrillic А
          {"ISLOWER(CHR(224))", "L:T"},  // Cyrillic р
          {"ISALPHA(CHR(240))", "L:T"},  // Ё
          {"ISALPHA(CHR(196))", "L:F"},  // box drawing
          {"SOUNDEX('Robert')", "C:R163"},
          {"SOUNDEX('Rupert')", "C:R163"},
          {"SOUNDEX('Ashcraft')", "C:A261"},
          {"SOUNDEX('Tymczak')", "C:T522"},
          {"SOUNDEX('Pfister')", "C:P236"},
          {"SOUNDEX('lee')", "C:L000"},
          {"SOUNDEX('')", "C:0000"},
          {"DIFFERENCE('Robert', 'Rupert')", "N:         4"},
          {"DESCEND('AB')", "C:\xBF\xBE"},
          {"DESCEND(5)", "N:        -5"},
          {"DESCEND(.T.)", "L:F"},
          {"DESCEND(CTOD('')) > DESCEND(BORN)", "L:T"},
          {"DESCEND(BORN) > DESCEND(BORN+1)", "L:T"},
          {"EMPTY('  ')", "L:T"},
          {"EMPTY('')", "L:T"},
          {"EMPTY(' a')", "L:F"},
          {"EMPTY(0)", "L:T"},
          {"EMPTY(0.001)", "L:F"},
          {"EMPTY(CTOD(''))", "L:T"},
          {"EMPTY(BORN)", "L:F"},
          {"EMPTY(.F.)", "L:T"},
          {"EMPTY(.T.)", "L:F"},
          {"AT('b', 'abcb', 2)", "N:         4"},
          {"AT('b', 'abcb', 3)", "N:         0"},
          {"AT('b', 'abcb', 0)", "N:         0"},
          {"ATC('B', 'abcb')", "N:         2"},
          {"ATC(CHR(128), CHR(160))", "N:         1"},
          {"OCCURS('aa', 'aaaa')", "N:         3"},
          {"OCCURS('', 'aaaa')", "N:         0"},
          {"PROPER('hello WORLD o''x')", "compile error: Syntax error at 23: ',' or ')' expected"},
          {"PROPER(\"hello WORLD o'neil 2nd\")", "C:Hello World O'neil 2nd"},
          {"PROPER(CHR(160)+CHR(128))", "C:\x80\xA0"},
          {"CHRTRAN('abcabc', 'ab', 'X')", "C:XcXc"},
          {"CHRTRAN('abc', '', 'X')", "C:abc"},
          {"CHRTRAN('abc', 'aa', 'XY')", "C:Xbc"},
          {"BETWEEN(5, 1, 10)", "L:T"},
          {"BETWEEN(BORN, CTOD('01.01.00'), CTOD('01.01.01'))", "L:F"},
          {"BETWEEN('b', 'a', 'c')", "L:T"},
          {"BETWEEN(1, 'a', 2)", "eval error: Type mismatch: >="},
          {"INLIST(2, 1, 2, 3)", "L:T"},
          {"INLIST('b', 'a', 'c')", "L:F"},
          {"INLIST(NAME, 'Bob', 'Ann')", "L:T"},
          {"CEILING(1.2)", "N:         2"},
          {"CEILING(-1.2)", "N:        -1"},
          {"FLOOR(-1.2)", "N:        -2"},
          {"SIGN(-3)", "N:        -1"},
          {"SIGN(0)", "N:         0"},
          {"LEN(I2BIN(1))", "N:         2"},
          {"ASC(I2BIN(258))", "N:         2"},
          {"BIN2I(I2BIN(-2))", "N:        -2"},
          {"BIN2W(I2BIN(-2))", "N:     65534"},
          {"BIN2L(L2BIN(-100000))", "N:   -100000"},
          {"BIN2L(L2BIN(305419896))", "N: 305419896"},
          {"VALTYPE(BORN)", "C:D"},
          {"VALTYPE(NOTE)", "C:M"},
      },
      f);
}

// ROUND accepts negative places, so 1234 at -2 is 1200. MOD takes the sign of the divisor: MOD(-1,
// 3) is 2 and MOD(1, -3) is -2, and a zero divisor returns the first argument. MAX and MIN hand
// back the chosen value with its own width, which is why MAX(QTY, 1) prints three wide. IIF
// evaluates the chosen branch alone, so NOSUCH in the other one does no harm.
TEST(ExprFunctions, NumberFunctionsAndChoice) {
  Fixture f;
  run_table(
      {
          {"ABS(-3)", "N:         3"},
          {"ABS(-QTY)", "N:  5"},
          {"INT(3.7)", "N:         3"},
          {"INT(-3.7)", "N:        -3"},
          {"ROUND(2.345, 2)", "N:         2.35"},
          {"ROUND(-2.5, 0)", "N:        -3"},
          {"ROUND(1234, -2)", "N:      1200"},
          {"ROUND(2.675, 2)", "N:         2.68"},
          {"MAX(1, 2)", "N:         2"},
          {"MIN(1, 2)", "N:         1"},
          {"MAX(QTY, 1)", "N:  5"},
          {"MIN(BORN, CTOD('01.01.98'))", "D:19980101"},
          {"MAX('ab', 'abc')", "C:abc"},
          {"MAX('a', 1)", "eval error: Argument error: MAX"},
          {"MOD(7, 3)", "N:         1"},
          {"MOD(-1, 3)", "N:         2"},
          {"MOD(1, -3)", "N:        -2"},
          {"MOD(5, 0)", "N:         5"},
          {"LOG(EXP(1))", "N:         1.00"},
          {"SQRT(16)", "N:         4.00"},
          {"SQRT(2)", "N:         1.41"},
          {"SQRT(-1)", "N:         0.00"},
          {"EXP(0)", "N:         1.00"},
          {"IF(.T., 'T', 'F')", "C:T"},
          {"IF(OK, 'T', 'F')", "C:T"},
          {"IIF(1 > 2, 1, 2)", "N:         2"},
          {"IIF(.T., 1, NOSUCH)", "N:         1"},
          {"IIF(.F., NOSUCH, 'x')", "C:x"},
          {"' '+IF(.F., 'T', 'F')+'!'", "C: F!"},
      },
      f);
}

// With no work area in the context these functions answer as for an empty table, with EOF and BOF
// both true, in place of an error. Naming a field through an alias does fail, as the FIELD->NAME
// row among the evaluation errors shows.
TEST(ExprFunctions, TableFunctionsWithoutATable) {
  Fixture f;
  run_table(
      {
          {"RECNO()", "N:      0"},
          {"LASTREC()", "N:      0"},
          {"RECCOUNT()", "N:      0"},
          {"EOF()", "L:T"},
          {"BOF()", "L:T"},
          {"FOUND()", "L:F"},
          {"DELETED()", "L:F"},
          {"FCOUNT()", "N:         0"},
          {"FIELDNAME(1)", "C:"},
          {"ALIAS()", "C:"},
          {"INDEXKEY(0)", "C:"},
      },
      f);
}

// A function may be shortened to its first four letters or more. REC is too short, and RECX is
// long enough but begins no function name. The rule applies to calls alone: TRAN without
// parentheses is an ordinary variable name.
TEST(ExprFunctions, AbbreviatedNames) {
  Fixture f;
  run_table(
      {
          {"SUBS('abc', 2)", "C:bc"},
          {"UPPE('a')", "C:A"},
          {"TRAN", "eval error: Variable does not exist: TRAN"},
          {"ALLT(' a ')", "C:a"},
          {"REPL('a', 2)", "C:aa"},
          {"STRZ(1, 2)", "C:01"},
          {"DELE()", "L:F"},
          {"RECN()", "N:      0"},
          {"FIEL(1)", "C:"},  // FIELD or FIELDNAME: the same function
          {"REC()", "compile error: Undefined function: REC"},
          {"RECX()", "compile error: Undefined function: RECX"},
      },
      f);
}

TEST(ExprFunctions, ClockFromTheEnv) {
  fake::NoFilesEnv env;  // only the clock matters
  runtime::LocalTime& t = env.time;
  t.year = 2026;
  t.month = 12;
  t.day = 20;
  t.hour = 7;
  t.minute = 5;
  t.second = 9;
  Fixture f;
  f.ctx.env = &env;
  // The Fixture's fixed date is the same day as the one set in env, so it has to be emptied;
  // otherwise the DATE() check would pass without the Env being asked.
  f.ctx.today = Date();
  EXPECT_EQ(f.run("TIME()"), "C:07:05:09");
  EXPECT_EQ(f.run("DATE()"), "D:20261220");
  // Seconds since midnight: 7*3600 + 5*60 + 9 = 25509, shown with two decimals.
  EXPECT_EQ(f.run("SECONDS()"), "N:     25509.00");

  // No Env, no table: the host's clock is not read behind the seam.
  f.ctx.env = nullptr;
  // DATE() fails here only because ctx.today is still empty from above; a date in the context
  // would be enough for it, while TIME() and SECONDS() need the Env.
  for (const char* e : {"TIME()", "DATE()", "SECONDS()"})
    EXPECT_EQ(f.run(e), "eval error: no clock to read the date and time from") << e;
}

// M-> and MEMVAR-> both name the variables, and the prefix and the name ignore case. The values
// come back with their type and width intact, so NOTE is still a memo and QTY three wide.
TEST(ExprVariables, ScopesAndResolver) {
  Fixture f;
  run_table(
      {
          {"NAME", "C:Ann"},
          {"name", "C:Ann"},
          {"M->NAME", "C:Ann"},
          {"m->name", "C:Ann"},
          {"MEMVAR->QTY", "N:  5"},
          {"NOTE", "M:memo text"},
          {"BORN", "D:19991231"},
      },
      f);
  // A context with no resolver set must give the same NotFound as an unknown name.
  EvalContext none;
  auto x = Expr::compile("NAME");
  ASSERT_TRUE(x);
  auto v = x->eval(none);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.status().code(), Code::NotFound);
}

// Compiles once and evaluates repeatedly into one Value, the way a loop over records does. Nothing
// from an earlier round, whether text or error, may leak into the next result.
TEST(ExprEval, ReusedOutputAndRepeatedEvaluation) {
  Fixture f;
  auto x = Expr::compile("' '+NAME+' '+STR(QTY)+' '+DTOS(BORN)+' '+IF(OK,'T','F')");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->text(), "' '+NAME+' '+STR(QTY)+' '+DTOS(BORN)+' '+IF(OK,'T','F')");
  Value out;
  for (int i = 0; i < 3; ++i) {
    // The expression was compiled before this assignment, so the changed text proves that
    // variables are looked up at evaluation and not at compilation.
    f.vars.v["QTY"] = Value::num(i * 10, 3, 0);
    ASSERT_TRUE(x->eval(f.ctx, out).is_ok());
    EXPECT_EQ(out.str(), " Ann " + runtime::str_num(Value::num(i * 10, 3, 0)) + " 19991231 T");
  }
  // An error leaves the output undefined, and the next call works again.
  f.vars.v["OK"] = Value::num(1);
  // A number as the condition of IF is a type error, and it strikes in the last term, after the
  // earlier ones have already produced text. The output must not keep that partial text.
  EXPECT_FALSE(x->eval(f.ctx, out).is_ok());
  EXPECT_TRUE(out.is_undef());
  f.vars.v["OK"] = Value::logic(false);
  ASSERT_TRUE(x->eval(f.ctx, out).is_ok());
  // QTY still holds 20 from the last round of the loop; only OK was changed since.
  EXPECT_EQ(out.str(), " Ann  20 19991231 F");
  // A moved-from or default Expr fails cleanly.
  Expr moved = std::move(*x);
  // The target of the move must be able to evaluate by itself; the result's success is checked,
  // not its text.
  EXPECT_TRUE(moved.eval(f.ctx));
  Expr empty;
  EXPECT_FALSE(empty.eval(f.ctx));
  EXPECT_TRUE(runtime::eval_text("1+1", f.ctx));
  EXPECT_FALSE(runtime::eval_text("1+", f.ctx));
}

TEST(ExprCase, CodePage866Folding) {
  // Cyrillic upper and lower case, Ё/ё and the F2-F7 pairs; nothing else moves.
  EXPECT_EQ(runtime::upper866("\xA0\xAF\xE0\xEF\xF1\xF3\xF5\xF7"),
            "\x80\x8F\x90\x9F\xF0\xF2\xF4\xF6");
  EXPECT_EQ(runtime::lower866("\x80\x8F\x90\x9F\xF0\xF2\xF4\xF6"),
            "\xA0\xAF\xE0\xEF\xF1\xF3\xF5\xF7");
  EXPECT_EQ(runtime::upper866("abz{"), "ABZ{");
  EXPECT_EQ(runtime::lower866("ABZ@["), "abz@[");
  // Goes through the 256 byte values one by one, so a change to the folding tables cannot quietly
  // move a byte that is not a letter.
  for (int c = 0; c < 256; ++c) {
    std::string s(1, static_cast<char>(c));
    std::string u = runtime::upper866(s), l = runtime::lower866(s);
    // The letters of the code page sit in two blocks with the box-drawing characters, 0xB0 to
    // 0xDF, between them. Those and the bytes from 0xF8 up must pass through unchanged.
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0xAF) ||
                  (c >= 0xE0 && c <= 0xF7);
    if (!letter) {
      EXPECT_EQ(u, s) << c;
      EXPECT_EQ(l, s) << c;
    } else {
      // Folding one way and then the other has to land on the same pair from either member, and
      // the two members must differ, so a letter without a partner would fail here.
      EXPECT_EQ(runtime::upper866(l), u) << c;
      EXPECT_EQ(runtime::lower866(u), l) << c;
      EXPECT_NE(u, l) << c;
    }
  }
  Fixture f;
  // The expected literal is split because a hex escape takes in as many hex digits as follow:
  // "\x80A" would be read as one number.
  EXPECT_EQ(f.run("UPPER(CHR(160)+'a')"),
            "C:\x80"
            "A");
  EXPECT_EQ(f.run("LOWER(CHR(240))"), "C:\xF1");
}

// Here the width and decimals are passed in and override those of the value. Rounding comes before
// the fit is judged: 999.5 becomes 1000, which needs four places, so three asterisks result. A
// value that rounds to zero loses its minus sign, as -0.001 does. 0.125 is exact in binary and
// thus a true half, which goes away from zero to 0.13.
TEST(Value, StrNumEdges) {
  struct N {
    double v;
    int w, d;
    const char* want;
  };
  const N cases[] = {
      {0, 5, 2, " 0.00"},
      {-0.001, 6, 2, "  0.00"},
      {12.5, 8, 2, "   12.50"},
      {-3.25, 8, 2, "   -3.25"},
      {1e15, 20, 0, "    1000000000000000"},
      {123.456, 3, 0, "123"},
      {999.5, 3, 0, "***"},
      {0.125, 4, 2, "0.13"},
      {-0.125, 5, 2, "-0.13"},
      {1e20, 10, 0, "**********"},
  };
  for (const N& c : cases)
    EXPECT_EQ(runtime::str_num(Value::num(c.v), c.w, c.d), c.want)
        << c.v << " " << c.w << " " << c.d;
  EXPECT_EQ(runtime::str_num(Value::num(5)), "         5");
  // Width -1 means none was given. The text is then ten places plus the point and the decimals,
  // thirteen here.
  EXPECT_EQ(runtime::str_num(Value::num(5, -1, 2)), "         5.00");
  EXPECT_EQ(runtime::str_num(Value::num(5, 7, 0)), "      5");
  // Twelve characters with the sign, more than the default ten. Without a given width the text
  // grows, whereas 1e20 in a given width of 10 above becomes asterisks.
  EXPECT_EQ(runtime::str_num(Value::num(-12345678901.0)), "-12345678901");
  EXPECT_EQ(runtime::str_num(Value::num(1.0 / 0.0, 4, 0)), "****");
  // Far wider than a table field needs; the full 600 characters must come back, so the result
  // cannot be bound to a small buffer.
  EXPECT_EQ(runtime::str_num(Value::num(1, 600, 400)).size(), 600u);
  EXPECT_EQ(runtime::str_num(Value::num(1, 0, 0)), "");
  EXPECT_EQ(runtime::str_num(Value::num(1), -1, 40),
            std::string(9, ' ') + "1." + std::string(40, '0'));
  // Of the 60 places the decimals, the point and the leading zero take 52, which leaves eight
  // blanks. 0.5 is exact in binary, so the digits after the 5 are zeros.
  EXPECT_EQ(runtime::str_num(Value::num(0.5), 60, 50),
            "        0." + std::string(1, '5') + std::string(49, '0'));
}

// --- Against tables ---------------------------------------------------------

namespace fields {

using runtime::WorkArea;
using tabletest::TempDir;

// A work area over a copied fixture, with its own variables and context. The order of the members
// matters: env is made on dir and db on env, and C++ destroys them in reverse, so the work area
// goes first. ctx points into this object, and ctx.settings is left at its default.
struct Table {
  TempDir dir;
  std::unique_ptr<runtime::Env> env;
  std::unique_ptr<WorkArea> db;
  Vars vars;
  EvalContext ctx;
  explicit Table(const std::string& base) {
    tabletest::copy_fixture(dir, base);
    env = runtime::make_posix_env(dir.path);
    db = std::make_unique<WorkArea>(*env);
    // EXPECT is used because the fatal ASSERT macros return from the function and cannot stand in
    // a constructor. After a failure here the test goes on with a work area that has no table.
    EXPECT_TRUE(db->use(base, false)) << base;
    ctx.db = db.get();
    ctx.vars = &vars;
  }
  // Compiles the text anew on each call. Unlike Fixture::run it does not separate the stages: a
  // syntax error gets the "eval error: " prefix as well.
  std::string run(const std::string& text) {
    auto v = runtime::eval_text(text, ctx);
    if (!v) return "eval error: " + v.status().message();
    return show(*v);
  }
};

// The search text of a record built by hand from the stored bytes: a blank
// and each field's text (character as stored, number at its width, date as
// eight digits, logical T or F, memo nothing).
std::string search_text(WorkArea& db) {
  std::string s;
  // Field numbers start at 1 for get(), while fields() is a vector from 0, hence the i - 1 on the
  // next line.
  for (int i = 1; i <= db.fcount(); ++i) {
    const runtime::FieldInfo& f = db.fields()[static_cast<size_t>(i - 1)];
    auto v = db.get(i);
    if (!v) return "get failed";
    switch (f.type) {
      case 'C':
        s += " " + v->str();
        break;
      case 'N':
        // The number is wrapped anew and printed with the length and decimals from the field's
        // header, so the expected text does not depend on the width that get() attached to the
        // value.
        s += " " + runtime::str_num(runtime::Value::num(v->num()), f.len, f.dec);
        break;
      case 'D':
        s += " " + v->date().dtos();
        break;
      case 'L':
        s += v->logic() ? " T" : " F";
        break;
      default:
        break;
    }
  }
  return s;
}

// Builds the expression whose result search_text() predicts, for example ' '+NAME+' '+STR(AMOUNT).
// The two switches must treat the same field types and skip the same ones, or the tables would
// disagree for no fault of the engine.
std::string search_expr(WorkArea& db) {
  std::string e;
  for (const auto& f : db.fields()) {
    switch (f.type) {
      case 'C':
        e += "+' '+" + f.name;
        break;
      case 'N':
        e += "+' '+STR(" + f.name + ")";
        break;
      case 'D':
        e += "+' '+DTOS(" + f.name + ")";
        break;
      case 'L':
        e += "+' '+IF(" + f.name + ",'T','F')";
        break;
      default:
        break;
    }
  }
  // Cuts off the plus sign in front of the first term. It needs at least one field of the four
  // types, since substr(1) on an empty string throws.
  return e.substr(1);
}

TEST(ExprFields, SearchExpressionOverTheFixtures) {
  for (const char* base :
       {"alltypes", "cyrillic", "quirks", "deleted", "big", "nulpad", "namegarbage"}) {
    SCOPED_TRACE(base);
    Table t(base);
    auto x = Expr::compile(search_expr(*t.db));
    ASSERT_TRUE(x) << x.status().message();
    Value out;
    ASSERT_TRUE(t.db->go_top());
    int n = 0;
    while (!t.db->eof()) {
      ASSERT_TRUE(x->eval(t.ctx, out).is_ok());
      EXPECT_EQ(out.str(), search_text(*t.db)) << "record " << t.db->recno();
      ASSERT_TRUE(t.db->skip());
      ++n;
    }
    // Guards against a walk that ends early and so compares too little. The "deleted" fixture is
    // in the list, so skip() must visit records marked as deleted too.
    EXPECT_EQ(static_cast<uint32_t>(n), t.db->lastrec());
  }
  // Literal expected texts for a few records, because the comparison above would miss a mistake
  // that get() and the field evaluation share.
  Table t("alltypes");
  auto x =
      Expr::compile("' '+NAME+' '+STR(AMOUNT)+' '+STR(QTY)+' '+DTOS(BORN)+' '+IF(ACTIVE,'T','F')");
  ASSERT_TRUE(x);
  const Case rows[] = {
      {"1", " Aurora                    47.25     6 19871103 T"},
      {"3", " Corvus                     0.00     0          F"},  // blanks and '?'
      {"6", " Fornax                -99999.99  -999 20870630 T"},
  };
  for (const Case& r : rows) {
    // The first field of a Case holds the record number here, not an expression.
    ASSERT_TRUE(t.db->go_to(static_cast<uint32_t>(std::stoi(r.expr))));
    auto v = x->eval(t.ctx);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->str(), r.want) << r.expr;
  }
}

TEST(ExprFields, ShortcutsAgreeWithTheGeneralConversions) {
  // STR(field) and DTOS(field) inside a concatenation copy the stored bytes
  // when those are already the converted text; the general forms decide.
  for (const char* base : {"alltypes", "quirks", "big", "nulpad", "namegarbage"}) {
    SCOPED_TRACE(base);
    Table t(base);
    // The same fields by two routes. The bar between the terms keeps a shifted or shortened piece
    // from being hidden by its neighbour.
    std::string fast = "'|'", slow = "'|'";
    for (const auto& f : t.db->fields()) {
      if (f.type == 'N') {
        fast += "+STR(" + f.name + ")+'|'";
        // Adding 0 makes the argument a computed number instead of a bare field, which rules out
        // copying the stored bytes. The sum loses the field's width, so the width and decimals are
        // given explicitly.
        slow += "+STR(" + f.name + "+0," + std::to_string(f.len) + "," + std::to_string(f.dec) +
                ")+'|'";
      } else if (f.type == 'D') {
        fast += "+DTOS(" + f.name + ")+'|'";
        // The same device for dates: adding zero days leaves the date as it is but forces a real
        // conversion.
        slow += "+DTOS(" + f.name + "+0)+'|'";
      }
    }
    auto x = Expr::compile(fast), y = Expr::compile(slow);
    ASSERT_TRUE(x && y);
    ASSERT_TRUE(t.db->go_top());
    while (!t.db->eof()) {
      EXPECT_EQ(show(*x->eval(t.ctx)), show(*y->eval(t.ctx))) << t.db->recno();
      ASSERT_TRUE(t.db->skip());
    }
  }
  // Stored forms that are not what STR() writes take the general way.
  TempDir dir;
  // Each record has a stored form that must not be copied as it stands: leading zeros, a negative
  // zero, digits set to the left, 30 February, a date with a blank in it, asterisks. "001.50" has
  // to come out as "  1.50", and an impossible date as eight blanks.
  tabletest::write_file(dir / "ODD.DBF", tabletest::make_dbf({{"N", 'N', 6, 2}, {"D", 'D', 8, 0}},
                                                             {{"001.50", "20000230"},
                                                              {" -0.00", "2000012 "},
                                                              {"1.5   ", "00000000"},
                                                              {"  1.5 ", "19991231"},
                                                              {"******", "        "}}));
  auto env = runtime::make_posix_env(dir.path);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("ODD", false));
  EvalContext ctx;
  ctx.db = &db;
  auto x = Expr::compile("'|'+STR(N)+'|'+DTOS(D)");
  ASSERT_TRUE(x);
  const char* want[] = {"|  1.50|        ", "|  0.00|        ", "|  1.50|        ",
                        "|  1.50|19991231", "|  0.00|        "};
  ASSERT_TRUE(db.go_top());
  // The expected texts are in record order, one per record, so rows added to the table above need
  // their text at the same place here.
  for (const char* w : want) {
    EXPECT_EQ(x->eval(ctx)->str(), w) << db.recno();
    ASSERT_TRUE(db.skip());
  }
}

TEST(ExprFields, ValuesMatchTheWorkAreaForEveryFieldAndRecord) {
  for (const char* base :
       {"alltypes", "cyrillic", "quirks", "big", "nulpad", "namegarbage", "longchar"}) {
    SCOPED_TRACE(base);
    Table t(base);
    std::vector<Expr> xs;
    // One expression per field, pushed in field order, so that xs[i - 1] below belongs to field
    // number i.
    for (const auto& f : t.db->fields()) {
      auto x = Expr::compile(f.name);
      ASSERT_TRUE(x) << f.name;
      xs.push_back(std::move(*x));
    }
    ASSERT_TRUE(t.db->go_top());
    while (!t.db->eof()) {
      for (int i = 1; i <= t.db->fcount(); ++i) {
        auto want = t.db->get(i);
        auto got = xs[static_cast<size_t>(i - 1)].eval(t.ctx);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(show(*got), show(*want)) << t.db->recno() << " " << t.db->fieldname(i);
        // Checked apart from the shown text, which can hide a difference: a number without a width
        // and one of width 10 print alike, but later operations may treat them differently.
        EXPECT_EQ(got->type(), want->type());
        EXPECT_EQ(got->width(), want->width());
        EXPECT_EQ(got->dec(), want->dec());
      }
      ASSERT_TRUE(t.db->skip());
    }
  }
}

TEST(ExprFields, TypesWidthsAndTableFunctions) {
  Table t("alltypes");
  ASSERT_TRUE(t.db->go_to(1));
  // Deliberately the name of a field as well. An unqualified NAME must find the field and M->NAME
  // this variable, while LOCAL exists as a variable alone, so FIELD->LOCAL has to be "U".
  t.vars.v["NAME"] = Value::chr("variable");
  t.vars.v["LOCAL"] = Value::num(1);
  const Case types[] = {
      {"NAME", "C"},
      {"AMOUNT", "N"},
      {"QTY", "N"},
      {"BORN", "D"},
      {"ACTIVE", "L"},
      {"NOTES", "M"},
      {"ALLTYPES->NAME", "C"},
      {"alltypes->qty", "N"},
      {"FIELD->BORN", "D"},
      {"_FIELD->ACTIVE", "L"},
      {"OTHER->NAME", "U"},
      {"FIELD->LOCAL", "U"},
      {"M->NAME", "C"},
      {"LOCAL", "N"},
      {"NOSUCH", "U"},
      {"UPPER(NAME)", "C"},
      {"NAME+NOTES", "C"},
      {"STR(AMOUNT)+NAME", "C"},
      {"AMOUNT+NAME", "UE"},
      {"NOTES+1", "UE"},
      // Keys as other products store them in their index headers.
      {"  NAME   ", "C"},
      {"UPPER(NAME)+DTOS(BORN)", "C"},
      {"DESCEND(DTOS(BORN))", "C"},
      {"STR(AMOUNT,10,2)+NAME", "C"},
      {"IIF(ACTIVE,'1','0')+NAME", "C"},
      {"SUBS(NAME,1,5)", "C"},
      {"LEFT(NAME,3)+STR(QTY)", "C"},
      {"AMOUNT", "N"},
      {"-AMOUNT", "N"},
      {"BORN", "D"},
      {"ACTIVE", "L"},
      {"UDF(NAME)", "UI"},
  };
  for (const Case& c : types) EXPECT_EQ(runtime::TYPE(c.expr, t.ctx), c.want) << c.expr;
  // A very long name is still just a name that does not exist: "U", not a syntax error.
  EXPECT_EQ(runtime::TYPE(std::string(255, 'N'), t.ctx), "U");
  // The widths come from the fields: AMOUNT is 10 with two decimals and QTY is 5. A product drops
  // them, so AMOUNT*2 prints at thirteen. The STR rows use 47.25: with width 4 and one decimal it
  // rounds to 47.3, with width 2 the decimals go and 47 stays, and a width of 0 or -1 gives an
  // empty text. The same calls appear inside a concatenation and alone, since both must agree.
  const Case values[] = {
      {"NAME", "C:Aurora              "},  // the field wins over the variable
      {"M->NAME", "C:variable"},
      {"STR(AMOUNT)", "C:     47.25"},
      {"STR(QTY)", "C:    6"},
      {"STR(-QTY)", "C:   -6"},
      {"STR(AMOUNT*2)", "C:        94.50"},
      {"STR(RECNO())", "C:      1"},
      {"RECNO()", "N:      1"},
      {"LASTREC()", "N:      8"},
      {"RECCOUNT()", "N:      8"},
      {"LEN(NOTES)", "N:        17"},
      {"FCOUNT()", "N:         6"},
      {"FIELDNAME(2)", "C:AMOUNT"},
      {"FIELD(7)", "C:"},
      {"ALIAS()", "C:ALLTYPES"},
      {"DBF()", "C:ALLTYPES"},
      {"HEADER()", "N:       225"},
      {"RECSIZE()", "N:        55"},
      {"DTOS(LUPDATE())", "C:20231108"},
      {"EOF()", "L:F"},
      {"BOF()", "L:F"},
      {"DELETED()", "L:F"},
      {"INDEXKEY(0)", "C:"},
      {"UPPER(TRIM(NAME))+'/'+DTOC(BORN)", "C:AURORA/03.11.87"},
      {"SUBSTR(NAME, 2, 3)", "C:uro"},
      {"TRANSFORM(AMOUNT, '9999.99')", "C:  47.25"},
      {"TRANSFORM('abc', '@!')", "C:ABC"},
      {"TRANSFORM(ACTIVE, 'Y')", "C:Y"},
      {"TRANSFORM(NAME, 1)", "eval error: Argument error: TRANSFORM"},
      {"OTHER->NAME", "eval error: Alias does not exist: OTHER"},
      // Concatenations mixing direct terms with evaluated ones.
      {"'<'+NAME+NOTES+'>'", "C:<Aurora              Ring before noon.>"},
      {"TRIM(NAME)+(' '+DTOS(BORN)+'/'+STR(QTY,2))+IF(ACTIVE,NAME,'x')",
       "C:Aurora 19871103/ 6Aurora              "},
      {"NAME+' '+IIF(ACTIVE, 'yes', 'no')+'|'", "C:Aurora               yes|"},
      {"' '+NAME+AMOUNT", "eval error: Type mismatch: +"},
      {"' '+NAME+IF(ACTIVE, 1, 'x')", "eval error: Type mismatch: +"},
      {"BORN+1+NAME", "eval error: Type mismatch: +"},
      {"'|'+STR(AMOUNT,10,2)+STR(AMOUNT,6)+STR(AMOUNT,4,1)+STR(AMOUNT,3)+STR(QTY,3,)+'|'",
       "C:|     47.25    4747.3 47  6|"},
      {"'|'+STR(AMOUNT,0)+STR(AMOUNT,-1)+STR(AMOUNT,2,5)+STR(AMOUNT,12,-1)+'|'",
       "C:|47          47|"},
      {"STR(AMOUNT,2,5)", "C:47"},
      {"STR(AMOUNT,12,-1)", "C:          47"},
      {"STR(AMOUNT,4,1)", "C:47.3"},
  };
  for (const Case& c : values) EXPECT_EQ(t.run(c.expr), c.want) << c.expr;

  // Past the last record every field is a blank value of its type.
  ASSERT_TRUE(t.db->go_to(0));
  // Record 0 does not exist, so the move succeeds but leaves the work area at the end of the file.
  ASSERT_TRUE(t.db->eof());
  // Blank values keep the field's width: twenty blanks for NAME, and 0.00 at ten places for
  // AMOUNT. In the concatenation that makes 26 blanks before the 0.00. RECNO() is one past the
  // last of the eight records.
  const Case at_eof[] = {
      {"NAME", "C:                    "},
      {"AMOUNT", "N:      0.00"},
      {"BORN", "D:        "},
      {"ACTIVE", "L:F"},
      {"NOTES", "M:"},
      {"RECNO()", "N:      9"},
      {"EOF()", "L:T"},
      {"'<'+NAME+STR(AMOUNT)+DTOS(BORN)+IF(ACTIVE,'T','F')+'>'",
       "C:<                          0.00        F>"},
  };
  for (const Case& c : at_eof) EXPECT_EQ(t.run(c.expr), c.want) << c.expr;
}

TEST(ExprFields, DeletedAndCyrillicRecords) {
  Table d("deleted");
  std::string marks;
  ASSERT_TRUE(d.db->go_top());
  while (!d.db->eof()) {
    // run() puts the type letter and a colon in front of the value; substr(2) leaves just the
    // mark.
    marks += d.run("IF(DELETED(), '*', '.')").substr(2);
    ASSERT_TRUE(d.db->skip());
  }
  // Records 2, 4 and 5 are the deleted ones among the first five. Evaluating DELETED() on them
  // also shows that the walk does not pass them over.
  EXPECT_EQ(marks.substr(0, 5), ".*.**");

  Table c("cyrillic");
  ASSERT_TRUE(c.db->go_to(5));  // the lower-case alphabet
  auto v = runtime::eval_text("UPPER(NAME)", c.ctx);
  ASSERT_TRUE(v);
  // Ё stands between Е and Ж in the alphabet but outside the main block in the code page, which is
  // why 0xF0 appears between 0x85 and 0x86.
  EXPECT_EQ(v->str().substr(0, 8), "\x80\x81\x82\x83\x84\x85\xF0\x86");
  // The exact comparison covers the whole field with its trailing blanks, so no byte may change on
  // the way up and back.
  EXPECT_EQ(c.run("LOWER(UPPER(NAME)) == NAME"), "L:T");
  ASSERT_TRUE(c.db->go_to(3));
  // Works without trimming because = compares over the five characters on the right; the padded
  // field would fail under ==. LEN below counts that padding too.
  EXPECT_EQ(c.run("NAME = 'KOMAP'"), "L:T");
  EXPECT_EQ(c.run("'latin' $ NAME"), "L:T");
  EXPECT_EQ(c.run("LEN(NAME)"), "N:        40");
}

TEST(ExprFields, OneExprOverChangingStructures) {
  Table a("alltypes");
  Table c("cyrillic");
  a.vars.v["CITY"] = Value::chr("nowhere");
  auto x = Expr::compile("LEN(NAME)");
  auto y = Expr::compile("CITY");
  ASSERT_TRUE(x && y);
  ASSERT_TRUE(a.db->go_top() && c.db->go_top());
  // Copies of the contexts still point at the two work areas and variable sets, so changes made
  // through a.db later on are seen through ca.
  EvalContext ca = a.ctx, cc = c.ctx;
  // The second round returns to the first table after the second one was used. Whatever an Expr
  // remembers about where a field sits must be checked against the current table, or NAME would be
  // read with the wrong length, 20 against 40.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(show(*x->eval(ca)), "N:        20");
    EXPECT_EQ(show(*x->eval(cc)), "N:        40");
    EXPECT_EQ(show(*y->eval(ca)), "C:nowhere");  // a variable there, a field here
    EXPECT_EQ(show(*y->eval(cc)), "C:\x92\xA2\xA5\xE0\xEC               ");
  }
  // The same work area reopened on another table.
  tabletest::copy_fixture(a.dir, "cyrillic");
  // The WorkArea object and its address stay the same while the table under it changes, so
  // comparing pointers is not enough to notice it.
  ASSERT_TRUE(a.db->use("cyrillic", false));
  ASSERT_TRUE(a.db->go_top());
  EXPECT_EQ(show(*x->eval(ca)), "N:        40");
  EXPECT_EQ(show(*y->eval(ca)), "C:\x92\xA2\xA5\xE0\xEC               ");
  a.db->close();
  // With the table closed CITY falls back to the variable. NAME has no variable of that name in
  // this Table, so its evaluation fails instead of using the former field.
  EXPECT_EQ(show(*y->eval(ca)), "C:nowhere");
  EXPECT_FALSE(x->eval(ca));
}

TEST(ExprFields, NulPaddedTextReadsAsBlanks) {
  TempDir dir;
  // The strings are built with explicit lengths because a literal passed alone would end at its
  // first NUL byte, and the record would not hold the padding under test.
  tabletest::write_file(
      dir / "NULS.DBF",
      tabletest::make_dbf({{"NAME", 'C', 6, 0}, {"N", 'N', 6, 1}},
                          {{std::string("ab\0\0\0\0", 6), std::string("\0\0 1.5", 6)}}));
  auto env = runtime::make_posix_env(dir.path);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("NULS", false));
  ASSERT_TRUE(db.go_top());
  EvalContext ctx;
  ctx.db = &db;
  // Checked alone and inside a concatenation, as both ways of reading a field have to turn NUL
  // into blanks. The number must likewise skip its two leading NULs and still print six wide.
  EXPECT_EQ(show(*runtime::eval_text("NAME", ctx)), "C:ab    ");
  EXPECT_EQ(show(*runtime::eval_text("'<'+NAME+'>'", ctx)), "C:<ab    >");
  EXPECT_EQ(show(*runtime::eval_text("N", ctx)), "N:   1.5");
}

// Wide numbers and F fields (a GIS export) print at their width and places.
TEST(ExprFields, StrOfWideAndFloatFields) {
  // POP has nineteen digits, more than a double can hold exactly, so its text has to come from the
  // stored digits. SHARE and DENS are stored with an exponent and must be written out in plain
  // decimals at the field's width.
  Table t("gis_wide");
  ASSERT_TRUE(t.db->go_to(1));
  EXPECT_EQ(t.run("STR(SHARE)"), "C:       0.111");  // "1.111049E-01"
  EXPECT_EQ(t.run("STR(AREA)"), "C:    1234.567890123456664");
  EXPECT_EQ(t.run("STR(POP)"), "C: 1234567890123456789");  // its digits, not the double's
  EXPECT_EQ(t.run("STR(POP,21)"), "C:  1234567890123456789");
  // The decimals asked for apply to the stored value, not to the field's three places: 0.1111049
  // gives 0.11110, where rounding twice would give 0.11100.
  EXPECT_EQ(t.run("STR(SHARE,12,5)"), "C:     0.11110");  // rounded at the decimals asked for
  ASSERT_TRUE(t.db->go_to(2));
  EXPECT_EQ(t.run("STR(DENS)"), "C:   -250.00000000000");  // "-2.50000000000E+02" in F(19,11)
}

}  // namespace fields

}  // namespace
