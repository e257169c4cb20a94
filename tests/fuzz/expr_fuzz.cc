// libFuzzer target: any text through the expression compiler, and what
// compiles through evaluation and TYPE (no table, a few variables).
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/expr.h"

namespace {

class Vars : public runtime::Resolver {
 public:
  std::optional<runtime::Value> variable(std::string_view name) override {
    if (name == "A") return runtime::Value::chr("Text ");
    if (name == "N") return runtime::Value::num(-12.5, 6, 2);
    if (name == "D") return runtime::Value::date(runtime::Date::from_ymd(1999, 12, 31));
    if (name == "L") return runtime::Value::logic(true);
    if (name == "M") return runtime::Value::memo("memo");
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Vars vars;
  runtime::EvalSettings set;
  runtime::EvalContext ctx;
  ctx.vars = &vars;
  ctx.settings = &set;
  ctx.today = runtime::Date::from_ymd(2026, 12, 20);
  auto x = runtime::Expr::compile(text);
  if (x) {
    runtime::Value out;
    (void)x->eval(ctx, out);
    (void)x->eval(ctx, out);  // second run over the reused scratch values
  }
  (void)runtime::TYPE(text, ctx);
  set.exact = true;
  set.date_format = text.size() < 16 ? text : "YYYY/MM/DD";
  (void)runtime::ctod(text, set);
  (void)runtime::dtoc(runtime::Date::from_ymd(2000, 2, 29), set);
  return 0;
}
