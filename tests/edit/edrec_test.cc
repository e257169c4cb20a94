// ED_REC: one field of the grid edited where it stands, the write-back rule,
// append on the blank row, the redraw on a changed index key, the moving-on
// keys, the record lock, memo columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit_rig.h"
#include "runtime/base/ascii.h"

namespace {

using edit_test::Reader;
using edit_test::Rig;
namespace key = runtime::key;

std::string ui_pad(const char* s) { return (std::string(s) + std::string(12, ' ')).substr(0, 12); }

struct MoveCase {
  const char* what;
  bool append, any_append;  // append mode on the blank row / after an append
  const char* typed;        // "" = no change
  int end;
  int ret;
  std::vector<int> buffered;
  bool append_after;
  uint32_t records;   // records in the table afterwards
  const char* name1;  // NAME of record 1 afterwards
  const char* name4;  // NAME of record 4 afterwards (nullptr: none)
};

TEST(EdRec, EndKeysWriteAndMoveOn) {
  const MoveCase cases[] = {
      // Browsing: the written value, and the key replayed for the browse.
      {"enter replays LASTCHR",
       false,
       false,
       "Z",
       key::Enter,
       1,
       {key::Right},
       false,
       3,
       "Z",
       nullptr},
      {"enter without a change still replays",
       false,
       false,
       "",
       key::Enter,
       1,
       {key::Right},
       false,
       3,
       "ANN",
       nullptr},
      {"up moves one row up", false, false, "Z", key::Up, 1, {key::Up}, false, 3, "Z", nullptr},
      {"pgup moves one row, not a page",
       false,
       false,
       "Z",
       key::PgUp,
       1,
       {key::Up},
       false,
       3,
       "Z",
       nullptr},
      {"down moves one row down",
       false,
       false,
       "Z",
       key::Down,
       1,
       {key::Down},
       false,
       3,
       "Z",
       nullptr},
      {"pgdn moves one row, not a page",
       false,
       false,
       "Z",
       key::PgDn,
       1,
       {key::Down},
       false,
       3,
       "Z",
       nullptr},
      {"ctrl-w writes and stays", false, false, "Z", key::CtrlW, 1, {}, false, 3, "Z", nullptr},
      {"esc writes nothing", false, false, "Z", key::Esc, 1, {}, false, 3, "ANN", nullptr},
      // The blank row of append mode.
      {"up leaves append mode", true, false, "", key::Up, 3, {}, false, 3, "ANN", nullptr},
      {"up after a change appends and leaves",
       true,
       false,
       "Z",
       key::Up,
       2,
       {},
       false,
       4,
       "ANN",
       "Z"},
      {"down appends and goes on",
       true,
       false,
       "Z",
       key::Down,
       1,
       {key::Down},
       true,
       4,
       "ANN",
       "Z"},
      {"pgdn appends and stays", true, false, "Z", key::PgDn, 1, {}, true, 4, "ANN", "Z"},
      {"enter without a change adds nothing",
       true,
       false,
       "",
       key::Enter,
       1,
       {key::Right},
       true,
       3,
       "ANN",
       nullptr},
      {"esc adds nothing", true, false, "Z", key::Esc, 1, {}, true, 3, "ANN", nullptr},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    auto& db = r.st.rt.db;
    if (c.append) {
      r.p.g.IS_APPEND = true;
      r.p.g.ANY_APPEND = c.any_append;
      ASSERT_TRUE(db.go_bottom().is_ok());
      ASSERT_TRUE(db.skip(1).is_ok());
    }
    r.st.type(c.typed).key(c.end);
    browse::BrowseCall call = r.cell(1);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(call.RET_VAL, c.ret);
    EXPECT_EQ(call.KEY, c.end);
    EXPECT_EQ(r.buffered(), c.buffered);
    EXPECT_EQ(r.p.g.IS_APPEND, c.append_after);
    if (c.end != key::Enter && !c.buffered.empty()) {
      EXPECT_EQ(r.p.g.LASTCHR, c.buffered[0]);
    }
    EXPECT_FALSE(r.st.rt.screen.cursor_on());
    Reader after(r.st);
    EXPECT_EQ(after.count(), c.records);
    EXPECT_EQ(after.text(1, "NAME"), ui_pad(c.name1));
    if (c.name4) {
      EXPECT_EQ(after.text(4, "NAME"), ui_pad(c.name4));
    }
  }
}

}  // namespace

namespace {

TEST(EdRec, ChangedIndexKeyRedrawsInsteadOfMovingOn) {
  struct Case {
    const char* what;
    int field;
    bool append;
    int ret;
    std::vector<int> buffered;
  };
  const Case cases[] = {
      {"key field changed", 1, false, 2, {}},
      {"other field changed", 2, false, 1, {key::Right}},
      {"key field of a record being appended", 1, true, 1, {key::Right}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.index_on("NAME");
    if (c.append) {
      r.p.g.IS_APPEND = true;
      ASSERT_TRUE(r.st.rt.db.go_bottom().is_ok());
      ASSERT_TRUE(r.st.rt.db.skip(1).is_ok());
    }
    r.st.type("9").key(key::Enter);
    browse::BrowseCall call = r.cell(c.field);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(call.RET_VAL, c.ret);
    EXPECT_EQ(r.buffered(), c.buffered);
  }
}

TEST(EdRec, CtrlUUndoesTheField) {
  Rig r;
  r.st.type("XY").key(key::CtrlU).key(key::CtrlW);
  browse::BrowseCall call = r.cell(1);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  Reader after(r.st);
  EXPECT_EQ(after.text(1, "NAME"), "ANN         ");
}

TEST(EdRec, LockedRecordAsksAndRetries) {
  // No: nothing is entered. Yes after the other station let go: the edit
  // runs under the lock, which is released afterwards.
  Rig r;
  fake::Station other(r.st.dir());
  ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
  ASSERT_TRUE(other.lock_record(1));
  r.st.check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::screen_has(s, "Record in use.Retry?"));
      })
      .key('N');
  browse::BrowseCall call = r.cell(1);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  EXPECT_EQ(call.RET_VAL, 1);
  EXPECT_TRUE(r.buffered().empty());
  EXPECT_FALSE(fake::screen_has(r.st.screen(), "Record in use.Retry?"));

  r.st.key('Y')  // still locked: asked again
      .then([&] { other.rt.db.unlock(); })
      .key('Y')
      .then([&] { EXPECT_FALSE(other.lock_record(1)); })  // ours while typing
      .type("DAN")
      .key(key::Enter);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  EXPECT_TRUE(other.lock_record(1));  // released
  other.rt.db.unlock();
  Reader after(r.st);
  EXPECT_EQ(after.text(1, "NAME"), "DAN         ");
}

// Another station changed the record while it held it: after "Record in
// use.Retry?" the whole row shows the record as the file has it now, not
// only the cell edited, whether the answer was no or yes (then Esc, nothing
// typed).
TEST(EdRec, TheRowIsReadAgainAfterTheRetryQuestion) {
  for (char answer : {'N', 'Y'}) {
    SCOPED_TRACE(answer);
    fake::Station st;
    st.put("PEOPLE", edit_test::people());
    fake::Station other(st.dir());
    st.at_idle([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "ANN")); })
        .then([&] {
          ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
          ASSERT_TRUE(other.lock_record(1));
        })
        .press(key::Enter)
        .check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::screen_has(s, "Record in use.Retry?"));
        })
        .then([&] {
          ASSERT_TRUE(other.rt.db.put("NAME", runtime::Value::chr("XAVIER")));
          ASSERT_TRUE(other.rt.db.put("AGE", runtime::Value::num(99)));
        });
    if (answer == 'Y') st.then([&] { other.rt.db.unlock(); });
    st.key(answer);
    if (answer == 'Y')
      st.check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 0, "EDIT"));
        }).key(key::Esc);
    st.at_idle([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::screen_has(s, "XAVIER"));
        EXPECT_TRUE(fake::screen_has(s, " 99"));
        EXPECT_FALSE(fake::screen_has(s, " 30"));
      }).press(key::F(10));
    EXPECT_EQ(st.run({"people"}), 0);
    EXPECT_TRUE(st.term.script_done());
  }
}

TEST(EdRec, MemoColumnThroughTheMemoWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool append;
    std::vector<int> keys;  // in the memo window
    uint32_t records;
    const char* memo1;  // memo of record 1 afterwards
  };
  const Case cases[] = {
      {"F2 saves the edited text", {"people"}, false, {'x', key::F(2)}, 3, "xfirst note"},
      {"F10 abandons", {"people"}, false, {'x', key::F(10)}, 3, "first note"},
      {"read-only with editing off", {"/N", "people"}, false, {'x', key::F(2)}, 3, "first note"},
      // A memo saved on the blank row adds the record even unchanged.
      {"saved unchanged on the blank row", {"people"}, true, {key::F(2)}, 4, "first note"},
      {"abandoned on the blank row", {"people"}, true, {key::Esc}, 3, "first note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(edit_test::people(), c.args);
    if (c.append) {
      r.p.g.IS_APPEND = true;
      ASSERT_TRUE(r.st.rt.db.go_bottom().is_ok());
      ASSERT_TRUE(r.st.rt.db.skip(1).is_ok());
    }
    r.st.check([](const runtime::Screen& s) {
      EXPECT_EQ(fake::cells(s, 5, 38, 5), "NOTES");  // title centred on the top frame
    });
    for (int k : c.keys) r.st.key(k);
    browse::BrowseCall call = r.cell(3);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    Reader after(r.st);
    EXPECT_EQ(after.count(), c.records);
    EXPECT_EQ(after.text(1, "NOTES"), c.memo1);
    if (c.records == 4) {
      EXPECT_EQ(after.text(4, "NOTES"), "");
    }
  }
}

}  // namespace

namespace {

TEST(EdRec, InsKeyBelongsToTheInsertSwitchDuringEntry) {
  Rig r;
  const bool before = r.st.rt.entry.insert;
  r.st.key(key::Ins)
      .check([&](const runtime::Screen&) { EXPECT_NE(r.st.rt.entry.insert, before); })
      .key(key::Esc);
  browse::BrowseCall call = r.cell(1);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  const auto* proc = r.st.rt.kb.key_proc(key::Ins);
  EXPECT_TRUE(proc == nullptr || !*proc);  // unbound afterwards
  EXPECT_EQ(fake::cells(r.st.screen(), 0, 29, 10), "          ");
}

}  // namespace

namespace {

TEST(EdRec, ADateKeepsItsCentury) {
  Rig r(Rig::Python{R"PY(
import dbf
t = dbf.Table('people.dbf', 'BORN D', codepage='cp866')
t.open(dbf.READ_WRITE)
for d in [(2099, 12, 31), (1900, 1, 1), (1931, 3, 4), None]:
    t.append((dbf.Date(*d) if d else None,))
t.close()
)PY"});
  struct Case {
    uint32_t rec;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {1, {'3', '1', '1', '2', '9', '9', key::Enter}},  // retyped as shown
      {2, {'0', '1', '0', '1', '0', '0', key::Enter}},
      {3, {'0', '5', key::Enter}},                      // the day changed
      {4, {'0', '1', '0', '2', '4', '9', key::Enter}},  // blank: the entry window's century
  };
  const std::string before = r.st.get("people.dbf");
  for (const Case& c : cases) {
    ASSERT_TRUE(r.st.rt.db.go_to(c.rec).is_ok());
    for (int k : c.keys) r.st.key(k);
    browse::BrowseCall call = r.cell(1);
    edit::ED_REC(r.app(), call);
    r.buffered();  // the replayed move
    if (c.rec == 2) {
      EXPECT_EQ(r.st.get("people.dbf"), before);  // the first two wrote nothing
    }
  }
  r.st.rt.db.close();
  EXPECT_EQ(edit_test::dbfread(r.st, "people.dbf"),
            "[datetime.date(2099, 12, 31)]\n[datetime.date(1900, 1, 1)]\n"
            "[datetime.date(1931, 3, 5)]\n[datetime.date(2049, 2, 1)]\n");
}

}  // namespace

namespace {

TEST(EdRec, SavingAFullBlockMemoKeepsTheNextRecordsMemo) {
  // The memo file as other programs write it: one 0x1A after each memo,
  // the next memo in the very next block.
  Rig r(Rig::Python{R"PY(
import dbf, struct
t = dbf.Table('people.dbf', 'NAME C(5); NOTES M', codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('a', 'x'))
t.append(('b', 'x'))
t.close()
open('people.dbt', 'wb').write(struct.pack('<I', 3) + b'\0' * 508 +
                               b'A' * 511 + b'\x1a' + b'second\x1a')
)PY"});
  ASSERT_TRUE(r.st.rt.db.go_to(1).is_ok());
  r.st.keys({key::CtrlW});  // saved unchanged in the memo window
  browse::BrowseCall call = r.cell(2);
  edit::ED_REC(r.app(), call);
  r.st.rt.db.close();
  EXPECT_EQ(edit_test::python(r.st, R"PY(
import dbfread
for rec in dbfread.DBF('people.dbf'):
    print(len(rec['NOTES']), rec['NOTES'][:6])
)PY"),
            "511 AAAAAA\n6 second\n");
}

// Numbers as other programs write them: a field wider than the screen is
// entered in a 78-column area that scrolls and written at its own width; an
// exponent form read as its value stays as stored unless it is changed.
TEST(EdRec, WideAndExponentNumbers) {
  auto table = fake::TableBuilder()
                   .field("AREA", 'N', 100, 20)
                   .field("DENS", 'F', 12, 3)
                   .row({"1.5", "1.111049E-01"});
  struct Case {
    const char* what;
    int field;
    const char* typed;
    const char* area;  // stored AREA afterwards, blanks cut
    const char* dens;
  };
  const Case cases[] = {
      {"wide field typed", 1, "7", "7.00000000000000000000", "1.111049E-01"},
      {"exponent form unchanged", 2, "", "1.5", "1.111049E-01"},
      {"exponent form typed", 2, "2", "1.5", "2.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(table);
    r.st.term.check([&](const runtime::Screen& s) {
      if (c.field != 1) return;
      // The last 78 places of the 100, the number in view; nothing wraps to
      // row 6.
      EXPECT_EQ(fake::cells(s, 5, 1, 78).substr(56), "1.50000000000000000000");
      EXPECT_EQ(fake::cells(s, 6, 0, 80), std::string(80, ' '));
    });
    r.st.type(c.typed).key(key::CtrlW);
    browse::BrowseCall call = r.cell(c.field);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    auto& db = r.st.rt.db;
    EXPECT_EQ(runtime::ascii::trim(db.raw(1)), c.area);
    EXPECT_EQ(runtime::ascii::trim(db.raw(2)), c.dens);
    EXPECT_EQ(db.raw(1).size(), 100u);
  }
}

}  // namespace

namespace {

// A memo longer than the memo editor holds (64 MiB; lowered here to 1 MiB
// so that the test stays small): the window says so and shows it read-only,
// in the grid and in the form; nothing typed is saved and the memo stays
// whole. A memo of any length up to it is edited and saved whole.
TEST(EdRec, AMemoTooLongToEditIsShownReadOnlyAndKeptWhole) {
  const char* script = R"PY(
import dbf, struct
t = dbf.Table('people.dbf', 'NAME C(5); AGE N(3,0); NOTES M', codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('a', 1, 'x'))
t.close()
text = b'A' * 2097147 + b'BCDEF'
blocks = (len(text) + 2 + 511) // 512
open('people.dbt', 'wb').write(struct.pack('<I', 1 + blocks) + b'\0' * 508 + text + b'\x1a\x1a')
)PY";
  for (bool form : {false, true}) {
    SCOPED_TRACE(form ? "form" : "grid");
    Rig r(Rig::Python{script});
    r.st.rt.set.memo_edit_max = 1024 * 1024;
    const size_t dbt_size = r.st.get("people.dbt").size();
    // The form: Enter edits the page, Enter leaves NAME, AGE and NOTES.
    if (form) r.st.keys({key::Enter, key::Enter, key::Enter, key::Enter});
    r.st.check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 11, "Memo of 2097152 bytes, too long to edit"));
        })
        .keys({key::Enter, 'X', key::CtrlW});
    browse::BrowseCall call = r.cell(form ? 1 : 3);
    if (form) {
      r.st.key(key::F(4));
      edit::FORMREC(r.app(), call);
    } else {
      edit::ED_REC(r.app(), call);
    }
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(r.st.get("people.dbt").size(), dbt_size);
    Reader after(r.st);
    const std::string memo = after.text(1, "NOTES");
    EXPECT_EQ(memo.size(), 2097152u);
    EXPECT_EQ(memo.substr(memo.size() - 5), "BCDEF");
  }
  // Within the editor's reach: edited and saved whole.
  Rig r(Rig::Python{script});
  r.st.keys({'X', key::CtrlW});
  browse::BrowseCall call = r.cell(3);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  Reader after(r.st);
  const std::string memo = after.text(1, "NOTES");
  EXPECT_EQ(memo.size(), 2097153u);
  EXPECT_EQ(memo.substr(0, 2), "XA");
  EXPECT_EQ(memo.substr(memo.size() - 5), "BCDEF");
}

}  // namespace

namespace {

// Fields found by position: three fields named Z (one written "z", names
// match whatever their case) show their own values in the grid, the
// current cell and the form, and an edit of the third writes the third.
TEST(EdRec, RepeatedFieldNamesAreTheirOwnColumns) {
  fake::Station st;
  st.put("REPEAT", fake::TableBuilder()
                       .field("NAME", 'C', 4)
                       .field("Z", 'N', 1)
                       .field("Z", 'N', 1)
                       .field("z", 'N', 1)
                       .row({"ann", "0", "1", "1"})
                       .row({"bob", "2", "3", "4"}));
  // NAME in columns 1-4, then a separator of two and each Z in one column.
  auto zs = [](const runtime::Screen& s, int row) {
    return fake::cells(s, row, 7, 1) + fake::cells(s, row, 10, 1) + fake::cells(s, row, 13, 1);
  };
  st.at_idle([&](const runtime::Screen& s) {
      EXPECT_EQ(zs(s, 5), "011");
      EXPECT_EQ(zs(s, 6), "234");
    })
      .press({key::Right, key::Right, key::Right, key::Enter})
      .type("8")
      .key(key::Enter)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(zs(s, 5), "018");  // the current cell drawn again too
        EXPECT_EQ(zs(s, 6), "234");
      })
      .press(key::F(4))
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 2, 12), "         Z 0");
        EXPECT_EQ(fake::cells(s, 6, 2, 12), "         Z 1");
        EXPECT_EQ(fake::cells(s, 7, 2, 12), "         Z 8");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"repeat"}), 0);
  const std::string dbf = st.get("REPEAT.DBF");
  const size_t rec1 = 32 + 4 * 32 + 1;
  EXPECT_EQ(dbf.substr(rec1, 8), " ann 018");
}

}  // namespace
