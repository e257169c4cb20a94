// Evaluation of the compiled tree: names, operators, the one-buffer string
// concatenation, and the Expr / TYPE entry points.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/expr/expr_internal.h"

namespace runtime {

using exprd::Ev;
using exprd::Node;
using exprd::Op;

struct Expr::Impl {
  std::unique_ptr<Node> root;
  std::vector<const Node*> names;   // every Name node, resolved per structure
  std::vector<const Node*> pluses;  // every Plus node, planned per structure
  // The structure the names were last resolved against.
  mutable exprd::StructureKey key;
  mutable bool resolved = false;
};

namespace exprd {

namespace {

const EvalSettings& default_settings() {
  static const EvalSettings s;
  return s;
}

void collect_names(const Node& n, std::vector<const Node*>& names,
                   std::vector<const Node*>& pluses) {
  if (n.op == Op::Name) names.push_back(&n);
  if (n.op == Op::Plus) pluses.push_back(&n);
  for (const auto& k : n.kids) collect_names(*k, names, pluses);
}

bool is_field(const Node& n, char type) {
  return n.op == Op::Name && n.slot.pos > 0 && !n.slot.bad_alias && n.slot.type == type;
}

bool is_call(const Node& n, const char* name) {
  return n.op == Op::Call && std::strcmp(n.fn->name, name) == 0;
}

// STR(field [, width [, decimals]]) with literal numbers: the text's width
// and decimals, as STR decides them. False: any other form.
bool str_of_field(const Node& k, int& width, int& dec) {
  if (!is_call(k, "STR") || !is_field(*k.kids[0], 'N')) return false;
  const FieldSlot& f = k.kids[0]->slot;
  if (k.kids.size() == 1) {
    width = f.len;
    dec = f.dec;
    return true;
  }
  const Value& w = k.kids[1]->lit;
  if (k.kids[1]->op != Op::Lit || !w.is_num()) return false;
  long long wi = to_int(w.num()), di = 0;
  if (k.kids.size() == 3) {
    const Value& d = k.kids[2]->lit;
    if (k.kids[2]->op != Op::Lit || !(d.is_num() || d.is_undef())) return false;
    if (d.is_num()) di = to_int(d.num());
  }
  if (wi <= 0 || wi > 255) return false;
  width = static_cast<int>(wi);
  dec = static_cast<int>(std::max(0LL, std::min(di, wi)));
  return true;
}

// The concatenation's terms as direct appends, for the current structure.
void build_plan(const Node& plus) {
  plus.plan.clear();
  for (const auto& kp : plus.kids) {
    const Node& k = *kp;
    Seg s;
    s.node = &k;
    if (k.op == Op::Lit && k.lit.is_char()) {
      s.kind = Seg::Lit;
      s.text = k.lit.str();
    } else if (is_field(k, 'C')) {
      s.kind = Seg::CharField;
    } else if (str_of_field(k, s.width, s.wdec)) {
      s.kind = Seg::StrField;
    } else if (is_call(k, "DTOS") && is_field(*k.kids[0], 'D')) {
      s.kind = Seg::DtosField;
    } else if ((is_call(k, "IIF") || is_call(k, "IF")) && is_field(*k.kids[0], 'L') &&
               k.kids[1]->op == Op::Lit && k.kids[1]->lit.is_char() && k.kids[2]->op == Op::Lit &&
               k.kids[2]->lit.is_char()) {
      s.kind = Seg::IfField;
      s.text = k.kids[1]->lit.str();
      s.alt = k.kids[2]->lit.str();
    }
    const Node* f =
        s.kind == Seg::CharField ? &k
        : (s.kind == Seg::StrField || s.kind == Seg::DtosField || s.kind == Seg::IfField)
            ? k.kids[0].get()
            : nullptr;
    if (f) {
      s.offset = f->slot.offset;
      s.len = f->slot.len;
      s.dec = f->slot.dec;
    }
    // The first term decides whether the whole is text.
    if (plus.plan.empty() && s.kind == Seg::Other) return;
    plus.plan.push_back(s);
  }
}

const char* op_text(Op op) {
  switch (op) {
    case Op::Plus:
      return "+";
    case Op::Minus:
      return "-";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Mod:
      return "%";
    case Op::Pow:
      return "**";
    case Op::Neg:
      return "-";
    case Op::Pos:
      return "+";
    case Op::Eq:
      return "=";
    case Op::EqEq:
      return "==";
    case Op::Ne:
      return "<>";
    case Op::Lt:
      return "<";
    case Op::Le:
      return "<=";
    case Op::Gt:
      return ">";
    case Op::Ge:
      return ">=";
    case Op::In:
      return "$";
    case Op::And:
      return ".AND.";
    case Op::Or:
      return ".OR.";
    case Op::Not:
      return ".NOT.";
    default:
      return "?";
  }
}

// A stored field of the current record, decoded; blank values at EOF.
bool read_field(const Node& n, Ev& e, Value& out) {
  const FieldSlot& f = n.slot;
  std::string_view raw;
  if (e.rec.size() >= static_cast<size_t>(1 + f.offset + f.len))
    raw = e.rec.substr(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len));
  switch (f.type) {
    case 'C': {
      std::string& s = out.set_char();
      if (raw.empty()) {
        s.append(static_cast<size_t>(f.len), ' ');
      } else {
        s.append(raw.data(), raw.size());
        if (std::memchr(s.data(), 0, s.size()))  // foreign writers pad with NULs
          std::replace(s.begin(), s.end(), '\0', ' ');
      }
      return true;
    }
    case 'N':
      out.set_num_text(raw.empty() ? 0 : read_number(raw), f.len, f.dec, raw);
      return true;
    case 'D':
      out.set_date(raw.empty() ? Date() : decode_date(raw));
      return true;
    case 'L':
      out.set_logic(!raw.empty() && decode_logic(raw));
      return true;
    default:
      return db_get(e.ctx.db, f.pos, e, out);
  }
}

bool eval_name(const Node& n, Ev& e, Value& out) {
  if (n.slot.bad_alias) return e.fail(Code::NotFound, "Alias does not exist: " + n.alias);
  if (n.slot.pos > 0) return read_field(n, e, out);
  if (n.scope != Scope::Field && e.ctx.vars) {
    if (auto v = e.ctx.vars->variable(n.name)) {
      out = std::move(*v);
      return true;
    }
  }
  return e.fail(Code::NotFound, "Variable does not exist: " + n.name);
}

bool check_len(Ev& e, size_t n) {
  if (n > kMaxText) return e.fail(Code::Invalid, "String overflow");
  return true;
}

// Numeric results show at the default width (ten integer places) with
// these decimals: a sum's the larger of both, a product's their sum, a
// quotient's at least two.
bool arith(Op op, Value& a, const Value& b, Ev& e) {
  // a is the accumulator (left operand, overwritten with the result).
  if (a.is_num() && b.is_num()) {
    double x = a.num(), y = b.num(), r = 0;
    int da = num_dec(a), db = num_dec(b), dec = 0;
    switch (op) {
      case Op::Plus:
      case Op::Minus:
        r = op == Op::Plus ? x + y : x - y;
        dec = std::max(da, db);
        break;
      case Op::Mul:
        r = x * y;
        dec = std::min(da + db, 15);
        break;
      case Op::Div:
        r = y == 0 ? 0 : x / y;  // zero divide gives 0, as the run time's default handler
        dec = std::max({da, db, 2});
        break;
      case Op::Mod:
        r = y == 0 ? 0 : std::fmod(x, y);
        dec = std::max(da, db);
        break;
      case Op::Pow:
        r = std::pow(x, y);
        if (std::isnan(r)) r = 0;
        // A whole non-negative power keeps exact decimals (1.5**2 is 2.25).
        if (y == std::floor(y) && y >= 0)
          dec = static_cast<int>(std::min(da * std::min(y, 15.0), 15.0));
        else
          dec = std::max({da, db, 2});
        break;
      default:
        return e.type_error(op_text(op));
    }
    a.set_num(r, -1, dec);
    return true;
  }
  if (a.is_date() && b.is_num() && (op == Op::Plus || op == Op::Minus)) {
    if (a.date().empty()) return true;  // the blank date stays blank
    double jd = a.date().jd() + (op == Op::Plus ? 1 : -1) * std::trunc(b.num());
    a.set_date(jd > 1721426 && jd < 5373485 ? Date::from_jd(static_cast<int32_t>(jd)) : Date());
    return true;
  }
  if (a.is_num() && b.is_date() && op == Op::Plus) {
    if (b.date().empty()) {
      a.set_date(Date());
      return true;
    }
    double jd = b.date().jd() + std::trunc(a.num());
    a.set_date(jd > 1721426 && jd < 5373485 ? Date::from_jd(static_cast<int32_t>(jd)) : Date());
    return true;
  }
  if (a.is_date() && b.is_date() && op == Op::Minus) {
    a.set_num(static_cast<double>(a.date().jd()) - b.date().jd(), -1, 0);
    return true;
  }
  if (a.is_char() && b.is_char() && (op == Op::Plus || op == Op::Minus)) {
    if (!check_len(e, a.str().size() + b.str().size())) return false;
    if (a.type() == Type::Memo) {
      std::string s = std::move(a.str());
      a.set_char().swap(s);
    }
    std::string& s = a.str();
    if (op == Op::Plus) {
      s += b.str();
    } else {
      // "AB  " - "CD" is "ABCD  ": the left side's trailing blanks move to the end.
      size_t keep = s.find_last_not_of(' ');
      keep = keep == std::string::npos ? 0 : keep + 1;
      size_t blanks = s.size() - keep;
      s.resize(keep);
      s += b.str();
      s.append(blanks, ' ');
    }
    return true;
  }
  return e.type_error(op_text(op));
}

std::string_view seg_raw(const Seg& s, const Ev& e) {
  if (e.rec.size() < static_cast<size_t>(1 + s.offset + s.len)) return {};
  return e.rec.substr(static_cast<size_t>(1 + s.offset), static_cast<size_t>(s.len));
}

bool run_plan(const Node& n, Ev& e, std::string& buf) {
  for (const Seg& s : n.plan) {
    switch (s.kind) {
      case Seg::Lit:
        buf.append(s.text.data(), s.text.size());
        break;
      case Seg::CharField: {
        std::string_view raw = seg_raw(s, e);
        if (raw.empty()) {
          buf.append(static_cast<size_t>(s.len), ' ');
          break;
        }
        size_t at = buf.size();
        buf.append(raw.data(), raw.size());
        if (std::memchr(buf.data() + at, 0, raw.size()))
          std::replace(buf.begin() + static_cast<std::ptrdiff_t>(at), buf.end(), '\0', ' ');
        break;
      }
      case Seg::StrField: {
        std::string_view raw = seg_raw(s, e);
        if (!raw.empty() && s.width == s.len && s.wdec == s.dec && canonical_number(raw, s.dec)) {
          buf.append(raw.data(), raw.size());  // the field as stored is its STR()
        } else if (raw.empty()) {
          format_num(buf, 0, s.width, s.wdec);
        } else {
          Value v;  // the field's own digits, not the double's
          v.set_num_text(read_number(raw), s.len, s.dec, raw);
          str_num_append(buf, v, s.width, s.wdec);
        }
        break;
      }
      case Seg::DtosField: {
        std::string_view raw = seg_raw(s, e);
        if (stored_date_valid(raw))
          buf.append(raw.data(), 8);
        else
          buf.append(8, ' ');
        break;
      }
      case Seg::IfField: {
        std::string_view raw = seg_raw(s, e);
        std::string_view t = !raw.empty() && decode_logic(raw) ? s.text : s.alt;
        buf.append(t.data(), t.size());
        break;
      }
      case Seg::Other: {
        bool d = false;
        if (!append_text(*s.node, e, buf, d)) return false;
        if (d) break;
        if (!eval_node(*s.node, e, s.node->tmp)) return false;
        if (!s.node->tmp.is_char()) return e.type_error("+");
        buf += s.node->tmp.str();
        break;
      }
    }
  }
  return check_len(e, buf.size());
}

bool eval_plus(const Node& n, Ev& e, Value& out) {
  if (!n.plan.empty()) return run_plan(n, e, out.set_char());
  // A first term that appends as text starts the buffer without a copy.
  bool first = false;
  if (!append_text(*n.kids[0], e, out.set_char(), first)) return false;
  if (!first && !eval_node(*n.kids[0], e, out)) return false;
  for (size_t i = 1; i < n.kids.size(); ++i) {
    const Node& k = *n.kids[i];
    if (out.is_char()) {
      if (out.type() == Type::Memo) {
        std::string s = std::move(out.str());
        out.set_char().swap(s);
      }
      bool done = false;
      if (!append_text(k, e, out.str(), done)) return false;
      if (done) {
        if (!check_len(e, out.str().size())) return false;
        continue;
      }
    }
    if (!eval_node(k, e, k.tmp)) return false;
    if (!arith(Op::Plus, out, k.tmp, e)) return false;
  }
  return true;
}

bool truth(const Node& n, Ev& e, bool& b) {
  if (!eval_node(n, e, n.tmp)) return false;
  if (!n.tmp.is_logic()) return e.type_error("logical value expected");
  b = n.tmp.logic();
  return true;
}

}  // namespace

bool field_raw(const Node& n, const Ev& e, char type, std::string_view& raw) {
  const FieldSlot& f = n.slot;
  if (n.op != Op::Name || f.pos <= 0 || f.bad_alias || f.type != type) return false;
  if (e.rec.size() < static_cast<size_t>(1 + f.offset + f.len)) return false;
  raw = e.rec.substr(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len));
  return true;
}

long long to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1e15) return static_cast<long long>(1e15);
  if (v < -1e15) return static_cast<long long>(-1e15);
  return static_cast<long long>(std::trunc(v));
}

int num_dec(const Value& v) { return v.dec() >= 0 ? v.dec() : 0; }

bool compare(const Value& a, const Value& b, Op op, Ev& e, bool& result) {
  int c = 0;  // <0, 0, >0
  if (a.is_char() && b.is_char()) {
    const std::string& x = a.str();
    const std::string& y = b.str();
    if (op == Op::EqEq) {
      result = x == y;
      return true;
    }
    bool exact = e.set.exact;
    if (exact) {
      // Trailing blanks do not count; otherwise whole texts are compared.
      size_t lx = x.find_last_not_of(' '), ly = y.find_last_not_of(' ');
      lx = lx == std::string::npos ? 0 : lx + 1;
      ly = ly == std::string::npos ? 0 : ly + 1;
      size_t m = std::min(lx, ly);
      int r = m ? std::memcmp(x.data(), y.data(), m) : 0;
      c = r != 0 ? r : (lx < ly ? -1 : lx > ly ? 1 : 0);
    } else {
      // The right side decides the length compared ("ABC" = "AB" holds).
      size_t n = y.size();
      size_t m = std::min(x.size(), n);
      int r = m ? std::memcmp(x.data(), y.data(), m) : 0;
      c = r != 0 ? r : (x.size() < n ? -1 : 0);
    }
  } else if (a.is_num() && b.is_num()) {
    double x = a.num(), y = b.num();
    double tol = 1e-12 * std::max({1.0, std::fabs(x), std::fabs(y)});
    c = std::fabs(x - y) <= tol ? 0 : (x < y ? -1 : 1);
  } else if (a.is_date() && b.is_date()) {
    c = a.date().jd() < b.date().jd() ? -1 : a.date().jd() > b.date().jd() ? 1 : 0;
  } else if (a.is_logic() && b.is_logic()) {
    c = static_cast<int>(a.logic()) - static_cast<int>(b.logic());
  } else {
    return e.type_error(op_text(op));
  }
  switch (op) {
    case Op::Eq:
    case Op::EqEq:
      result = c == 0;
      break;
    case Op::Ne:
      result = c != 0;
      break;
    case Op::Lt:
      result = c < 0;
      break;
    case Op::Le:
      result = c <= 0;
      break;
    case Op::Gt:
      result = c > 0;
      break;
    case Op::Ge:
      result = c >= 0;
      break;
    default:
      return e.type_error(op_text(op));
  }
  return true;
}

const Value* arg(const Node& n, size_t i, Ev& e) {
  static const Value kOmitted;
  if (i >= n.kids.size()) return &kOmitted;
  const Node& k = *n.kids[i];
  if (k.op == Op::Lit) return &k.lit;
  if (!eval_node(k, e, k.tmp)) return nullptr;
  return &k.tmp;
}

namespace {

bool eval_op(const Node& n, Ev& e, Value& out) {
  switch (n.op) {
    case Op::Lit:
      out = n.lit;
      return true;
    case Op::Name:
      return eval_name(n, e, out);
    case Op::Call:
      return n.fn->fn(n, e, out);
    case Op::Plus:
      return eval_plus(n, e, out);
    case Op::Minus:
    case Op::Mul:
    case Op::Div:
    case Op::Mod:
    case Op::Pow: {
      if (!eval_node(*n.kids[0], e, out)) return false;
      const Value* b = arg(n, 1, e);
      if (!b) return false;
      return arith(n.op, out, *b, e);
    }
    case Op::Neg:
    case Op::Pos: {
      if (!eval_node(*n.kids[0], e, out)) return false;
      if (!out.is_num()) return e.type_error(op_text(n.op));
      if (n.op == Op::Neg) out.set_num(out.num() == 0 ? 0 : -out.num(), out.width(), out.dec());
      return true;
    }
    case Op::Eq:
    case Op::EqEq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
      const Value* a = arg(n, 0, e);
      if (!a) return false;
      const Value* b = arg(n, 1, e);
      if (!b) return false;
      bool r = false;
      if (!compare(*a, *b, n.op, e, r)) return false;
      out.set_logic(r);
      return true;
    }
    case Op::In: {
      const Value* a = arg(n, 0, e);
      if (!a) return false;
      const Value* b = arg(n, 1, e);
      if (!b) return false;
      if (!a->is_char() || !b->is_char()) return e.type_error("$");
      const Finder finder(a->str());
      if (!e.spend(finder.cost(b->str()))) return false;
      out.set_logic(finder.find(b->str()) != std::string::npos);
      return true;
    }
    case Op::And:
    case Op::Or: {
      bool x = false;
      if (!truth(*n.kids[0], e, x)) return false;
      // .AND. and .OR. stop at a left side that decides: the right one is
      // not evaluated (nor its errors raised).
      if (n.op == Op::And ? !x : x) {
        out.set_logic(x);
        return true;
      }
      bool y = false;
      if (!truth(*n.kids[1], e, y)) return false;
      out.set_logic(y);
      return true;
    }
    case Op::Not: {
      bool x = false;
      if (!truth(*n.kids[0], e, x)) return false;
      out.set_logic(!x);
      return true;
    }
  }
  return e.fail(Code::Invalid, "Bad expression");
}

// The outermost evaluation in progress on this thread, which the ones nested
// in it share.
thread_local Run* current_run = nullptr;

}  // namespace

bool eval_node(const Node& n, Ev& e, Value& out) {
  if (!eval_op(n, e, out)) return false;
  // Every value made costs its bytes, so chains that copy long texts again
  // and again run out of budget instead of taking minutes.
  return e.spend(1 + (out.is_char() ? out.str().size() : 0));
}

bool append_text(const Node& n, Ev& e, std::string& buf, bool& done) {
  done = false;
  switch (n.op) {
    case Op::Lit:
      if (!n.lit.is_char()) return true;
      buf += n.lit.str();
      done = true;
      return true;
    case Op::Name: {
      const FieldSlot& f = n.slot;
      if (f.pos <= 0 || f.bad_alias || f.type != 'C') return true;
      size_t at = buf.size();
      if (e.rec.size() >= static_cast<size_t>(1 + f.offset + f.len)) {
        buf.append(e.rec.data() + 1 + f.offset, static_cast<size_t>(f.len));
        if (std::memchr(buf.data() + at, 0, static_cast<size_t>(f.len)))
          std::replace(buf.begin() + static_cast<std::ptrdiff_t>(at), buf.end(), '\0', ' ');
      } else {
        buf.append(static_cast<size_t>(f.len), ' ');
      }
      done = true;
      return true;
    }
    case Op::Plus: {
      if (!n.plan.empty()) {
        size_t at = buf.size();
        if (!run_plan(n, e, buf)) {
          buf.resize(at);
          return false;
        }
        done = true;
        return true;
      }
      // A nested chain whose first term is text appends term by term.
      bool first = false;
      size_t mark = buf.size();
      if (!append_text(*n.kids[0], e, buf, first)) return false;
      if (!first) return true;
      for (size_t i = 1; i < n.kids.size(); ++i) {
        const Node& k = *n.kids[i];
        bool d = false;
        if (!append_text(k, e, buf, d)) return false;
        if (d) continue;
        if (!eval_node(k, e, k.tmp)) return false;
        if (!k.tmp.is_char()) {
          buf.resize(mark);
          return e.type_error("+");
        }
        buf += k.tmp.str();
      }
      done = true;
      return check_len(e, buf.size());
    }
    case Op::Call:
      return eval_append(n, e, buf, done);
    default:
      return true;
  }
}

}  // namespace exprd

// ---------------------------------------------------------------------------

Expr::Expr() = default;
Expr::~Expr() = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

Result<Expr> Expr::compile_detail(std::string_view text, bool& unknown_function) {
  auto tree = exprd::parse(text, unknown_function);
  if (!tree) return tree.status();
  Expr x;
  x.p_ = std::make_unique<Impl>();
  x.p_->root = std::move(*tree);
  exprd::collect_names(*x.p_->root, x.p_->names, x.p_->pluses);
  x.text_.assign(text.data(), text.size());
  return x;
}

Result<Expr> Expr::compile(std::string_view text) {
  bool unknown = false;
  return compile_detail(text, unknown);
}

const std::string& Expr::text() const { return text_; }

namespace exprd {
namespace {

// Makes `run` the thread's evaluation in progress for one evaluation.
class Enter {
 public:
  Enter(Run& run, int height) : run_(run), outer_(current_run), height_(height) {
    ++run_.nesting;
    run_.height += height_;
    current_run = &run_;
  }
  ~Enter() {
    --run_.nesting;
    run_.height -= height_;
    current_run = outer_;
  }
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

 private:
  Run& run_;
  Run* outer_;
  int height_;
};

}  // namespace
}  // namespace exprd

Status Expr::eval(const EvalContext& ctx, Value& out) const {
  if (!p_ || !p_->root) return Status(Code::Invalid, "Empty expression");
  const EvalSettings& set = ctx.settings ? *ctx.settings : exprd::default_settings();
  // Inside another evaluation (a TYPE of a text) this one is part of it:
  // the same budget, and its levels on the same stack.
  exprd::Run own;
  exprd::Run& run = exprd::current_run ? *exprd::current_run : own;
  if (run.nesting >= exprd::kMaxNesting || run.height + p_->root->height > exprd::kMaxTreeDepth) {
    out.set_undef();
    return Status(Code::Invalid, "Expression nested too deeply");
  }
  exprd::Enter enter(run, p_->root->height);
  exprd::Ev e{ctx, set, run, {}, {}};
  // Field positions are looked up once per table structure.
  if (!p_->resolved || (!p_->names.empty() && !exprd::same_structure(ctx.db, p_->key))) {
    exprd::StructureKey key;
    exprd::structure_key(ctx.db, key);
    for (const Node* n : p_->names) exprd::resolve_name(key.db ? ctx.db : nullptr, *n, n->slot);
    for (const Node* n : p_->pluses) exprd::build_plan(*n);
    p_->key = std::move(key);
    p_->resolved = true;
  }
  if (!p_->names.empty() && p_->key.db) e.rec = exprd::db_record(ctx.db);
  if (!exprd::eval_node(*p_->root, e, out)) {
    out.set_undef();
    return e.err.is_ok() ? Status(Code::Invalid, "Bad expression") : e.err;
  }
  if (out.is_char() && out.str().size() > exprd::kMaxText) {
    out.set_undef();
    return Status(Code::Invalid, "String overflow");
  }
  return Status::ok();
}

Result<Value> Expr::eval(const EvalContext& ctx) const {
  Value v;
  Status s = eval(ctx, v);
  if (!s.is_ok()) return s;
  return v;
}

Result<Value> eval_text(std::string_view text, const EvalContext& ctx) {
  auto x = Expr::compile(text);
  if (!x) return x.status();
  return x->eval(ctx);
}

std::string TYPE(std::string_view text, const EvalContext& ctx) {
  if (exprd::Run* run = exprd::current_run) {
    // A text made by the evaluation in progress: compiling it is work too,
    // and past the nesting limit it is not evaluated at all.
    if (run->nesting >= exprd::kMaxNesting) return "UE";
    run->left -= static_cast<int64_t>(text.size()) * exprd::kCompileCost;
    if (run->left < 0) return "UE";
  }
  bool unknown = false;
  auto x = Expr::compile_detail(text, unknown);
  if (!x) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "U";
    return unknown ? "UI" : "UE";
  }
  Value v;
  Status s = x->eval(ctx, v);
  if (!s.is_ok()) return s.code() == Code::NotFound ? "U" : "UE";
  switch (v.type()) {
    case Type::Char:
      return "C";
    case Type::Num:
      return "N";
    case Type::Date:
      return "D";
    case Type::Logic:
      return "L";
    case Type::Memo:
      return "M";
    case Type::Undef:
      break;
  }
  return "U";
}

}  // namespace runtime
