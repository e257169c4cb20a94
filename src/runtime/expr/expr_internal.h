// Inside the expression engine: the compiled tree, the evaluator's state and
// the seam to the work area. Only src/runtime/expr*.cc include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/status.h"
#include "runtime/base/value.h"
#include "runtime/expr/expr.h"

namespace runtime {

class Env;

namespace exprd {

// Longest text an expression may build; SPACE(1000000000) is an error, not an
// allocation that takes the machine down.
inline constexpr size_t kMaxText = size_t{1} << 22;
// Deepest nesting the parser accepts (the evaluator recurses as deep).
inline constexpr int kMaxDepth = 200;
// Deepest tree (chains such as 1*1*1*... nest without parser recursion).
// Evaluations nested in one another (TYPE of a text) share it: the stack
// holds all their levels at once.
inline constexpr int kMaxTreeDepth = 1000;
// Deepest nesting of evaluations: TYPE(field) where the field holds TYPE(...),
// or a key that rebuilds its own text for TYPE.
inline constexpr int kMaxNesting = 16;
// Work one evaluation may do, in bytes touched (every text made, every byte
// a search compares; a text compiled inside the evaluation counts
// kCompileCost per byte). Keys and seek values touch a record's bytes, at
// most 64 KB; this is two passes over the longest text, some 10 ms at
// worst. Past it the evaluation is an error, not minutes of work (an index
// built over many records pays it per record).
inline constexpr int64_t kWorkBudget = int64_t{2} * kMaxText;
// A compiled term takes some hundred bytes and its parse as much again:
// texts for TYPE of more than some 8 KB made inside an evaluation are no
// expressions anyone wrote.
inline constexpr int64_t kCompileCost = 1024;

enum class Op : uint8_t {
  Lit,   // literal value (Undef: an omitted argument)
  Name,  // field or variable
  Call,  // function call
  Plus,  // n-ary +, left to right
  Minus,
  Mul,
  Div,
  Mod,
  Pow,
  Neg,
  Pos,
  Eq,
  EqEq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  In,
  And,
  Or,
  Not,
};

enum class Scope : uint8_t { Any, Field, Memvar };

// Where a name was found in the current work area structure.
struct FieldSlot {
  int pos = 0;  // 1-based; 0: not a field (a variable)
  char type = 0;
  int len = 0, dec = 0, offset = 0;
  bool bad_alias = false;  // ALIAS-> names another table
};

struct Ev;
struct Node;
using Fn = bool (*)(const Node& n, Ev& e, Value& out);

struct FuncDef {
  const char* name;
  int min_args, max_args;
  Fn fn;
};
// nullptr when unknown; four or more letters may abbreviate one name.
const FuncDef* find_function(std::string_view upper_name);

// One term of a concatenation, as a direct append decided once per table
// structure: a literal, a character field, STR / DTOS of a field, IF on a
// logical field between two literals, or any other term (evaluated).
struct Seg {
  enum Kind : uint8_t { Lit, CharField, StrField, DtosField, IfField, Other } kind = Other;
  const Node* node = nullptr;
  std::string_view text, alt;  // Lit; IfField's true and false texts
  int offset = 0, len = 0, dec = 0;
  int width = 0, wdec = 0;  // StrField: the text's width and decimals
};

struct Node {
  Op op = Op::Lit;
  Value lit;
  std::string name;   // NAME, upper case
  std::string alias;  // ALIAS of ALIAS->NAME, upper case
  Scope scope = Scope::Any;
  const FuncDef* fn = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
  int height = 1;  // levels below and including this node
  // Per evaluation: the structure slot of a name and the scratch value a
  // parent evaluates this node into (reused, so no allocation per record).
  mutable FieldSlot slot;
  mutable Value tmp;
  // Plus whose first term is text: its terms as appends (empty: none).
  mutable std::vector<Seg> plan;
};

// Parses `text`. `unknown_function` tells an unknown function from other
// syntax errors (TYPE answers them differently).
Result<std::unique_ptr<Node>> parse(std::string_view text, bool& unknown_function);

// One outermost evaluation and the ones nested in it (TYPE of a text).
struct Run {
  int64_t left = kWorkBudget;
  int nesting = 0;  // evaluations open, this one included
  int height = 0;   // their trees' heights together
};

// Evaluation state for one eval call.
struct Ev {
  const EvalContext& ctx;
  const EvalSettings& set;
  Run& run;
  std::string_view rec;  // current record bytes, deletion flag first; empty at EOF
  Status err;

  bool fail(Code c, std::string msg) {
    if (err.is_ok()) err = Status(c, std::move(msg));
    return false;
  }
  // Counts work against the budget; false (with the error set) past it.
  bool spend(size_t bytes) {
    run.left -= static_cast<int64_t>(bytes);
    if (run.left >= 0) return true;
    return fail(Code::Invalid, "Expression too costly to evaluate");
  }
  bool type_error(const char* what) {
    return fail(Code::Invalid, std::string("Type mismatch: ") + what);
  }
};

// Evaluates `n` into `out`. False: e.err says why.
bool eval_node(const Node& n, Ev& e, Value& out);
// Evaluates argument i of a call into its scratch value; an omitted
// argument gives an undefined value. nullptr on error.
const Value* arg(const Node& n, size_t i, Ev& e);
// Appends the text value of `n` to `buf` when the node can produce it
// without a temporary (literal, character field, STR, DTOS, IF ...).
// `done` false: nothing was appended and the caller evaluates generally.
bool append_text(const Node& n, Ev& e, std::string& buf, bool& done);
// The same for a function call (expr_funcs.cc).
bool eval_append(const Node& n, Ev& e, std::string& buf, bool& done);

// The stored bytes of `n` when it is a field of type `type` of the current
// record (false: not such a field, or at end of file).
bool field_raw(const Node& n, const Ev& e, char type, std::string_view& raw);

// Comparison of two values (= over the right side's length unless exact;
// `exact_eq` is ==).
bool compare(const Value& a, const Value& b, Op op, Ev& e, bool& result);

// Stored field texts that already are their STR() / DTOS() text.
bool canonical_number(std::string_view raw, int dec);
bool stored_date_valid(std::string_view raw);

// Number helpers.
long long to_int(double v);   // truncated toward zero, clamped, NaN 0
int num_dec(const Value& v);  // decimals a number shows with (0 default)

// Text helpers (expr_text.cc).

// Finds a text in another in time linear in both: the library's search can
// take the product of their lengths (a long needle that almost matches at
// every place of a long text).
class Finder {
 public:
  explicit Finder(std::string_view needle);
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;
  // First occurrence at or after `from`; npos when none. An empty needle
  // is found nowhere.
  size_t find(std::string_view hay, size_t from = 0) const;
  // Occurrences left to right, overlapping: `hit(pos)` for each until it
  // returns false.
  template <class F>
  void each(std::string_view hay, F hit) const;
  // Last occurrence; npos when none.
  size_t rfind(std::string_view hay) const;
  // The most bytes one search through `hay` compares, for the budget.
  size_t cost(std::string_view hay) const { return 2 * hay.size() + p_.size() + 1; }

 private:
  size_t step(std::string_view hay, size_t i, size_t& q) const;
  static constexpr size_t kInline = 32;
  std::string_view p_;
  // The longest proper border of each prefix of the needle; nullptr for a
  // needle of one byte (memchr). Short needles keep it inline: no
  // allocation per evaluation.
  const uint32_t* border_ = nullptr;
  uint32_t inline_[kInline];
  std::vector<uint32_t> long_;
};

template <class F>
void Finder::each(std::string_view hay, F hit) const {
  if (p_.empty()) return;
  if (!border_) {
    for (size_t k = hay.find(p_[0]); k != std::string_view::npos; k = hay.find(p_[0], k + 1))
      if (!hit(k)) return;
    return;
  }
  // After a match the automaton goes on from the needle's longest border,
  // so overlapping matches cost nothing extra.
  size_t q = 0;
  for (size_t i = 0; (i = step(hay, i, q)) != std::string_view::npos;) {
    if (!hit(i - p_.size())) return;
    q = border_[p_.size() - 1];
  }
}

std::string soundex(std::string_view s);
const char* month_name(int m);  // 1..12
const char* day_name(int dow);  // 1 = Sunday .. 7
// VAL: the number at the start of the text, and the decimals written.
double parse_val(std::string_view s, int& dec);

// The work area seam (expr_fields.cc): everything that calls WorkArea.
struct StructureKey {
  const WorkArea* db = nullptr;
  const void* fields = nullptr;
  size_t nfields = 0;
  int recsize = 0;
  std::string dosname;
  bool operator==(const StructureKey&) const = default;
};
bool db_used(const WorkArea* db);
bool structure_key(const WorkArea* db, StructureKey& key);  // false: nothing open
// Whether `db` still has the structure `key` was taken from (no copies).
bool same_structure(const WorkArea* db, const StructureKey& key);
void resolve_name(const WorkArea* db, const Node& n, FieldSlot& slot);
std::string_view db_record(const WorkArea* db);
// Reads the memo field (or any field the fast path does not decode).
bool db_get(const WorkArea* db, int pos, Ev& e, Value& out);
double db_recno(const WorkArea* db);
double db_lastrec(const WorkArea* db);
bool db_eof(const WorkArea* db);
bool db_bof(const WorkArea* db);
bool db_found(const WorkArea* db);
bool db_deleted(const WorkArea* db);
int db_fcount(const WorkArea* db);
std::string db_fieldname(const WorkArea* db, int i);
int db_header(const WorkArea* db);
int db_recsize(const WorkArea* db);
Date db_lupdate(const WorkArea* db);
std::string db_alias(const WorkArea* db);
std::string db_indexkey(const WorkArea* db);
Env* db_env(const WorkArea* db);
// Whether the table's text is code page 866 (no table: yes); UPPER and
// LOWER fold only ASCII letters in other pages, as other programs' keys do.
bool db_dos_text(const WorkArea* db);

// Field decoding from the stored bytes (shared with the fast path).
Date decode_date(std::string_view raw);
bool decode_logic(std::string_view raw);

}  // namespace exprd
}  // namespace runtime
