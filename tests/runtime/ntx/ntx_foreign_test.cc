// The indexes of the fixtures and of tables other programs wrote, read
// against the keys the evaluator makes of their records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "support/table_test_util.h"

using namespace tabletest;
using runtime::Value;

namespace {

struct Tool {
  int rc = -1;
  std::string out;
};

Tool korvutil(const std::string& args) {
  Tool r;
  r.rc = command::run(std::string(KORV_BINARY_DIR) + "/korvutil " + args, &r.out);
  return r;
}

// Every key an independent writer stored equals the key evaluated here.
TEST(NtxFixtures, IndexKeysAreTheKeysEvaluatedForTheirRecords) {
  struct Ix {
    const char* table;
    const char* index;
  };
  const Ix cases[] = {{"big", "big_name.ntx"},
                      {"big", "big_amount.ntx"},
                      {"big", "big_born.ntx"},
                      {"alltypes", "alltypes_active.ntx"},
                      {"alltypes", "alltypes_amount.ntx"},
                      {"alltypes", "alltypes_born.ntx"},
                      {"cyrillic", "cyrillic_name.ntx"}};
  for (const Ix& c : cases) {
    SCOPED_TRACE(c.index);
    TempDir dir;
    copy_fixture(dir, c.table);
    std::filesystem::copy_file(fixture(c.index), dir / c.index);
    Station t(dir);
    ASSERT_TRUE(t.db.use(c.table, false));
    runtime::EvalContext ctx;
    ctx.db = &t.db;
    auto info = runtime::ntx_read_info(*t.env, c.index);
    ASSERT_TRUE(info) << info.status().message();
    auto entries = runtime::ntx_read_entries(*t.env, c.index);
    ASSERT_TRUE(entries);
    auto key = runtime::Expr::compile(info->key_expr);
    ASSERT_TRUE(key) << info->key_expr;
    ASSERT_EQ(entries->size(), t.db.lastrec());
    for (const auto& e : *entries) {
      ASSERT_TRUE(t.db.go_to(e.rec));
      auto v = key->eval(ctx);
      ASSERT_TRUE(v);
      EXPECT_EQ(runtime::ntx_key_bytes(*v, info->key_size, info->key_dec), e.key) << e.rec;
    }
  }
}

// An index of a wide number holds its text at the field's width, in the
// order of the values; STR keys and seeks work on F fields as on N.
TEST(ForeignTables, IndexesOnWideAndFloatFields) {
  TempDir t;
  std::filesystem::copy_file(fixture("gis_wide.dbf"), t / "gis.dbf");
  struct Case {
    const char* key;
    const char* order;  // record numbers in key order
  };
  const Case cases[] = {{"AREA", "2 3 4 1 5"}, {"DENS", "2 3 5 4 1"}, {"SHARE", "2 3 5 1 4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Tool r = korvutil("index " + (t / "gis.dbf") + " " + (t / "x.ntx") + " " + c.key);
    ASSERT_EQ(r.rc, 0) << r.out;
    r = korvutil("keys " + (t / "gis.dbf") + " " + (t / "x.ntx"));
    std::string order;
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
      order += (order.empty() ? "" : " ") + r.out.substr(at, r.out.find('\t', at) - at);
    EXPECT_EQ(order, c.order) << r.out;
    r = korvutil("check " + (t / "gis.dbf") + " " + (t / "x.ntx"));
    EXPECT_EQ(r.rc, 0) << r.out;
  }
  Station s(t);
  ASSERT_TRUE(s.db.use("gis.dbf", false));
  runtime::EvalContext ctx;
  ctx.db = &s.db;
  ASSERT_TRUE(runtime::ntx_set_index(s.db, "x.ntx", ctx));
  s.db.set_softseek(true);
  ASSERT_TRUE(s.db.seek(Value::num(0.1, 12, 3)));
  EXPECT_EQ(s.db.recno(), 1u);  // 0.111 is the first key from 0.1 on
}

}  // namespace
