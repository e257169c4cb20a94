// Go to, seek, search and delete: where each leaves the record pointer, the
// search text of a record and its folding, and the lock of the delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit.h"
#include "edit/search.h"
#include "edit_rig.h"
#include "native/native.h"
#include "runtime/base/field_text.h"
#include "runtime/expr/expr.h"
#include "runtime/term/screen.h"

namespace {

using edit_test::Rig;
using runtime::Value;
namespace key = runtime::key;

// The record numbers in the tests below depend on this row order. By AGE the records run 4, 3, 1,
// 2 (-5, 7, 30, 41), and record 2 has both a blank date and an empty memo.
fake::TableBuilder mixed() {
  return fake::TableBuilder()
      .field("NAME", 'C', 20)
      .field("AGE", 'N', 3)
      .field("BORN", 'D', 8)
      .field("OK", 'L', 1)
      .field("NOTES", 'M', 10)
      .row({"Ann Smith", "30", "19900105", "T", "hidden word"})
      .row({"BOB:JONES", "41", "", "F", ""})
      .row({"МАМА", "7", "20011231", "F", ""})  // Cyrillic letters
      .row({"ann again", "-5", "19800229", "?", ""});
}

TEST(ConcatAll, OnePiecePerSearchableField) {
  Rig r(mixed());
  // Each piece is preceded by a blank, the first one too, so the text of a record starts with a
  // blank. The memo field adds no piece.
  EXPECT_EQ(edit::CONCAT_ALL(r.app()), "' '+NAME+' '+STR(AGE)+' '+DTOS(BORN)+' '+IF(OK,'T','F')");
  Rig memo_only(fake::TableBuilder().field("NOTES", 'M', 10).row({"x"}));
  EXPECT_EQ(edit::CONCAT_ALL(memo_only.app()), "");
}

TEST(Search, RecordTextFieldByField) {
  Rig r(mixed());
  edit::RecordSearch s(r.app());
  EXPECT_EQ(s.text(), " Ann Smith             30 19900105 T");
  ASSERT_TRUE(r.st.rt.db.go_to(2).is_ok());
  // Fields keep their full width: after 41 come the separator, eight blanks for the empty date and
  // another separator, ten blanks before the F.
  EXPECT_EQ(s.text(), " BOB:JONES             41          F");
  ASSERT_TRUE(r.st.rt.db.go_to(4).is_ok());
  // The logical value stored as "?" is not true, so it reads as F. The same RecordSearch follows
  // the record pointer from record to record.
  EXPECT_EQ(s.text(), " ann again             -5 19800229 F");
}

struct SearchCase {
  const char* what;
  // Values 0 and 1 both leave the table where it opens, on record 1; larger ones move the pointer
  // first.
  uint32_t from;
  const char* typed;  // UTF-8
  uint32_t lands;     // record afterwards
  bool not_found;
};

// A search begins after the current record: "ann" typed on record 1 passes over Ann Smith there
// and lands on record 4. When nothing matches, a message waits for a key and the pointer goes back
// to where the search began.
TEST(Search, FindsTheNextRecordHoldingTheFoldedText) {
  const SearchCase cases[] = {
      {"lower case finds mixed case; the start is not tested", 1, "ann", 4, false},
      {"from before the match", 3, "ANN", 4, false},
      {"punctuation folds to a blank", 1, "bob jones", 2, false},
      {"another mark folds the same way", 1, "bob;jones", 2, false},
      {"Latin letters find Cyrillic look-alikes", 1, "mama", 3, false},
      {"Cyrillic finds Cyrillic", 1, "мама", 3, false},
      {"across the blank between fields", 1, "41 ", 2, false},
      {"a number at its width", 1, "  7 2001", 3, false},
      {"a date as eight digits", 1, "20011231", 3, false},
      {"a blank date as eight blanks", 1, "41          F", 2, false},
      {"memos are not searched", 0, "hidden", 1, true},
      {"from the last record nothing is tested", 4, "ann", 4, true},
      {"no match returns to the start", 2, "nobody", 2, true},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(mixed());
    if (c.from > 1) {
      ASSERT_TRUE(r.st.rt.db.go_to(c.from).is_ok());
    }
    // A running search uses up keys typed meanwhile, so the idle step keeps the blank that answers
    // the message from arriving too early.
    r.st.type(c.typed).key(key::Enter).idle(1);
    if (c.not_found) {
      r.st.check([](const runtime::Screen& s) {
            EXPECT_TRUE(fake::screen_has(s, "String not found"));
          })
          .key(' ');
    }
    edit::SEARCH_REC(r.app());
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(r.st.rt.db.recno(), c.lands);
    EXPECT_FALSE(fake::screen_has(r.st.screen(), "Enter search string:"));
  }
}

TEST(Search, KeepsTheFoldedTextForTheNextSearch) {
  Rig r(mixed());
  r.st.type("mama").key(key::Enter).idle(1);
  edit::SEARCH_REC(r.app());
  EXPECT_EQ(r.st.rt.db.recno(), 3u);
  // What is kept is the folded form: the Latin "mama" has become the Cyrillic capitals, in code
  // page 866 like the table data.
  EXPECT_EQ(r.p.g.SEARCHKEY, runtime::utf8_to_cp866("МАМА"));
  // Offered again, folded; Esc in the box searches nothing but keeps the
  // folded text (the box gives back what it was offered).
  r.st.check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "МАМА")); })
      .type("bob")
      .key(key::Esc);
  ASSERT_TRUE(r.st.rt.db.go_to(1).is_ok());
  edit::SEARCH_REC(r.app());
  // Had Esc still started a search, the kept text would have moved the pointer from record 1 to
  // record 3.
  EXPECT_EQ(r.st.rt.db.recno(), 1u);
  EXPECT_EQ(r.p.g.SEARCHKEY, runtime::utf8_to_cp866("МАМА"));
  EXPECT_TRUE(r.st.term.script_done());
}

TEST(Search, EmptyTextAndEmptyTableFindNothing) {
  {
    Rig r(mixed());
    // Ctrl-Y clears the box, so Enter hands over an empty text. The final blank answers the
    // message, and script_done below shows that it was taken.
    r.st.key(key::CtrlY).key(key::Enter).idle(1).key(' ');
    edit::SEARCH_REC(r.app());
    EXPECT_EQ(r.st.rt.db.recno(), 1u);
    EXPECT_TRUE(r.st.term.script_done());
  }
  {
    // With no rows the table is at its end from the start, and the search has to report failure
    // and leave it there.
    Rig r(fake::TableBuilder().field("NAME", 'C', 10));
    r.st.type("x")
        .key(key::Enter)
        .idle(1)
        .check(
            [](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "String not found")); })
        .key(' ');
    edit::SEARCH_REC(r.app());
    EXPECT_TRUE(r.st.rt.db.eof());
    EXPECT_TRUE(r.st.term.script_done());
  }
}

TEST(Search, EscDuringTheSearchStopsWhereItWas) {
  fake::TableBuilder t;
  t.field("NAME", 'C', 10);
  for (int i = 0; i < 3000; ++i) t.row({"row"});
  t.row({"needle"});
  Rig r(t);
  // Esc typed during the pass: no message, the pointer on a record not yet
  // tested, short of the match.
  r.st.type("needle").key(key::Enter).idle(2).key(key::Esc);
  edit::SEARCH_REC(r.app());
  EXPECT_TRUE(r.st.term.script_done());
  // Above 1 shows that the pass had begun, below 3001 that it stopped before the match in the last
  // record.
  EXPECT_GT(r.st.rt.db.recno(), 1u);
  EXPECT_LT(r.st.rt.db.recno(), 3001u);
  EXPECT_FALSE(fake::screen_has(r.st.screen(), "String not found"));
  // Other keys typed during it are used up and do not stop it.
  r.st.type("needle").key(key::Enter).key('q').key('w').idle(10);
  // The interrupted pass left the pointer in the middle of the table, so the second search is put
  // back to the first record.
  ASSERT_TRUE(r.st.rt.db.go_to(1).is_ok());
  edit::SEARCH_REC(r.app());
  EXPECT_EQ(r.st.rt.db.recno(), 3001u);
}

// The search expression's text of the current record, each number as the
// grid shows it (the digits another writer stored, the asterisks of a value
// that did not fit): the search finds what the screen shows.
std::string shown_search_text(runtime::WorkArea& db) {
  std::string t;
  for (int i = 1; i <= db.fcount(); ++i) {
    const runtime::FieldInfo& f = db.fields()[static_cast<size_t>(i - 1)];
    const runtime::Value v = runtime::must(db.get(i));
    switch (f.type) {
      case 'C':
        t += " " + v.str();
        break;
      case 'N':
        t += " " + runtime::number_shown(v, f.len, f.dec);
        break;
      case 'D':
        t += " " + v.date().dtos();
        break;
      case 'L':
        t += v.logic() ? " T" : " F";
        break;
      default:
        break;
    }
  }
  return t;
}

// The fast record text against the search expression evaluated record by
// record, over the fixture tables (every field type, damaged values).
TEST(Search, RecordTextEqualsTheSearchExpression) {
  // Stored forms that differ from their converted forms.
  fake::TableBuilder odd;
  odd.field("NAME", 'C', 6)
      .field("QTY", 'N', 5)
      .field("AMT", 'N', 8, 2)
      .field("BIG", 'N', 19)
      .field("BORN", 'D', 8)
      .field("OK", 'L', 1);
  const std::vector<std::vector<std::string>> odd_rows = {
      {std::string("a\0b", 3), "007", "1.5", "1234567890123456789", "20230230", "y"},
      {"", "-0", "-0.00", "-12", "2023XX01", "N"},
      {"x", "+3", "00012.50", "", "", "?"},
      {"y", "1e2", ".50", " 5 ", "19991231", "t"},
      {"z", "*", "-.5", "0", "00000000", " "},
  };
  for (const auto& row : odd_rows) odd.row(row);
  for (const char* table : {"alltypes", "quirks", "cyrillic", "big", "deleted", "odd"}) {
    SCOPED_TRACE(table);
    fake::Station st;
    if (std::string(table) == "odd") {
      st.put("T", odd);
    } else {
      st.copy_table(table, "T");
    }
    fake::Program p(st, {"t"});
    ASSERT_TRUE(p.open().is_ok());
    auto& db = st.rt.db;
    std::string expr = edit::CONCAT_ALL(p.app);
    auto compiled = runtime::Expr::compile(expr);
    ASSERT_TRUE(compiled.is_ok()) << expr;
    edit::RecordSearch s(p.app);
    int n = 0;
    for (; !db.eof(); runtime::must(db.skip(1))) {
      auto v = compiled->eval(st.rt.eval_ctx());
      ASSERT_TRUE(v.is_ok()) << "record " << db.recno();
      const std::string want = shown_search_text(db);
      EXPECT_EQ(s.text(), want) << "record " << db.recno();
      // Numbers that fit their fields show as the expression converts them.
      if (std::string(table) != "odd" && std::string(table) != "quirks") {
        EXPECT_EQ(want, v->str()) << "record " << db.recno();
      }
      // Every folded piece of the text is found in its own record.
      std::string folded = native::translate(want, p.g.TAB_USEFUL);
      EXPECT_TRUE(s.matches(folded.substr(folded.size() / 2))) << "record " << db.recno();
      ++n;
    }
    EXPECT_GT(n, 0);

    // The search pass against a plain loop over the folded expression
    // texts, for pieces of the records' texts and a few single characters.
    std::vector<std::string> texts;
    for (runtime::must(db.go_top()); !db.eof(); runtime::must(db.skip(1)))
      texts.push_back(native::translate(shown_search_text(db), p.g.TAB_USEFUL));
    std::vector<std::string> keys = {"T", "F", "0", "-", "Я", "ZZZ"};
    for (size_t r = 0; r < texts.size(); r += std::max<size_t>(1, texts.size() / 7)) {
      const std::string& t = texts[r];
      for (size_t len : {1, 2, 5, 9})
        for (size_t at : {size_t{0}, t.size() / 3, t.size() - std::min(t.size(), len)})
          if (at + len <= t.size()) keys.push_back(t.substr(at, len));
    }
    for (std::string key : keys) {
      if (key.size() == 1 || key == "ZZZ" || key == "-")
        key = native::translate(runtime::utf8_to_cp866(key), p.g.TAB_USEFUL);
      if (key.find_first_not_of(' ') == std::string::npos) continue;
      uint32_t want = 0;
      for (size_t r = 0; r < texts.size() && want == 0; ++r)
        if (texts[r].find(key) != std::string::npos) want = static_cast<uint32_t>(r + 1);
      runtime::must(db.go_top());
      edit::RecordSearch scan(p.app);
      auto step = edit::RecordSearch::Step::More;
      while (step == edit::RecordSearch::Step::More) step = scan.scan(key, 7);
      uint32_t got = step == edit::RecordSearch::Step::Found ? db.recno() : 0;
      EXPECT_EQ(got, want) << "key '" << key << "'";
    }
  }
}

TEST(GotoRec, GoesToTheNumberEntered) {
  Rig r(mixed());
  r.st.check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "RECNO to GO TO:")); })
      .type("3")
      .key(key::Enter);
  edit::GOTO_REC(r.app());
  EXPECT_EQ(r.st.rt.db.recno(), 3u);
  EXPECT_FALSE(r.st.rt.screen.cursor_on());
  r.st.type("99").key(key::Enter);  // past the end: the end of the table
  edit::GOTO_REC(r.app());
  EXPECT_TRUE(r.st.rt.db.eof());
  EXPECT_TRUE(r.st.term.script_done());
}

TEST(IndexVal, TheKeyOfTheCurrentRecordInItsType) {
  Rig r(mixed());
  // Without an index there is no key, and the answer is an empty character value, not a missing
  // one.
  EXPECT_EQ(edit::INDEXVAL(r.app()), Value::chr(""));
  r.index_on("AGE", "AGE.NTX");
  // index_on leaves the pointer on the first record in key order, here record 4 with age -5.
  EXPECT_EQ(edit::INDEXVAL(r.app()), Value::num(-5));
  r.index_on("BORN", "BORN.NTX");
  EXPECT_TRUE(edit::INDEXVAL(r.app()).is_date());
  r.index_on("UPPER(NAME)", "UNAME.NTX");
  // The value is the index expression worked out for the record: in capitals and padded to the 20
  // characters of NAME.
  EXPECT_EQ(edit::INDEXVAL(r.app()), Value::chr("ANN AGAIN           "));
}

TEST(SeekRec, SoftSeekOnTheControllingIndex) {
  {
    // No index: no box, no move.
    Rig r(mixed());
    ASSERT_TRUE(r.st.rt.db.go_to(2).is_ok());
    // No key is queued for this call, so it has to return without asking for one.
    edit::SEEK_REC(r.app());
    EXPECT_EQ(r.st.rt.db.recno(), 2u);
  }
  struct Case {
    const char* what;
    const char* typed;
    bool at_eof;
    uint32_t lands;
  };
  // In key order the ages are -5, 7, 30 and 41, so 35 falls between records 1 and 2 and the seek
  // settles on the greater, record 2.
  const Case cases[] = {
      {"an existing key", "30", false, 1},
      {"between keys: the next greater", "35", false, 2},
      {"beyond the last key: the end", "99", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(mixed());
    r.index_on("AGE", "AGE.NTX");
    r.st.check([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::screen_has(s, "Enter seek key:"));
          EXPECT_TRUE(fake::screen_has(s, "Index:<AGE>"));
        })
        .type(c.typed)
        .key(key::Enter);
    edit::SEEK_REC(r.app());
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(r.st.rt.db.eof(), c.at_eof);
    // At the end of the table there is no record to compare, so the 0 in that case is only a
    // filler.
    if (!c.at_eof) {
      EXPECT_EQ(r.st.rt.db.recno(), c.lands);
    }
  }
}

TEST(SeekRec, AnUnchangedValueDoesNotMove) {
  // Two records share the key: seeking it would land on the first.
  Rig r(fake::TableBuilder().field("NAME", 'C', 5).row({"AA"}).row({"BB"}).row({"BB"}));
  r.index_on("NAME", "NAME.NTX");
  ASSERT_TRUE(r.st.rt.db.go_to(3).is_ok());
  // Enter alone accepts the key offered, BB. A seek for it would move the pointer from record 3 to
  // record 2.
  r.st.key(key::Enter);
  edit::SEEK_REC(r.app());
  EXPECT_EQ(r.st.rt.db.recno(), 3u);
}

TEST(DelRec, TogglesTheMarkUnderTheLock) {
  Rig r(mixed());
  edit::DEL_REC(r.app());
  EXPECT_TRUE(r.st.rt.db.deleted());
  EXPECT_TRUE(fake::row_has(r.st.screen(), 0, "Deleted"));
  edit::DEL_REC(r.app());
  EXPECT_FALSE(r.st.rt.db.deleted());

  // A second station on the same directory works on the same file, so its record lock stands in
  // the way of the delete.
  fake::Station other(r.st.dir());
  ASSERT_TRUE(other.hold_table("PEOPLE.DBF", false).is_ok());
  ASSERT_TRUE(other.lock_record(1));
  r.st.check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::screen_has(s, "Record in use.Retry?"));
      })
      .key('N');
  edit::DEL_REC(r.app());
  EXPECT_FALSE(r.st.rt.db.deleted());
  // The first Y retries while the lock is still held and brings the question back; the lock is
  // then let go, and the second Y succeeds.
  r.st.key('Y').then([&] { other.rt.db.unlock(); }).key('Y');
  edit::DEL_REC(r.app());
  EXPECT_TRUE(r.st.rt.db.deleted());
  EXPECT_TRUE(other.lock_record(1));  // released after the change
  // The other station reads the mark as well, so the change has reached the shared table.
  EXPECT_TRUE(other.rt.db.deleted());
  EXPECT_TRUE(r.st.term.script_done());
}

}  // namespace

namespace {

TEST(Search, FollowsTheControllingIndex) {
  // Record order 1 B, 2 C, 3 A; in name order A (3), B (1), C (2).
  Rig r(fake::TableBuilder()
            .field("NAME", 'C', 8)
            .field("NO", 'N', 3)
            .row({"B x", "11"})
            .row({"C x", "22"})
            .row({"A y", "33"}));
  r.index_on("NAME", "NAME.NTX");
  ASSERT_EQ(r.st.rt.db.recno(), 3u);
  struct Case {
    const char* typed;
    uint32_t lands;
  };
  // A letter and a key of digits only (searched a batch at a time).
  for (const Case& c : {Case{"x", 1}, Case{"22", 2}}) {
    SCOPED_TRACE(c.typed);
    // Top means the first record in name order, record 3. From there "x" must reach record 1 next;
    // a pass in record order would have nothing left after 3.
    ASSERT_TRUE(r.st.rt.db.go_top().is_ok());
    // The box offers the text kept from the previous round, so Ctrl-Y clears it before the new key
    // is typed.
    r.st.key(edit_test::key::CtrlY).type(c.typed).key(edit_test::key::Enter).idle(1);
    edit::SEARCH_REC(r.app());
    EXPECT_EQ(r.st.rt.db.recno(), c.lands);
    EXPECT_TRUE(r.st.term.script_done());
  }
}

}  // namespace
