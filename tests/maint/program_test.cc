// The maintenance commands inside the whole program, headless.
#include <gtest/gtest.h>

#include "maint_fixture.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/station.h"

namespace {

namespace key = runtime::key;

// deleted.dbf (records 2, 4, 5 marked) as T.DBF with T.NTX on NAME.
void indexed_table(fake::Station& st) {
  st.copy_fixture("deleted.dbf", "T.DBF");
  runtime::WorkArea db(st.env);
  ASSERT_TRUE(db.use("T.DBF", true).is_ok());
  ASSERT_TRUE(runtime::ntx_index_on(db, "NAME", "T.NTX", false, st.rt.eval_ctx()).is_ok());
  db.close();
}

// Counts through a work area of its own, so the number comes from the table on disk and not from
// the program's state. The open is checked with EXPECT because ASSERT cannot stand in a function
// that returns a value.
int records(fake::Station& st) {
  runtime::WorkArea db(st.env);
  EXPECT_TRUE(db.use("T.DBF", false).is_ok());
  return static_cast<int>(db.lastrec());
}

TEST(MaintProgram, ZapReopensTheEmptyTableInAppendMode) {
  fake::Station st;
  indexed_table(st);
  // Keys and checks are only queued here; they play in this order once run() starts the program,
  // so the whole script has to be in place before that call.
  st.key(key::AltF(9)).key('y');
  st.check([](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 11, "Zapped")); });
  st.key(key::Enter).idle(3);
  st.check([](const runtime::Screen& s) {
    // Record 1 of 0: the browse stands on the record about to be added, with none stored yet.
    EXPECT_TRUE(fake::row_has(s, 0, "[NEW REC   ]")) << s.row_text(0);
    EXPECT_TRUE(fake::row_has(s, 0, "    1/    0")) << s.row_text(0);
  });
  st.key(key::Esc);
  EXPECT_EQ(st.run({"T", "T"}), 0);
  EXPECT_EQ(records(st), 0);
  // The zap has to empty the index along with the table, so the entries are read from the index
  // file itself.
  auto e = runtime::ntx_read_entries(st.env, "T.NTX");
  ASSERT_TRUE(e.is_ok());
  EXPECT_TRUE(e->empty());
}

TEST(MaintProgram, PackAndReindexAnsweredNoWhileAnotherStationHoldsTheTable) {
  fake::Station a;
  indexed_table(a);
  // Shares a's directory, so both stations mean the same T.DBF. The hold is taken before a runs
  // and lasts through both commands.
  fake::Station b(a.dir());
  ASSERT_TRUE(b.hold_table("T.DBF", false).is_ok());
  for (int k : {key::AltF(8), key::AltF(7)}) {
    a.key(k).key('y');
    a.check(
        [](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 11, "File in use. Retry?")); });
    a.key('n').idle(3);
    // Back in the browse on the first record in index order, all five there.
    a.check([](const runtime::Screen& s) {
      // Three of the five records are marked, so a pack that went ahead would show 2 here.
      EXPECT_TRUE(fake::row_has(s, 0, "/    5")) << s.row_text(0);
    });
  }
  // The index is still attached: the grid moves in key order.
  a.key(key::CtrlPgDn);
  a.idle(1);
  a.key(key::Esc);
  EXPECT_EQ(a.run({"T", "T"}), 0);
  EXPECT_EQ(records(a), 5);
  // A lock left behind by a would make this fail.
  EXPECT_TRUE(b.lock_record(1));
  std::string out;
  EXPECT_EQ(
      maint_test::run(maint_test::ntx_peer() + "--check " + a.path("T.DBF") + " " + a.path("T.NTX"),
                      &out),
      0)
      << out;
}

TEST(MaintProgram, PrinterNotReadyAnsweredNoEndsThroughTheOrderlyExit) {
  fake::Station st;
  st.copy_table("alltypes", "T");
  st.env.recording_printer().fail_next = 1000;
  st.key(key::AltF(2)).key('y');
  st.check([](const runtime::Screen& s) {
    EXPECT_TRUE(fake::row_has(s, 0, "printer not ready")) << s.row_text(0);
  });
  st.key('n');
  st.run({"T"});
  // No Esc is queued after the 'n', so the program has to end by itself, with the table closed and
  // the terminal given back.
  EXPECT_FALSE(st.exhausted());
  EXPECT_FALSE(st.rt.db.used());
  EXPECT_FALSE(st.term.entered());
  EXPECT_NE(st.console().find("KORV"), std::string::npos);
}

}  // namespace

namespace {

// PEOPLE.DBF with NAME C(12), and OTHER.NTX on NAME built for OTHER.DBF.
void foreign_index(fake::Station& st, int people, int other_len, int other_rows) {
  // Names are single letters counted from 'A'. With 3 people and 5 other rows the tables hold A to
  // C and A to E, and the index has entries for records 4 and 5, which PEOPLE lacks.
  fake::TableBuilder p, o;
  p.field("NAME", 'C', 12);
  o.field("NAME", 'C', other_len);
  for (int i = 0; i < people; ++i) p.row({std::string(1, static_cast<char>('A' + i))});
  for (int i = 0; i < other_rows; ++i) o.row({std::string(1, static_cast<char>('A' + i))});
  st.put("PEOPLE", p);
  st.put("OTHER", o);
  runtime::WorkArea db(st.env);
  ASSERT_TRUE(db.use("OTHER.DBF", true).is_ok());
  ASSERT_TRUE(runtime::ntx_index_on(db, "NAME", "OTHER.NTX", false, st.rt.eval_ctx()).is_ok());
  db.close();
}

TEST(MaintProgram, AnIndexOfAnotherTableIsRefusedAndLeftAlone) {
  // The first case differs only in key length, 20 against 12; the other two keep 12 and differ in
  // row count alone.
  const struct {
    const char* what;
    int people, other_len, other_rows;
  } cases[] = {
      {"keys of another length", 3, 20, 3},
      {"records past the end", 3, 12, 5},
      {"an empty table", 0, 12, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From the menu the refusal is a message and the browse goes on, so the run ends with 0; given
    // on the command line, the index ends the run with 1.
    for (bool menu : {true, false}) {
      fake::Station st;
      foreign_index(st, c.people, c.other_len, c.other_rows);
      const std::string before = st.get("OTHER.NTX");
      if (menu) {
        st.press(key::AltF(4))
            .key(key::Enter)
            .check([](const runtime::Screen& s) {
              EXPECT_TRUE(fake::screen_has(s, "Can't maintain this index"));
            })
            .key(key::Enter)
            // The browse goes on in record order.
            .at_idle([](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 24, "Form")); })
            .press(key::Esc);
        EXPECT_EQ(st.run({"people"}), 0);
      } else {
        EXPECT_EQ(st.run({"people", "other"}), 1);
        EXPECT_NE(st.console().find("OTHER.NTX"), std::string::npos) << st.console();
      }
      EXPECT_EQ(st.get("OTHER.NTX"), before);
      std::string out;
      EXPECT_EQ(maint_test::run(maint_test::ntx_peer() + "--check " + st.path("OTHER.DBF") + " " +
                                    st.path("OTHER.NTX"),
                                &out),
                0)
          << out;
    }
  }
}

}  // namespace
