// libFuzzer target: any text through the expression compiler, and what
// compiles through evaluation and TYPE, against a copy of the alltypes
// fixture table (on a record chosen by the input) and a few variables, one
// of them the input itself (TYPE(SELF) evaluates it again).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"

namespace {

class Vars : public runtime::Resolver {
 public:
  std::string self;  // the input itself: TYPE(SELF) evaluates it again
  std::optional<runtime::Value> variable(std::string_view name) override {
    if (name == "SELF") return runtime::Value::chr(self);
    if (name == "A") return runtime::Value::chr("Text ");
    if (name == "N") return runtime::Value::num(-12.5, 6, 2);
    if (name == "D") return runtime::Value::date(runtime::Date::from_ymd(1999, 12, 31));
    if (name == "L") return runtime::Value::logic(true);
    if (name == "M") return runtime::Value::memo("memo");
    return std::nullopt;
  }
};

struct Table {
  std::unique_ptr<runtime::Env> env;
  std::unique_ptr<runtime::WorkArea> db;
};

std::filesystem::path& temp_dir() {
  static std::filesystem::path dir;
  return dir;
}

void remove_temp_dir() {
  std::error_code ec;
  if (!temp_dir().empty()) std::filesystem::remove_all(temp_dir(), ec);
}

Table* open_table() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir =
      fs::temp_directory_path(ec) / ("korv-exprfuzz-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir, ec);
  temp_dir() = dir;
  std::atexit(remove_temp_dir);
  for (const char* f : {"alltypes.dbf", "alltypes.dbt"}) {
    fs::copy_file(fs::path(KORV_FIXTURE_DIR) / f, dir / f, fs::copy_options::overwrite_existing,
                  ec);
    fs::permissions(dir / f, fs::perms::owner_read | fs::perms::owner_write, ec);
  }
  auto* t = new Table;
  t->env = runtime::make_posix_env(dir.string());
  t->db = std::make_unique<runtime::WorkArea>(*t->env);
  if (!t->db->use("alltypes", false)) t->db.reset();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table* table = open_table();
  std::string text(reinterpret_cast<const char*>(data), size);
  Vars vars;
  vars.self = text;
  runtime::EvalSettings set;
  runtime::EvalContext ctx;
  ctx.vars = &vars;
  ctx.settings = &set;
  ctx.today = runtime::Date::from_ymd(2026, 12, 20);
  auto x = runtime::Expr::compile(text);
  if (x) {
    runtime::Value out;
    (void)x->eval(ctx, out);
    if (table->db) {
      // Records 0 (end of file) to 9 (past the last).
      (void)table->db->go_to(size > 0 ? data[0] % 10 : 1);
      ctx.db = table->db.get();
      (void)x->eval(ctx, out);
      (void)x->eval(ctx, out);  // second run over the reused scratch values
      ctx.db = nullptr;
    }
  }
  (void)runtime::TYPE(text, ctx);
  set.exact = true;
  set.date_format = text.size() < 16 ? text : "YYYY/MM/DD";
  (void)runtime::ctod(text, set);
  (void)runtime::dtoc(runtime::Date::from_ymd(2000, 2, 29), set);
  return 0;
}
