/*
 * Runs CHOOSE_DBF in a scratch directory with the keys scripted beforehand, then reads the outcome
 * from the shared globals, the call's return value and the queued keys. A switch renames the open
 * table, clears its index and returns 0. Every other way out leaves the globals alone, queues
 * nothing and returns 1.
 */
#include <gtest/gtest.h>

#include "maint/maint.h"
#include "maint_fixture.h"
#include "runtime/term/keys.h"
#include "support/screen_text.h"

namespace {

using maint_test::MaintDir;
using support::cells;
namespace key = runtime::key;

struct Tables : MaintDir {
  explicit Tables(std::initializer_list<const char*> names) {
    for (const char* n : names) copy("big.dbf", n);
    g.DB_NAME = "B.DBF";
    // Deliberately not the current directory, so a rebuilt path can be told from one left
    // untouched.
    g.DB_FILE = "C:\\ELSEWHERE\\B.DBF";
    g.NTX_FILE = "B.NTX";
  }
  std::string here(const std::string& name) {
    std::string cur = env.current_dir();
    // At the root no second backslash is added: C:\C.DBF, but C:\DATA\C.DBF inside DATA.
    return std::string(1, env.current_drive()) + ":\\" + (cur.empty() ? "" : cur + "\\") + name;
  }
};

TEST(ChooseDbf, SwitchesToTheChosenTableOfTheCurrentDirectory) {
  Tables t({"A.DBF", "B.DBF", "C.DBF"});
  t.copy("big_name.ntx", "C.NTX");  // not a table
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 11, 34, 12), "┌Select DBF╥");
    EXPECT_EQ(cells(s, 12, 35, 5), "A.DBF");
    EXPECT_EQ(cells(s, 14, 35, 5), "C.DBF");
  });
  // The bar starts on A.DBF, not on the open B.DBF, so two Downs reach C.DBF.
  t.term.keys({key::Down, key::Down, key::Enter});
  maint::CHOOSE_DBF(t.app, t.call);
  EXPECT_EQ(t.g.DB_NAME, "C.DBF");
  EXPECT_EQ(t.g.DB_FILE, t.here("C.DBF"));
  EXPECT_EQ(t.g.NTX_FILE, "");
  EXPECT_EQ(t.call.RET_VAL, 0);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
}

TEST(ChooseDbf, NothingChanges) {
  struct Case {
    std::initializer_list<const char*> tables;
    std::vector<int> keys;
  };
  for (const Case& c :
       {Case{{"B.DBF"}, {}},                                // one table: no menu
        Case{{"A.DBF", "B.DBF"}, {key::Down, key::Enter}},  // the open one
        Case{{"A.DBF", "B.DBF"}, {key::Esc}}, Case{{"A.DBF", "B.DBF"}, {key::Left}}}) {
    Tables t(c.tables);
    for (int k : c.keys) t.term.key(k);
    maint::CHOOSE_DBF(t.app, t.call);
    // With one table the script is empty, so the call must return without waiting for a key.
    EXPECT_TRUE(t.term.script_done());
    EXPECT_EQ(t.g.DB_NAME, "B.DBF");
    EXPECT_EQ(t.g.DB_FILE, "C:\\ELSEWHERE\\B.DBF");
    EXPECT_EQ(t.g.NTX_FILE, "B.NTX");
    EXPECT_EQ(t.call.RET_VAL, 1);
    EXPECT_TRUE(t.queued().empty());
  }
}

}  // namespace
