// The expression engine: a text is compiled once into an Expr, then
// evaluated per record without parsing again (the search and every index
// build evaluate one expression per record).
//
// Names resolve to the fields of the work area first (also ALIAS->NAME and
// FIELD->NAME), then to the variables a Resolver exposes (M->NAME and
// MEMVAR->NAME: variables only). Function names may be cut to four letters
// or more when only one function fits. Evaluation errors are Status values,
// never crashes or exceptions: NotFound for an undefined name or alias,
// Invalid for a wrong type or argument (and for syntax errors at compile).
// Division by zero gives 0; texts are limited to 4 MB (a longer SPACE() or
// REPLICATE() is an error). Texts from files are not trusted: one
// evaluation has a budget of work (bytes made and searched, far above what
// any key needs) and a bound on evaluations nested in it (TYPE of a text
// that calls TYPE ...); past either it is an error, and TYPE says "UE".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/status.h"
#include "runtime/base/value.h"

namespace runtime {

class WorkArea;

// The program's variables, as the caller chooses to expose them.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // `name` is upper case. nullopt: not a variable.
  virtual std::optional<Value> variable(std::string_view name) = 0;
};

struct EvalSettings {
  int epoch = 1950;    // two-digit years read as epoch .. epoch+99
  bool exact = false;  // = compares whole strings
  std::string date_format = "DD.MM.YY";
};

class Env;

struct EvalContext {
  WorkArea* db = nullptr;                  // fields, RECNO(), DELETED(), EOF() ...
  Resolver* vars = nullptr;                // variables
  const EvalSettings* settings = nullptr;  // nullptr: defaults
  Date today;                              // DATE(); blank: ask the clock of db's Env
  Env* env = nullptr;                      // clock for DATE()/TIME() (else db's Env;
                                           // without either they fail)
};

class Expr {
 public:
  Expr();
  ~Expr();
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;

  // Syntax errors and unknown functions are Invalid. An empty text is Invalid.
  static Result<Expr> compile(std::string_view text);
  Result<Value> eval(const EvalContext& ctx) const;
  // The same into `out`, whose text buffer is reused: the per-record form
  // (the search, index building) that allocates nothing once warmed up.
  // On failure `out` is undefined.
  Status eval(const EvalContext& ctx, Value& out) const;
  const std::string& text() const;

  // Field names are resolved to positions once per table structure; one
  // Expr is meant for one thread at a time (eval keeps scratch values).

 private:
  friend std::string TYPE(std::string_view text, const EvalContext& ctx);
  static Result<Expr> compile_detail(std::string_view text, bool& unknown_function);
  struct Impl;
  std::unique_ptr<Impl> p_;
  std::string text_;
};

// Evaluates a text once.
Result<Value> eval_text(std::string_view text, const EvalContext& ctx);

// TYPE(text): "C", "N", "D", "L", "M"; "U" for an empty text or an
// undefined name (or alias), "UE" for a syntax error or an evaluation error
// (a wrong type), "UI" for an undefined function. Every code not in "CNDLM"
// begins with "U". Never fails.
std::string TYPE(std::string_view text, const EvalContext& ctx);

// Date text in a date format ("DD.MM.YY"): DTOC and CTOD.
std::string dtoc(Date d, const EvalSettings& s);
Date ctod(std::string_view text, const EvalSettings& s);  // blank date when invalid

}  // namespace runtime
