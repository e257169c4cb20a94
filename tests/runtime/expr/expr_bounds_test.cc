// The expression engine against hostile texts: a text that evaluates its own
// text again, searches that are quadratic when done naively, and
// evaluations built to do more work than any real key does.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/base/value.h"
#include "runtime/expr/expr.h"
#include "support/hostile.h"

namespace {

using runtime::Code;
using runtime::EvalContext;
using runtime::Expr;
using runtime::Value;

// Variables of the texts below; counts how often each is read.
class Vars : public runtime::Resolver {
 public:
  std::map<std::string, Value, std::less<>> v;
  std::map<std::string, int, std::less<>> reads;
  std::optional<Value> variable(std::string_view name) override {
    auto it = v.find(name);
    if (it == v.end()) return std::nullopt;
    ++reads[std::string(name)];
    return it->second;
  }
};

struct Fixture {
  Vars vars;
  EvalContext ctx;
  Fixture() { ctx.vars = &vars; }
  runtime::Result<Value> eval(const std::string& text) {
    auto x = Expr::compile(text);
    if (!x) return x.status();
    return x->eval(ctx);
  }
  std::string type(const std::string& text) { return runtime::TYPE(text, ctx); }
};

TEST(ExprBounds, TextThatEvaluatesItselfEnds) {
  Fixture f;
  const std::string q = hostile::quine_key();
  {
    // The quine does rebuild itself.
    auto inner = f.eval(q.substr(5, q.size() - 6));
    ASSERT_TRUE(inner) << inner.status().message();
    EXPECT_EQ(inner->str(), q);
  }
  // Past the nesting limit the innermost text is an evaluation error, so
  // TYPE there says "UE" and every level above it sees a text.
  auto v = f.eval(q);
  ASSERT_TRUE(v) << v.status().message();
  EXPECT_EQ(v->str(), "C");
  EXPECT_EQ(f.type(q), "C");

  // A variable whose text is TYPE of itself: read once per level, a bounded
  // number of times.
  f.vars.v["T"] = Value::chr("TYPE(T)");
  EXPECT_EQ(f.type("TYPE(T)"), "C");
  EXPECT_GE(f.vars.reads["T"], 4);
  EXPECT_LE(f.vars.reads["T"], 64);

  // Each level deep in its own right: nested parentheses (the parser's
  // recursion) and long operator chains (the evaluator's) on every level.
  f.vars.v["P"] = Value::chr(std::string(190, '(') + "TYPE(P)" + std::string(190, ')'));
  EXPECT_EQ(f.type("TYPE(P)"), "C");
  std::string chain;
  for (int i = 0; i < 900; ++i) chain += "1*";
  f.vars.v["H"] = Value::chr(chain + "LEN(TYPE(H))");
  EXPECT_EQ(f.type("TYPE(H)"), "C");
  auto h = f.eval("TYPE(H)");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->str(), "N");

  // Nesting that real texts do still works.
  EXPECT_EQ(f.type("TYPE(\"TYPE('1')\")"), "C");
  auto two = f.eval("TYPE(\"TYPE('1')\") + TYPE('TYPE(\"1+\")') + TYPE(\"1\")");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->str(), "CCN");
}

// Texts of some megabytes; each case is linear work when the searches are
// linear, minutes when they are not.
TEST(ExprBounds, SearchesStayLinearOnLongTexts) {
  Fixture f;
  f.vars.v["HAY"] = Value::chr(std::string(2000000, 'a'));
  f.vars.v["HAYB"] = Value::chr(std::string(1999999, 'a') + "b");
  f.vars.v["NEEDLE"] = Value::chr(std::string(4000, 'a') + "b");
  f.vars.v["BNEEDLE"] = Value::chr("b" + std::string(4000, 'a'));
  f.vars.v["RUN"] = Value::chr(std::string(1000, 'a'));
  struct Case {
    const char* expr;
    double want;
  };
  const Case cases[] = {
      {"AT(NEEDLE, HAY)", 0},
      {"AT(NEEDLE, HAYB)", 1999999 - 4000 + 1},
      {"AT(REPLICATE('a', 4000)+'b', REPLICATE('a', 2000000))", 0},
      {"ATC(UPPER(NEEDLE), LEFT(HAY, 1000000))", 0},
      {"RAT(NEEDLE, HAY)", 0},
      {"RAT(BNEEDLE, HAY)", 0},
      {"RAT(RUN, HAY)", 2000000 - 1000 + 1},
      {"OCCURS(RUN, HAY)", 2000000 - 1000 + 1},
      {"AT(RUN, HAY, 1999001)", 1999001},
      {"AT(RUN, HAY, 1999002)", 0},
      {"IIF(NEEDLE $ HAY, 1, 0)", 0},
      {"LEN(STRTRAN(LEFT(HAY, 1000000), NEEDLE, 'x'))", 1000000},
      {"LEN(STRTRAN(LEFT(HAY, 1000000), RUN, 'x'))", 1000},
  };
  for (const Case& c : cases) {
    auto v = f.eval(c.expr);
    ASSERT_TRUE(v) << c.expr << ": " << v.status().message();
    ASSERT_TRUE(v->is_num()) << c.expr;
    EXPECT_EQ(v->num(), c.want) << c.expr;
  }
}

// The searches against the obvious definitions over small texts of two
// letters, where needles long and short meet overlaps and near misses.
TEST(ExprBounds, SearchesAgreeWithTheNaiveDefinitions) {
  Fixture f;
  std::mt19937 rng(7);
  auto text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (rng() % 4 == 0) ? 'b' : 'a';
    return s;
  };
  auto naive_at = [](const std::string& x, const std::string& y, long nth) -> double {
    for (size_t i = 0; x.size() <= y.size() && i + x.size() <= y.size(); ++i)
      if (y.compare(i, x.size(), x) == 0 && --nth == 0) return static_cast<double>(i + 1);
    return 0;
  };
  auto naive_rat = [](const std::string& x, const std::string& y) -> double {
    for (size_t i = y.size() + 1; i-- > 0;)
      if (i + x.size() <= y.size() && y.compare(i, x.size(), x) == 0)
        return static_cast<double>(i + 1);
    return 0;
  };
  auto naive_strtran = [](const std::string& s, const std::string& x, const std::string& w) {
    std::string r;
    size_t i = 0;
    while (i < s.size()) {
      if (s.compare(i, x.size(), x) == 0) {
        r += w;
        i += x.size();
      } else {
        r += s[i++];
      }
    }
    return r;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string x = text(1 + rng() % 40), y = text(rng() % 100);
    if (rng() % 3 == 0 && y.size() > x.size())
      y.replace(rng() % (y.size() - x.size()), x.size(), x);
    f.vars.v["X"] = Value::chr(x);
    f.vars.v["Y"] = Value::chr(y);
    long nth = 1 + static_cast<long>(rng() % 4);
    SCOPED_TRACE("X=" + x + " Y=" + y + " nth=" + std::to_string(nth));
    EXPECT_EQ(f.eval("AT(X, Y)")->num(), naive_at(x, y, 1));
    EXPECT_EQ(f.eval("AT(X, Y, " + std::to_string(nth) + ")")->num(), naive_at(x, y, nth));
    EXPECT_EQ(f.eval("ATC(UPPER(X), Y)")->num(), naive_at(x, y, 1));
    EXPECT_EQ(f.eval("RAT(X, Y)")->num(), naive_rat(x, y));
    double count = 0;
    while (naive_at(x, y, static_cast<long>(count) + 1) != 0) ++count;
    EXPECT_EQ(f.eval("OCCURS(X, Y)")->num(), count);
    EXPECT_EQ(f.eval("X $ Y")->logic(), naive_at(x, y, 1) != 0);
    EXPECT_EQ(f.eval("STRTRAN(Y, X, '_')")->str(), naive_strtran(y, x, "_"));
  }
}

TEST(ExprBounds, WorkBeyondTheBudgetIsAnEvaluationError) {
  Fixture f;
  auto nest = [](const std::string& fn, int n, const std::string& inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fn + "(";
    return s + inner + std::string(static_cast<size_t>(n), ')');
  };
  std::string minus = "SPACE(4000000)";
  for (int i = 0; i < 60; ++i) minus += "-''";
  const std::string costly[] = {
      // A search of a text at the length limit for a long needle (once
      // twenty seconds of work).
      "AT(REPLICATE('a', 4000)+'b', REPLICATE('a', 4000000))",
      // Copies of a text at the length limit, again and again.
      "LEN(" + nest("UPPER", 60, "SPACE(4000000)") + ")",
      "LEN(" + minus + ")",
      "LEN(" + nest("TRIM", 60, "REPLICATE('ab', 2000000)") + ")",
      // A text to compile that is far longer than any expression.
      "TYPE(REPLICATE('1+', 1000000)+'1')",
      // TYPE feeding each level a long text again.
      "TYPE(REPLICATE(' ', 3000000)+'TYPE(\"1\")')",
  };
  for (const std::string& text : costly) {
    SCOPED_TRACE(text.substr(0, 60));
    auto v = f.eval(text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.status().code(), Code::Invalid);
    EXPECT_EQ(f.type(text), "UE");
  }
}

TEST(ExprBounds, RealWorkNeverRunsOutOfBudget) {
  Fixture f;
  f.vars.v["NOTE"] = Value::memo(std::string(1500000, 'x'));
  const std::pair<const char*, double> fine[] = {
      {"LEN(REPLICATE('ab', 2000000))", 4000000},
      {"LEN(SPACE(4000000))", 4000000},
      {"LEN(UPPER(TRIM(NOTE)))", 1500000},
      {"AT('y', NOTE+'y')", 1500001},
      {"LEN(LEFT(UPPER(NOTE), 20))", 20},
      {"LEN(STRTRAN(NOTE, 'x', 'yzz'))", 0},  // 4.5 MB: over the text limit
  };
  for (const auto& [text, want] : fine) {
    auto x = Expr::compile(text);
    ASSERT_TRUE(x) << text;
    // The budget is per evaluation: several of them over one Expr, more
    // work together than one may do, are fine.
    for (int i = 0; i < 4; ++i) {
      auto v = x->eval(f.ctx);
      if (want == 0) {
        ASSERT_FALSE(v) << text;
        EXPECT_NE(v.status().message().find("String overflow"), std::string::npos);
        break;
      }
      ASSERT_TRUE(v) << text << ": " << v.status().message();
      EXPECT_EQ(v->num(), want) << text;
    }
  }
}

}  // namespace
