// The form view: paging and the fit rule, moving between records, editing
// and appending a page, memo entries, leaving, the key bar labels.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit_rig.h"
#include "runtime/fake/fault_env.h"

namespace {

using edit_test::Reader;
using edit_test::Rig;
namespace key = runtime::key;

// FIELD01 .. FIELDnn of the given widths, `records` rows of "a".."z".
fake::TableBuilder wide(const std::vector<int>& widths, int records = 2) {
  fake::TableBuilder t;
  char name[32];
  for (size_t i = 0; i < widths.size(); ++i) {
    std::snprintf(name, sizeof name, "FIELD%02zu", i + 1);
    t.field(name, 'C', widths[i]);
  }
  for (int r = 0; r < records; ++r) {
    std::vector<std::string> row;
    for (size_t i = 0; i < widths.size(); ++i)
      row.push_back(std::string(1, static_cast<char>('a' + r)));
    t.row(row);
  }
  return t;
}

std::string label(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "   Field%02d", n);
  return buf;
}

int form(Rig& r, browse::BrowseCall& call) {
  edit::FORMREC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  return call.RET_VAL;
}

TEST(Form, NineteenFieldsPageByPage) {
  Rig r(wide(std::vector<int>(19, 5)));
  r.st.check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  1");
        for (int i = 1; i <= 18; ++i) EXPECT_EQ(fake::cells(s, 3 + i, 2, 10), label(i)) << i;
        EXPECT_EQ(fake::cells(s, 4, 13, 5), "a    ");
        EXPECT_EQ(fake::cells(s, 22, 2, 10), std::string(10, ' '));
      })
      .key(key::PgDn)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  2");
        EXPECT_EQ(fake::cells(s, 4, 2, 10), label(19));
        EXPECT_EQ(fake::cells(s, 5, 2, 10), std::string(10, ' '));
      })
      .key(key::PgDn)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  1");
        EXPECT_EQ(fake::cells(s, 4, 13, 5), "b    ");
      })
      .key(key::F(4));
  browse::BrowseCall call;
  browse::STAT_INS(r.app());  // the mode on the status line, as the browse shows it
  runtime::Image before = r.st.rt.screen.save();
  EXPECT_EQ(form(r, call), 2);  // the record changed
  EXPECT_EQ(r.st.rt.db.recno(), 2u);
  EXPECT_EQ(r.st.rt.screen.save().cells, before.cells);  // the browse comes back
}

TEST(Form, BackToTheFirstPageThenTheBeep) {
  Rig r(wide(std::vector<int>(19, 5)));
  r.st.key(key::PgDn)
      .key(key::Up)
      .check([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  1");
        EXPECT_EQ(edit_test::count_tones(r.st, 125), 0);
      })
      .key(key::PgUp)
      .check([&](const runtime::Screen&) { EXPECT_EQ(edit_test::count_tones(r.st, 125), 1); })
      .key(key::F(4));
  browse::BrowseCall call;
  EXPECT_EQ(form(r, call), 1);
  EXPECT_EQ(r.st.rt.db.recno(), 1u);
}

TEST(Form, FitRuleForLongValues) {
  struct Case {
    const char* what;
    std::vector<int> widths;
    int row;  // row of the last field's label on page 1 (0: not on it)
  };
  // `ones` one-column fields, then one of width `last`.
  auto with = [](int ones, int last) {
    std::vector<int> w(ones, 1);
    w.push_back(last);
    return w;
  };
  const Case cases[] = {
      {"64 columns still start on row 21", with(17, 64), 21},
      {"65 columns may not start on row 21", with(17, 65), 0},
      {"143 columns may start on row 20", with(16, 143), 20},
      {"144 columns may not start on row 20", with(16, 144), 0},
      {"a wrapped value pushes the next label down", {100, 1}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(wide(c.widths, 1));
    int n = static_cast<int>(c.widths.size());
    r.st.check([&](const runtime::Screen& s) {
          for (int row = 4; row <= 22; ++row) {
            bool here = fake::cells(s, row, 2, 10) == label(n);
            EXPECT_EQ(here, row == c.row) << row;
          }
        })
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
  }
}

TEST(Form, EditAPage) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // after Enter opened the edit
    const char* name1;
    const char* name2;
  };
  const Case cases[] = {
      // Entries without a picture start in insert mode.
      {"ctrl-w writes every entry", {'x', key::Down, 'y', key::CtrlW}, "xa   ", "ya   "},
      {"enter through the last entry writes", {'x', key::Enter, key::Enter}, "xa   ", "a    "},
      {"esc writes nothing, also after changes", {'x', key::Down, 'y', key::Esc}, "a    ", "a    "},
      {"F2 writes", {'x', key::F(2)}, "xa   ", "a    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(wide({5, 5}));
    fake::Station other(r.st.dir());
    ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
    r.st.key(key::Enter).check([&](const runtime::Screen& s) {
      EXPECT_EQ(fake::cells(s, 0, 29, 10), "EDIT      ");
      // The entry being edited in SYSFHICOL, the others in SYSFLOCOL.
      EXPECT_EQ(s.at(4, 13).attr, fake::attr_of(r.p.g.SYSFHICOL));
      EXPECT_EQ(s.at(5, 13).attr, fake::attr_of(r.p.g.SYSFLOCOL));
      EXPECT_FALSE(other.lock_record(1));  // locked while the user types
    });
    for (int k : c.keys) r.st.key(k);
    r.st.key(key::F(4));
    browse::BrowseCall call;
    EXPECT_EQ(form(r, call), 1);
    EXPECT_TRUE(other.lock_record(1));  // released
    other.release_table();
    Reader after(r.st);
    EXPECT_EQ(after.count(), 2u);
    EXPECT_EQ(after.text(1, "FIELD01"), c.name1);
    EXPECT_EQ(after.text(1, "FIELD02"), c.name2);
  }
}

TEST(Form, AppendFromTheForm) {
  {
    // An empty table: "EMPTY"; Enter appends the first record; F8 nothing.
    Rig r(wide({5}, 0));
    r.st.check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "EMPTY     "); })
        .key(key::F(8))
        .key(key::Enter)
        .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "APPEND    "); })
        .type("new")
        .key(key::Enter)
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
    Reader after(r.st);
    ASSERT_EQ(after.count(), 1u);
    EXPECT_EQ(after.text(1, "FIELD01"), "new  ");
    EXPECT_FALSE(after.st.rt.db.deleted());
  }
  {
    // F6 then Esc: nothing added, the empty record shown with "NEW REC";
    // F6 then F2 with nothing typed adds an empty record.
    Rig r(wide({5}));
    r.st.key(key::F(6))
        .key(key::Esc)
        .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   "); })
        .key(key::F(6))
        .key(key::F(2))
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
    Reader after(r.st);
    EXPECT_EQ(after.count(), 3u);
    EXPECT_EQ(after.text(3, "FIELD01"), "     ");
  }
  {
    // Editing off: F6 and Enter do nothing.
    Rig r(wide({5}), {"/N", "people"});
    r.st.key(key::F(6)).key(key::Enter).key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
    EXPECT_EQ(r.st.rt.db.recno(), 1u);
    Reader after(r.st);
    EXPECT_EQ(after.count(), 2u);
  }
}

fake::TableBuilder with_memo(const std::string& memo_name = "NOTES") {
  return fake::TableBuilder()
      .field("NAME", 'C', 5)
      .field(memo_name, 'M', 10)
      .row({"ann", "old text"});
}

TEST(Form, MemoEntries) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // after Enter opened the edit of the page
    const char* name;
    const char* memo;
  };
  const Case cases[] = {
      // The memo window opens on leaving the <Memo> entry.
      {"a memo saved alone is written",
       {key::Down, key::Enter, 'x', key::F(2)},
       "ann  ",
       "xold text"},
      {"saved with ctrl-w", {key::Down, key::Enter, 'x', key::CtrlW}, "ann  ", "xold text"},
      {"abandoned memo, changed name",
       {'b', key::Enter, key::Enter, 'x', key::Esc},
       "bann ",
       "old text"},
      {"abandoned memo alone writes nothing",
       {key::Down, key::Enter, 'x', key::F(10)},
       "ann  ",
       "old text"},
      {"esc on the page drops a saved memo",
       {key::Down, key::Up, 'x', key::F(2), key::Esc},
       "ann  ",
       "old text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(with_memo());
    r.st.check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 5, 13, 6), "<Memo>"); })
        .key(key::Enter);
    for (int k : c.keys) r.st.key(k);
    r.st.key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
    Reader after(r.st);
    EXPECT_EQ(after.text(1, "NAME"), c.name);
    EXPECT_EQ(after.text(1, "NOTES"), c.memo);
  }
}

TEST(Form, MemoLabelWithAQuoteIsData) {
  // A damaged table can name a field with a quote; the memo window still
  // opens on that field with its label as the title.
  Rig r(with_memo("A'B"));
  r.st.key(key::Enter)
      .key(key::Down)
      .key(key::Enter)
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 5, "A'b")); })
      .key('z')
      .key(key::F(2))
      .key(key::F(4));
  browse::BrowseCall call;
  form(r, call);
  Reader after(r.st);
  EXPECT_EQ(after.text(1, "A'B"), "zold text");
}

TEST(Form, LeavingAndTheKeyBar) {
  {
    Rig r(wide({5}));
    r.st.check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 24, "Browse"));
          EXPECT_TRUE(fake::row_has(s, 24, "Append"));
        })
        .hold_alt()
        .idle(2)
        .check([&](const runtime::Screen& s) {
          EXPECT_FALSE(fake::row_has(s, 24, "Browse"));
          EXPECT_TRUE(fake::row_has(s, 24, r.p.g.ALTSET_DB[4]));
        })
        .release()
        .idle(2)
        .check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 24, "Browse"));
          EXPECT_TRUE(fake::row_has(s, 24, "Append"));
        })
        .key(key::F(10));
    browse::BrowseCall call;
    EXPECT_EQ(form(r, call), 0);
    EXPECT_EQ(r.p.g.DB_FILE, " ");
    EXPECT_EQ(r.buffered(), std::vector<int>{key::Esc});
  }
  for (int quit : {key::Esc, key::F(10), 247, 217}) {
    SCOPED_TRACE(quit);
    Rig r(wide({5}));
    r.st.key(quit);
    browse::BrowseCall call;
    EXPECT_EQ(form(r, call), 0);
  }
}

}  // namespace

namespace {

// Another station holds the record: the form asks before the edit, and
// after No shows the record as that station changed it meanwhile.
TEST(Form, LockedRecordAsksBeforeTheEdit) {
  Rig r(wide({5}));
  fake::Station other(r.st.dir());
  ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
  ASSERT_TRUE(other.lock_record(1));
  r.st.key(key::Enter)
      .check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::screen_has(s, "Record in use.Retry?"));
      })
      .then([&] { ASSERT_TRUE(other.rt.db.put(1, runtime::Value::chr("QQQ"))); })
      .key('N')
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "          ");
        EXPECT_TRUE(fake::screen_has(s, "QQQ"));
      })
      .key(key::Enter)
      .key('Y')
      .then([&] { other.rt.db.unlock(); })
      .key('Y')
      .type("q")
      .key(key::CtrlW)
      .key(key::F(4));
  browse::BrowseCall call;
  form(r, call);
  other.release_table();
  Reader after(r.st);
  EXPECT_EQ(after.text(1, "FIELD01"), "qQQQ ");
}

}  // namespace

namespace {

TEST(Form, MovesAtTheEndsOfTheTable) {
  Rig r(wide({5}));
  r.st.key(key::Down)
      .check([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 4, 13, 5), "b    ");
        EXPECT_EQ(edit_test::count_tones(r.st, 125), 0);
      })
      .key(key::PgDn)  // past the last record: the empty record
      .check([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   ");
        EXPECT_EQ(fake::cells(s, 4, 13, 5), "     ");
        EXPECT_EQ(edit_test::count_tones(r.st, 125), 0);
      })
      .key(key::Down)
      .check([&](const runtime::Screen&) { EXPECT_EQ(edit_test::count_tones(r.st, 125), 1); })
      .key(key::CtrlPgUp)
      .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 4, 13, 5), "a    "); })
      .key(key::CtrlPgDn)
      .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 4, 13, 5), "b    "); })
      .key(key::F(4));
  browse::BrowseCall call;
  EXPECT_EQ(form(r, call), 2);
  EXPECT_EQ(r.st.rt.db.recno(), 2u);
}

TEST(Form, FunctionKeysInBothCodes) {
  // The code + 256 form is a plain character too (226 is a Cyrillic letter
  // in code page 866): typed while viewing, it runs the command.
  for (int code : {key::AltF(1), 226}) {
    SCOPED_TRACE(code);
    Rig r(wide({5}));
    r.st.key(code)
        .check(
            [](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "Name of a File :")); })
        .key(' ')
        .check(
            [](const runtime::Screen& s) { EXPECT_FALSE(fake::screen_has(s, "Name of a File :")); })
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
  }
}

}  // namespace

namespace {

TEST(Form, FromTheBrowseAndBack) {
  fake::Station st;
  st.put("PEOPLE", edit_test::people());
  st.press(key::F(4))
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  1");
        EXPECT_EQ(fake::cells(s, 4, 2, 10), "      Name");
        EXPECT_EQ(fake::cells(s, 6, 13, 6), "<Memo>");
      })
      .key(key::Down)
      .key(key::Enter)
      .type("Z")
      .key(key::CtrlW)
      .key(key::F(4))
      .at_idle([](const runtime::Screen& s) {
        EXPECT_FALSE(fake::screen_has(s, "Page  1"));
        EXPECT_TRUE(fake::screen_has(s, "ZBOB"));  // the grid redrawn on record 2
        EXPECT_TRUE(fake::row_has(s, 24, "Form"));
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
  Reader after(st);
  EXPECT_EQ(after.text(2, "NAME"), "ZBOB        ");
}

// The insert mode switched inside the form stays in force after it, and
// the status line says so (the screen put back held the mode from before).
TEST(Form, TheInsertModeSwitchedInsideShowsAfterLeaving) {
  fake::Station st;
  st.put("PEOPLE", edit_test::people());
  st.at_idle([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 52, 3), "Ins"); })
      .press(key::F(4))
      .key(key::Ins)
      .at_idle([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 52, 3), "Ovr"); })
      .key(key::F(4))
      .at_idle([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 24, "Form"));
        EXPECT_EQ(fake::cells(s, 0, 52, 3), "Ovr");
      })
      .key(key::Down)
      .key(key::Enter)
      .key(key::Right)
      .type("Z")
      .key(key::CtrlW)
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
  Reader after(st);
  EXPECT_EQ(after.text(2, "NAME"), "BZB         ");  // typed over
}
}  // namespace

namespace {

// A record as another program writes it: a blank number, an unknown
// logical, an empty memo with its block pointer, a date before the window.
const char* const kForeign = R"PY(
import dbf
t = dbf.Table('people.dbf', 'NAME C(5); AMOUNT N(8,2); QTY N(3,0); OK L; NOTES M; BORN D',
              codepage='cp866')
t.open(dbf.READ_WRITE)
t.append(('ann', None, None, None, '', dbf.Date(1931, 3, 4)))
t.close()
)PY";

TEST(Form, SavingWritesOnlyWhatTheUserChanged) {
  Rig r(Rig::Python{kForeign});
  const std::string before = r.st.get("people.dbf");
  // NAME retyped, then the day of BORN (past the memo window, left with
  // Esc) changed.
  r.st.key(key::Enter).keys({key::CtrlY, 'z', 'e', 'd'});
  for (int i = 0; i < 5; ++i) r.st.key(key::Down);
  r.st.keys({key::Esc, '0', '5', key::CtrlW, key::F(4)});
  browse::BrowseCall call;
  form(r, call);
  r.st.rt.db.close();
  EXPECT_EQ(edit_test::dbfread(r.st, "people.dbf"),
            "['zed', None, None, None, '', datetime.date(1931, 3, 5)]\n");
  // AMOUNT, QTY, OK and the memo pointer keep their bytes.
  const std::string after = r.st.get("people.dbf");
  const size_t rec = static_cast<unsigned char>(before[8]) | static_cast<unsigned char>(before[9])
                                                                 << 8;
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(rec + 6, 22), before.substr(rec + 6, 22));
}

TEST(Form, EscShowsTheRecordAgain) {
  Rig r(wide({5, 5}));
  r.st.key(key::Enter)
      .keys({key::CtrlY, 'z', key::Down, key::CtrlY, 'y', key::Esc})
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 4, 13, 5), "a    ");
        EXPECT_EQ(fake::cells(s, 5, 13, 5), "a    ");
      })
      .key(key::F(4));
  browse::BrowseCall call;
  EXPECT_EQ(form(r, call), 1);
}

TEST(Form, AMemoSavedEarlierInTheEditOpensAsSaved) {
  Rig r(with_memo());
  r.st.key(key::Enter)
      .keys({key::Down, key::Up})  // leaving <Memo> opens the window
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "old text")); })
      .keys({'x', key::CtrlW, key::Down, key::Up})
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "xold text")); })
      .keys({'y', key::CtrlW, key::CtrlW, key::F(4)});
  browse::BrowseCall call;
  form(r, call);
  Reader after(r.st);
  EXPECT_EQ(after.text(1, "NOTES"), "yxold text");
}

TEST(Form, PgDnGoesOnFromAFirstPageThatStayed) {
  // Keys that put back the first page of a record that did not change.
  const std::vector<std::vector<int>> cases = {
      {key::Up}, {key::PgUp}, {key::CtrlPgUp}, {key::Down, key::CtrlPgDn}};
  for (const auto& keys : cases) {
    SCOPED_TRACE(keys.back());
    Rig r(wide(std::vector<int>(19, 5)));
    for (int k : keys) r.st.key(k);
    r.st.key(key::PgDn)
        .check([](const runtime::Screen& s) {
          EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  2");
          EXPECT_EQ(fake::cells(s, 4, 2, 10), label(19));
        })
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
  }
}

TEST(Form, TheFrameIsWholeOnEveryPage) {
  std::vector<int> widths(20, 5);
  widths[0] = 70;  // shown from column 13, it wraps to column 0 of row 5
  Rig r(wide(widths));
  const std::string side = runtime::utf8_to_cp866("║");
  for (int row = 3; row <= 22; ++row) r.st.rt.screen.say(row, 0, side);
  r.st.check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 5, 0, 1), " "); })
      .key(key::PgDn)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 3, 65, 7), "Page  2");
        for (int row = 3; row <= 22; ++row) EXPECT_EQ(fake::cells(s, row, 0, 1), "║") << row;
      })
      .key(key::F(4));
  browse::BrowseCall call;
  form(r, call);
}

}  // namespace

namespace {

// Two stations append through the form at once: the other station's append
// lands at each moment of this one's F6 in turn (before its first file read,
// its second, ...). This station's typing goes to a record it added itself,
// the other's record keeps the other's text, and nothing is mixed.
TEST(Form, F6AddsItsOwnRecordWhileAnotherStationAppends) {
  long reads = 0;
  for (long n = 1; n <= reads + 1; ++n) {
    SCOPED_TRACE("the other station appends before read " + std::to_string(n));
    Rig r(wide({5}));
    fake::Station other(r.st.dir());
    ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
    bool other_added = false;
    fake::Fault meanwhile{fake::Op::Read, n};
    meanwhile.before = [&] {
      // Refused while this station holds the append lock itself.
      if (!other.rt.db.append_blank()) return;
      other_added = other.rt.db.put(1, runtime::Value::chr("bee")).is_ok();
      other.rt.db.unlock();
    };
    fake::FaultEnv& files = r.st.env.faults();
    r.st.then([&] { files.arm(meanwhile); })
        .key(key::F(6))
        .type("ay")
        .key(key::F(2))
        .then([&] {
          if (n == 1) reads = files.calls(fake::Op::Read);
          files.disarm();
        })
        .key(key::F(4));
    browse::BrowseCall call;
    form(r, call);
    other.release_table();
    Reader after(r.st);
    ASSERT_EQ(after.count(), other_added ? 4u : 3u);
    std::multiset<std::string> added;
    for (uint32_t rec = 3; rec <= after.count(); ++rec) added.insert(after.text(rec, "FIELD01"));
    std::multiset<std::string> want = {"ay   "};
    if (other_added) want.insert("bee  ");
    EXPECT_EQ(added, want);
  }
  EXPECT_GT(reads, 0);
}

}  // namespace
