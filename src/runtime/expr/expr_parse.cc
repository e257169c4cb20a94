// Lexer and recursive-descent parser of the expressions.
//
// Precedence, loosest first: .OR.; .AND.; .NOT. / !; the comparisons
// (= == != <> # < > <= >= $, left to right); + -; * / %; ** ^; unary + -.
// Unary minus binds tighter than **, so -2**2 is 4.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "runtime/expr/expr_internal.h"

namespace runtime::exprd {

namespace {

// Turns expression text into a tree of Node objects in one pass, left to right. The lexer hands
// out one token at a time; the parser holds the current one in cur_ and advances past it once
// accepted. Each precedence level is a method that calls the next tighter one, from or_expr down
// to primary, which comes back to expr for parentheses and call arguments. A null node means
// failure, and run() then returns the first error recorded in error_. Two limits bound recursion:
// depth_ for the parser's own nesting, and Node::height for the tree that is walked later.
enum class Tok : uint8_t {
  End,
  Num,
  Str,
  Logic,
  Ident,
  LParen,
  RParen,
  Comma,
  Arrow,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Pow,
  Eq,
  EqEq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Dollar,
  And,
  Or,
  Not,
  Bad,
};

// Which fields carry a value depends on t: text for Ident and Str, num with dec and intdigits for
// Num, logic for Logic.
struct Token {
  Tok t = Tok::End;
  // Zero-based offset of the token's first character; error messages add 1 to it.
  size_t pos = 0;
  std::string text;  // identifier (upper case) or string contents
  double num = 0;
  // Digits after the point, and digits before it without leading zeros: 0012.50 gives dec 2 and
  // intdigits 2, and 0.5 gives intdigits 0.
  int dec = 0, intdigits = 0;
  bool logic = false;
};

// Takes unsigned char because std::isalpha is undefined for negative values, which a plain char
// above 127 may have.
bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

// Only the text is folded to upper case, so `word` must already be upper case. A word that would
// run past the end does not match.
bool iequal_at(std::string_view s, size_t i, const char* word) {
  size_t n = std::strlen(word);
  if (i + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

// Keeps a view, not a copy, so the text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Skips blanks and returns the next token, trying two-character operators before their
  // one-character prefixes. At the end of the text it returns End, however often it is called.
  // Characters that start no token come back as Bad, which no grammar rule accepts, so the parser
  // reports them.
  Token next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
    Token k;
    k.pos = i_;
    if (i_ >= s_.size()) return k;
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Finishes the token as kind t and steps over its len characters; k already holds the start
    // position.
    auto one = [&](Tok t, size_t len = 1) {
      k.t = t;
      i_ += len;
      return k;
    };
    switch (c) {
      case '(':
        return one(Tok::LParen);
      case ')':
        return one(Tok::RParen);
      case ',':
        return one(Tok::Comma);
      case '+':
        return one(Tok::Plus);
      case '-':
        // The arrow wins over a minus followed by a greater-than sign, so A->B is one qualified
        // name.
        return peek(1) == '>' ? one(Tok::Arrow, 2) : one(Tok::Minus);
      case '*':
        return peek(1) == '*' ? one(Tok::Pow, 2) : one(Tok::Star);
      case '/':
        return one(Tok::Slash);
      case '%':
        return one(Tok::Percent);
      case '^':
        return one(Tok::Pow);
      case '$':
        return one(Tok::Dollar);
      case '#':
        return one(Tok::Ne);
      case '=':
        return peek(1) == '=' ? one(Tok::EqEq, 2) : one(Tok::Eq);
      case '!':
        return peek(1) == '=' ? one(Tok::Ne, 2) : one(Tok::Not);
      case '<':
        if (peek(1) == '=') return one(Tok::Le, 2);
        if (peek(1) == '>') return one(Tok::Ne, 2);
        return one(Tok::Lt);
      case '>':
        return peek(1) == '=' ? one(Tok::Ge, 2) : one(Tok::Gt);
      case '\'':
      case '"':
      case '[': {
        char close = c == '[' ? ']' : static_cast<char>(c);
        // There is no escape: the text ends at the first closing mark. A text containing one kind
        // of quote has to be written with another delimiter, as in "it's" or [it's].
        size_t end = s_.find(close, i_ + 1);
        if (end == std::string_view::npos) return one(Tok::Bad);
        k.t = Tok::Str;
        k.text.assign(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        return k;
      }
      case '.': {
        static const struct {
          const char* w;
          Tok t;
          bool v;
        } kDotted[] = {
            {".AND.", Tok::And, false}, {".OR.", Tok::Or, false},   {".NOT.", Tok::Not, false},
            {".T.", Tok::Logic, true},  {".F.", Tok::Logic, false}, {".Y.", Tok::Logic, true},
            {".N.", Tok::Logic, false},
        };
        // Words match with both dots and no blanks inside, in either case. They are tried before
        // numbers, and the end of an identifier needs no blank: A.AND.B gives A, the operator and
        // B.
        for (const auto& d : kDotted) {
          if (iequal_at(s_, i_, d.w)) {
            k.logic = d.v;
            return one(d.t, std::strlen(d.w));
          }
        }
        // .5 enters number() on the point itself, giving no integer digits and one decimal.
        if (std::isdigit(static_cast<unsigned char>(peek(1)))) return number();
        return one(Tok::Bad);
      }
      default:
        break;
    }
    if (std::isdigit(c)) return number();
    if (ident_start(c)) {
      size_t b = i_;
      while (i_ < s_.size() && ident_char(static_cast<unsigned char>(s_[i_]))) ++i_;
      k.t = Tok::Ident;
      k.text.assign(s_.substr(b, i_ - b));
      // Names are folded here once, so later comparisons with M, FIELD and the function names can
      // be exact.
      for (char& ch : k.text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return k;
    }
    return one(Tok::Bad);
  }

  size_t pos() const { return i_; }

 private:
  char peek(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  // Reads digits, an optional point and decimals from i_. There is no exponent form: the letter in
  // 1E5 makes the token Bad.
  Token number() {
    Token k;
    k.pos = i_;
    k.t = Tok::Num;
    int ip = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      // Zeros count only after a nonzero digit, so 007 has one integer digit and 100 has three.
      if (ip > 0 || s_[i_] != '0') ++ip;
      ++i_;
    }
    int dec = 0;
    // "1.AND." is the number 1 and an operator.
    if (i_ < s_.size() && s_[i_] == '.' &&
        !(i_ + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_ + 1])))) {
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
        ++dec;
        ++i_;
      }
    }
    // 12A or 1.5.2: no number of the language.
    if (i_ < s_.size() && (ident_char(static_cast<unsigned char>(s_[i_])) ||
                           (s_[i_] == '.' && i_ + 1 < s_.size() &&
                            std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))) {
      k.t = Tok::Bad;
      return k;
    }
    // Exactly as written (1.1 is the double nearest 11/10), whatever the locale.
    double v = 0;
    std::from_chars(s_.data() + k.pos, s_.data() + i_, v);
    k.num = v;
    k.dec = dec;
    k.intdigits = ip;
    return k;
  }

  std::string_view s_;
  size_t i_ = 0;
};

class Parser {
 public:
  // Loads the first token, since every parsing method expects cur_ to be the first token not yet
  // consumed.
  Parser(std::string_view text, bool& unknown_fn)
      : lex_(text), text_(text), unknown_fn_(unknown_fn) {
    advance();
  }

  Result<std::unique_ptr<Node>> run() {
    auto n = expr();
    // Relies on every path that returns null having set error_ through fail() or syntax_fail().
    if (!n) return error_;
    // A complete expression followed by anything else is an error, for example A B or 1).
    if (cur_.t != Tok::End) return syntax("unexpected text");
    return n;
  }

 private:
  void advance() { cur_ = lex_.next(); }

  // Long chains of one operator nest without recursion in the parser, but
  // the evaluator (and the destructor) recurse over them: bound the height.
  bool adopt(Node& parent, std::unique_ptr<Node> kid) {
    parent.height = std::max(parent.height, kid->height + 1);
    parent.kids.push_back(std::move(kid));
    if (parent.height > kMaxTreeDepth) {
      fail("Expression too complex");
      return false;
    }
    return true;
  }

  // Records only the first error, so callers unwinding with null cannot replace the original
  // reason. Returns null so that a parsing method can fail in one statement.
  std::unique_ptr<Node> fail(std::string msg) {
    if (error_.is_ok()) error_ = Status(Code::Invalid, std::move(msg));
    return nullptr;
  }
  // Reports the position of the current token, counted from 1, so call it before advancing past
  // the offending token.
  Status syntax(const char* what) {
    size_t at = cur_.pos + 1;
    return Status(Code::Invalid,
                  std::string("Syntax error at ") + std::to_string(at) + ": " + what);
  }
  std::unique_ptr<Node> syntax_fail(const char* what) {
    if (error_.is_ok()) error_ = syntax(what);
    return nullptr;
  }

  static std::unique_ptr<Node> make(Op op) {
    auto n = std::make_unique<Node>();
    n->op = op;
    return n;
  }
  // The operands become kids[0] and kids[1] in written order, which matters for operators such as
  // - and $.
  std::unique_ptr<Node> binary(Op op, std::unique_ptr<Node> a, std::unique_ptr<Node> b) {
    auto n = make(op);
    if (!adopt(*n, std::move(a)) || !adopt(*n, std::move(b))) return nullptr;
    return n;
  }

  // Counts one recursion level for as long as the guard lives. The destructor undoes it on every
  // return, errors included, so sibling terms do not add up.
  struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
  };

  // Entry for a whole expression, also inside parentheses and for each call argument. Each of
  // these re-entries costs one level of depth_.
  std::unique_ptr<Node> expr() {
    Depth guard(depth_);
    if (depth_ > kMaxDepth) return fail("Expression too complex");
    return or_expr();
  }

  // Loops rather than recursing on the right, so A .OR. B .OR. C groups as (A .OR. B) .OR. C. A
  // null from binary() ends the loop and is passed up. The other binary levels work the same way.
  std::unique_ptr<Node> or_expr() {
    auto a = and_expr();
    while (a && cur_.t == Tok::Or) {
      advance();
      auto b = and_expr();
      if (!b) return nullptr;
      a = binary(Op::Or, std::move(a), std::move(b));
    }
    return a;
  }

  std::unique_ptr<Node> and_expr() {
    auto a = not_expr();
    while (a && cur_.t == Tok::And) {
      advance();
      auto b = not_expr();
      if (!b) return nullptr;
      a = binary(Op::And, std::move(a), std::move(b));
    }
    return a;
  }

  // Takes a whole comparison as its operand: .NOT. A = B means .NOT. (A = B). Recursion handles
  // repeated .NOT., hence the depth guard.
  std::unique_ptr<Node> not_expr() {
    if (cur_.t == Tok::Not) {
      Depth guard(depth_);
      if (depth_ > kMaxDepth) return fail("Expression too complex");
      advance();
      auto a = not_expr();
      if (!a) return nullptr;
      auto n = make(Op::Not);
      if (!adopt(*n, std::move(a))) return nullptr;
      return n;
    }
    return rel_expr();
  }

  // Comparisons chain to the left, so A = B = C compares the result of A = B with C.
  std::unique_ptr<Node> rel_expr() {
    auto a = add_expr();
    while (a) {
      Op op;
      switch (cur_.t) {
        case Tok::Eq:
          op = Op::Eq;
          break;
        case Tok::EqEq:
          op = Op::EqEq;
          break;
        case Tok::Ne:
          op = Op::Ne;
          break;
        case Tok::Lt:
          op = Op::Lt;
          break;
        case Tok::Le:
          op = Op::Le;
          break;
        case Tok::Gt:
          op = Op::Gt;
          break;
        case Tok::Ge:
          op = Op::Ge;
          break;
        case Tok::Dollar:
          op = Op::In;
          break;
        default:
          return a;
      }
      advance();
      auto b = add_expr();
      if (!b) return nullptr;
      a = binary(op, std::move(a), std::move(b));
    }
    return a;
  }

  std::unique_ptr<Node> add_expr() {
    auto a = mul_expr();
    while (a && (cur_.t == Tok::Plus || cur_.t == Tok::Minus)) {
      bool plus = cur_.t == Tok::Plus;
      advance();
      auto b = mul_expr();
      if (!b) return nullptr;
      if (plus) {
        // Chains of + stay one node: ' '+A+' '+B... is evaluated into one
        // buffer and does not nest one level per term.
        if (a->op != Op::Plus) {
          // Only a Plus on the left is extended: A+B+C is one node with three kids and height 2,
          // and (A+B)+C gives the same. In A+(B+C) the right-hand Plus stays a nested kid, and a
          // minus in between starts a new node.
          auto p = make(Op::Plus);
          if (!adopt(*p, std::move(a))) return nullptr;
          a = std::move(p);
        }
        if (!adopt(*a, std::move(b))) return nullptr;
      } else {
        a = binary(Op::Minus, std::move(a), std::move(b));
      }
    }
    return a;
  }

  std::unique_ptr<Node> mul_expr() {
    auto a = pow_expr();
    while (a && (cur_.t == Tok::Star || cur_.t == Tok::Slash || cur_.t == Tok::Percent)) {
      Op op = cur_.t == Tok::Star ? Op::Mul : cur_.t == Tok::Slash ? Op::Div : Op::Mod;
      advance();
      auto b = pow_expr();
      if (!b) return nullptr;
      a = binary(op, std::move(a), std::move(b));
    }
    return a;
  }

  // Groups to the left as well: 2**3**2 is (2**3)**2, or 64. Both operands come from unary(), so
  // 2**-1 needs no parentheses.
  std::unique_ptr<Node> pow_expr() {
    auto a = unary();
    while (a && cur_.t == Tok::Pow) {
      advance();
      auto b = unary();
      if (!b) return nullptr;
      a = binary(Op::Pow, std::move(a), std::move(b));
    }
    return a;
  }

  // A .NOT. gets here only after a tighter operator, since not_expr() takes one at the start of an
  // operand of .AND. or .OR. Here it binds just to the next unary term: A = .NOT. B = C reads as
  // (A = (.NOT. B)) = C.
  std::unique_ptr<Node> unary() {
    if (cur_.t == Tok::Minus || cur_.t == Tok::Plus || cur_.t == Tok::Not) {
      Depth guard(depth_);
      if (depth_ > kMaxDepth) return fail("Expression too complex");
      Op op = cur_.t == Tok::Minus ? Op::Neg : cur_.t == Tok::Plus ? Op::Pos : Op::Not;
      advance();
      auto a = unary();
      if (!a) return nullptr;
      // A negative literal stays a literal (keeps its width and decimals).
      if (op == Op::Neg && a->op == Op::Lit && a->lit.is_num()) {
        a->lit.set_num(-a->lit.num(), a->lit.width(), a->lit.dec());
        return a;
      }
      // A plus before anything but a numeric literal keeps its node, leaving the operand's type to
      // the evaluator.
      if (op == Op::Pos && a->op == Op::Lit && a->lit.is_num()) return a;
      auto n = make(op);
      if (!adopt(*n, std::move(a))) return nullptr;
      return n;
    }
    return primary();
  }

  std::unique_ptr<Node> primary() {
    switch (cur_.t) {
      case Tok::Num: {
        auto n = make(Op::Lit);
        // Ten integer places, more when written longer; decimals as written.
        int w = -1;
        // The width includes the point and decimals: 12345678901.25 has 11 integer digits and 2
        // decimals, so w is 11 + 3 = 14. Leading zeros do not widen a number.
        if (cur_.intdigits > 10) w = cur_.intdigits + (cur_.dec > 0 ? cur_.dec + 1 : 0);
        n->lit = Value::num(cur_.num, w, cur_.dec);
        advance();
        return n;
      }
      case Tok::Str: {
        auto n = make(Op::Lit);
        n->lit = Value::chr(cur_.text);
        advance();
        return n;
      }
      case Tok::Logic: {
        auto n = make(Op::Lit);
        n->lit = Value::logic(cur_.logic);
        advance();
        return n;
      }
      case Tok::LParen: {
        advance();
        // Goes back to the loosest level, and returns the inner node itself; grouping survives
        // only in the tree's shape.
        auto n = expr();
        if (!n) return nullptr;
        if (cur_.t != Tok::RParen) return syntax_fail("')' expected");
        advance();
        return n;
      }
      case Tok::Ident:
        return name_or_call();
      case Tok::End:
        return syntax_fail("incomplete expression");
      default:
        return syntax_fail("unexpected character");
    }
  }

  std::unique_ptr<Node> name_or_call() {
    // The name must be taken out before advance() overwrites cur_.
    std::string id = std::move(cur_.text);
    advance();
    // Blanks were skipped by the lexer, so NAME (X) is a call as well. A name directly before a
    // parenthesis is never a variable.
    if (cur_.t == Tok::LParen) return call(id);
    auto n = make(Op::Name);
    if (cur_.t == Tok::Arrow) {
      advance();
      if (cur_.t != Tok::Ident) return syntax_fail("name expected after ->");
      // M-> and MEMVAR-> select variables. Any other prefix selects a field, and all but FIELD and
      // _FIELD are also kept as the alias. A bare name keeps Scope::Any.
      if (id == "M" || id == "MEMVAR") {
        n->scope = Scope::Memvar;
      } else {
        n->scope = Scope::Field;
        if (id != "FIELD" && id != "_FIELD") n->alias = id;
      }
      id = std::move(cur_.text);
      advance();
    }
    n->name = std::move(id);
    return n;
  }

  // Expects cur_ to be the opening parenthesis. The function is looked up before its arguments are
  // read, so an unknown name is reported ahead of errors inside the parentheses.
  std::unique_ptr<Node> call(const std::string& id) {
    const FuncDef* f = find_function(id);
    if (!f) {
      unknown_fn_ = true;
      return fail("Undefined function: " + id);
    }
    // The guard stays alive while arguments are parsed and expr() adds its own, so each nested
    // call uses two levels of depth_.
    Depth guard(depth_);
    if (depth_ > kMaxDepth) return fail("Expression too complex");
    advance();  // (
    auto n = make(Op::Call);
    // Stores the name from the function table, so an abbreviated call carries the full one.
    n->name = f->name;
    n->fn = f;
    // F() has no arguments at all, whereas a comma always separates two: F(,) and F(A,) both count
    // as two, with empty literals for the omitted ones.
    if (cur_.t != Tok::RParen) {
      for (;;) {
        if (cur_.t == Tok::Comma || cur_.t == Tok::RParen) {
          if (!adopt(*n, make(Op::Lit))) return nullptr;  // omitted argument
        } else {
          auto a = expr();
          if (!a) return nullptr;
          if (!adopt(*n, std::move(a))) return nullptr;
        }
        // Checked inside the loop, so an overlong list stops at its 65th argument instead of being
        // built to the end first.
        if (n->kids.size() > 64) return fail("Too many arguments: " + std::string(f->name));
        if (cur_.t == Tok::Comma) {
          advance();
          continue;
        }
        if (cur_.t == Tok::RParen) break;
        return syntax_fail("',' or ')' expected");
      }
    }
    advance();  // )
    int argc = static_cast<int>(n->kids.size());
    // Omitted arguments count here. A call node that gets past this has between min_args and
    // max_args kids, so its function can index the required ones.
    if (argc < f->min_args || argc > f->max_args)
      return fail("Wrong number of arguments: " + std::string(f->name));
    return n;
  }

  Lexer lex_;
  std::string_view text_;
  bool& unknown_fn_;
  Token cur_;
  Status error_;
  int depth_ = 0;
};

}  // namespace

// Clears unknown_function first, so a flag left from an earlier call cannot leak into this result.
// Blank text gets its own message; otherwise the text goes to the parser untrimmed, which keeps
// error positions relative to what the caller passed.
Result<std::unique_ptr<Node>> parse(std::string_view text, bool& unknown_function) {
  unknown_function = false;
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return Status(Code::Invalid, "Empty expression");
  Parser p(text, unknown_function);
  return p.run();
}

}  // namespace runtime::exprd
