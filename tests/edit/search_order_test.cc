// The F7 search under a controlling index lands where a plain walk in key
// order from the current record lands (the first record after it in key
// order whose text holds the folded key), also when the match lies past the
// entries tried one by one, among equal keys, in deleted records, in a
// unique index that leaves duplicates out, and after another station's
// change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit_rig.h"
#include "native/native.h"
#include "runtime/expr/expr.h"

namespace {

using edit_test::Rig;
namespace key = runtime::key;

constexpr int kRecords = 9000;

std::string name_of(int key) {
  char name[8];
  std::snprintf(name, sizeof name, "K%04d", key);
  return name;
}

// NAME has `keys` values in scrambled record order (with 40, many equal
// keys; with 8000, records 8001 on repeat the keys of records 1 on). TAG
// holds the needles: "far" once early in the table, "dup" in every record
// of key 7, "gone" only in deleted records, "twin" in two records, "late"
// in record 7000 and in the repeats 8001-8300.
fake::TableBuilder table(int keys) {
  fake::TableBuilder t;
  t.field("NAME", 'C', 6).field("NO", 'N', 5).field("TAG", 'C', 8);
  for (int i = 1; i <= kRecords; ++i) {
    const int k = (i * 17) % keys;
    std::string tag = "plain";
    if (i == 250) tag = "far";
    if (k == 7) tag = "dup";
    if (i == 300 || i == 8000) tag = "gone";
    if (i == 100 || i == 5000) tag = "twin";
    if (i == 7000 || (i > 8000 && i <= 8300)) tag = "late";
    t.row({name_of(k), std::to_string(i), tag});
    if (tag == "gone") t.deleted();
  }
  return t;
}

// The plain walk: from the current record, skip(1) in the controlling order
// and evaluate the search expression on each record. 0 when none matches.
uint32_t plain_walk(Rig& r, const std::string& typed) {
  auto& db = r.st.rt.db;
  const uint32_t at = db.recno();
  auto expr = runtime::Expr::compile(edit::CONCAT_ALL(r.app()));
  EXPECT_TRUE(expr.is_ok());
  const std::string folded = native::translate(typed, r.p.g.TAB_USEFUL);
  uint32_t found = 0;
  for (runtime::must(db.skip(1)); !db.eof(); runtime::must(db.skip(1))) {
    auto v = expr->eval(r.st.rt.eval_ctx());
    if (native::translate(v->str(), r.p.g.TAB_USEFUL).find(folded) != std::string::npos) {
      found = db.recno();
      break;
    }
  }
  runtime::must(db.go_to(at));
  return found;
}

// SEARCH_REC from record `from`, answering the "String not found" box when
// `want` is 0; the record it leaves the pointer on.
uint32_t searched(Rig& r, uint32_t from, const std::string& typed, uint32_t want) {
  auto& db = r.st.rt.db;
  runtime::must(db.go_to(from));
  // Every poll during the pass finds nothing.
  r.st.key(key::CtrlY).type(typed).key(key::Enter).idle(100);
  if (want == 0) {
    r.st.check(
            [](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "String not found")); })
        .key(' ');
  }
  edit::SEARCH_REC(r.app());
  // Polls left over are skipped by the next box's waiting read.
  if (want == 0) {
    EXPECT_TRUE(r.st.term.script_done());
  }
  return db.recno() == from && want == 0 ? 0 : db.recno();
}

struct From {
  const char* what;
  int key;  // the start: the first record of this key value ...
  int nth;  // ... its nth in key order
};

void expect_same(Rig& r, const std::vector<std::string>& texts) {
  auto& db = r.st.rt.db;
  for (From f : {From{"top", 0, 0}, From{"among equal keys", 7, 3}, From{"late", 30, 0}}) {
    // Find the start in key order.
    runtime::must(db.go_top());
    runtime::must(db.seek(runtime::Value::chr(name_of(f.key))));
    for (int i = 0; i < f.nth; ++i) runtime::must(db.skip(1));
    const uint32_t from = db.recno();
    for (const std::string& t : texts) {
      SCOPED_TRACE(std::string(f.what) + ", text " + t);
      runtime::must(db.go_to(from));
      const uint32_t want = plain_walk(r, t);
      EXPECT_EQ(searched(r, from, t, want), want);
    }
  }
}

const std::vector<std::string> kTexts = {"far", "dup", "gone", "twin", "late", "nowhere", "k0039"};

TEST(SearchInIndexOrder, LandsWhereThePlainWalkLands) {
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    Rig r(table(40));
    r.index_on("NAME", "NAME.NTX");
    if (exclusive) {
      ASSERT_TRUE(r.st.rt.db.use("PEOPLE", true).is_ok());
      ASSERT_TRUE(runtime::ntx_set_index(r.st.rt.db, "NAME.NTX", r.st.rt.eval_ctx()).is_ok());
    }
    expect_same(r, kTexts);
  }
}

TEST(SearchInIndexOrder, AUniqueIndexLeavesTheDuplicatesOut) {
  Rig r(table(8000));
  ASSERT_TRUE(
      runtime::ntx_index_on(r.st.rt.db, "NAME", "NAME.NTX", true, r.st.rt.eval_ctx()).is_ok());
  expect_same(r, kTexts);
  // From the top: the repeats that hold "late" are not in the index (more of
  // them than the search keeps); record 7000 is.
  runtime::must(r.st.rt.db.go_top());
  EXPECT_EQ(searched(r, r.st.rt.db.recno(), "late", 7000), 7000u);
}

TEST(SearchInIndexOrder, SeesAnotherStationsChange) {
  Rig r(table(40));
  r.index_on("NAME", "NAME.NTX");
  {
    // Record 4000 gets the needle and a key of its own at the end.
    fake::Station other(r.st.dir());
    ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
    ASSERT_TRUE(runtime::ntx_set_index(other.rt.db, "NAME.NTX", other.rt.eval_ctx()).is_ok());
    auto& db = other.rt.db;
    ASSERT_TRUE(db.go_to(4000).is_ok());
    ASSERT_TRUE(db.rlock());
    ASSERT_TRUE(db.put("TAG", runtime::Value::chr("moved")).is_ok());
    ASSERT_TRUE(db.put("NAME", runtime::Value::chr("ZZ")).is_ok());
    db.unlock();
    other.release_table();
  }
  runtime::must(r.st.rt.db.go_top());
  const uint32_t top = r.st.rt.db.recno();
  EXPECT_EQ(plain_walk(r, "moved"), 4000u);
  EXPECT_EQ(searched(r, top, "moved", 4000), 4000u);
  expect_same(r, {"moved", "far"});
}

}  // namespace
