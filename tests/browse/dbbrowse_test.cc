// DBBROWSE called as the grid engine calls it: the mode branches and the
// append-mode transitions, the key dispatch where its outcome is the
// browse's own, LASTCHR, the idle wait and TOG_INS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/core.h"
#include "runtime/term/keys.h"
#include "support/station.h"

namespace {

using fake::Program;
using fake::Station;
namespace key = runtime::key;

// A station with a three-record table open as the main loop leaves it.
struct Browse {
  // Makes the state the tests start from: make() writes the table file, Program starts on it, and
  // open() opens it. Checks here are EXPECT because the fatal ASSERT macros return from the
  // function and do not compile in a constructor.
  explicit Browse(std::vector<std::string> args = {"people"}) : p(make(st), args) {
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.open().is_ok());
  }
  // Returns its argument so that it can stand in the initialiser of `p`: the table file must exist
  // before Program is built on the station.
  static Station& make(Station& s) {
    s.put("PEOPLE", fake::TableBuilder()
                        .field("NAME", 'C', 12)
                        .field("NOTES", 'M', 10)
                        .row({"ANN", "first"})
                        .row({"BOB", ""})
                        .row({"CAT", ""}));
    return s;
  }
  // One call with LASTKEY() `lastkey`; when it returns 1 the idle wait reads
  // `next` from the script (0: none given) and puts it back into the buffer.
  int call(int mode, int lastkey, int field = 1, int next = 'z') {
    // Drops what an earlier call put back, so that pending() afterwards tells about this call
    // alone.
    st.rt.kb.clear();
    st.rt.kb.set_lastkey(lastkey);
    if (next != 0) st.key(next);
    // A new frame for each call, copied to `frame` afterwards, so a test sees only what this call
    // filled in.
    browse::BrowseCall c;
    c.MODE = mode;
    c.FIELDNO = field;
    last = browse::DBBROWSE(p.app, c);
    frame = c;
    return last;
  }
  // Ten cells of row 0 from column 29, blanks included; expected words must be padded to ten.
  std::string status_word() const { return st.text(0, 29, 10); }
  // Counts only tones equal to {125, 2}; a tone of another pitch or length does not disturb the
  // count.
  int boundary_tones() const {
    int n = 0;
    for (const fake::Tone& t : st.tones()) n += t == fake::Tone{125, 2};
    return n;
  }

  // Must stay declared before `p`: members are built in this order, and the initialiser of `p`
  // already uses the station.
  Station st;
  Program p;
  int last = -1;
  browse::BrowseCall frame;
};

// One row of the table: the append flags and record position before the call, the mode and last
// key given to it, and what must hold afterwards. Mode 1 is the top, 2 the bottom, 3 an empty
// table and 0 idle.
struct ModeCase {
  const char* what;
  bool is_append, any_append, at_eof;
  int mode, lastkey;
  // In these cases 1 stays in the grid and goes through the idle wait. 2 ends append mode after
  // records were added; 3 starts it, goes on to a further new record, or ends it with nothing
  // added.
  int ret;
  bool is_append_after, any_append_after;
  const char* word;  // status word afterwards (nullptr: unchanged)
  bool tone;
};

TEST(DbBrowse, ModeBranchesAndAppendTransitions) {
  const ModeCase cases[] = {
      {"top while browsing", false, false, false, 1, key::Up, 1, false, false, "TOP", true},
      {"top on the blank row, nothing added", true, false, true, 1, key::Up, 3, false, false,
       nullptr, false},
      {"top after records were added", true, true, false, 1, key::PgUp, 2, false, false, nullptr,
       false},
      {"down at the last record", false, false, false, 2, key::Down, 3, true, false, "NEW REC",
       false},
      {"pgdn at the last record", false, false, false, 2, key::PgDn, 1, false, false, "BOTTOM",
       true},
      {"ctrl-pgdn at the last record", false, false, false, 2, key::CtrlPgDn, 1, false, false,
       "BOTTOM", true},
      {"down on an appended record", true, true, false, 2, key::Down, 3, true, true, nullptr,
       false},
      {"down on the blank row", true, false, true, 2, key::Down, 1, true, false, "BOTTOM", true},
      {"down on the blank row after appends", true, true, true, 2, key::Down, 1, true, true,
       "BOTTOM", true},
      {"pgdn on the blank row", true, false, true, 2, key::PgDn, 1, true, false, "BOTTOM", true},
      {"ctrl-pgdn in append, added", true, true, true, 2, key::CtrlPgDn, 2, false, false, nullptr,
       false},
      {"ctrl-pgdn in append, nothing added", true, false, true, 2, key::CtrlPgDn, 3, false, false,
       nullptr, false},
      {"empty table, down", false, false, true, 3, key::Down, 3, true, false, "NEW REC", false},
      {"empty table, another key", false, false, true, 3, key::PgDn, 1, false, false, "EMPTY",
       false},
      {"idle while browsing clears the word", false, false, false, 0, key::Down, 1, false, false,
       "", false},
      {"idle in append keeps the word", true, false, true, 0, key::Down, 1, true, false, nullptr,
       false},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Browse b;
    b.p.g.IS_APPEND = c.is_append;
    b.p.g.ANY_APPEND = c.any_append;
    // The table has three records, so 4 lies past the last one and gives end of file, while 3 is
    // the last record.
    ASSERT_TRUE(b.st.rt.db.go_to(c.at_eof ? 4 : 3).is_ok());
    // A known word is put up first, so that a branch that leaves the status alone can be told from
    // one that clears it.
    browse::STAT_STAT(b.p.app, "before");
    // A key is scripted only where the idle wait will read it; after a 2 or 3 it would stay unread
    // and script_done() below would fail.
    EXPECT_EQ(b.call(c.mode, c.lastkey, 1, c.ret == 1 ? 'z' : 0), c.ret);
    EXPECT_EQ(b.p.g.IS_APPEND, c.is_append_after);
    EXPECT_EQ(b.p.g.ANY_APPEND, c.any_append_after);
    const std::string word = c.word ? c.word : "before";
    // "TOP" is compared as TOP and seven blanks, and the empty word as ten blanks, which proves
    // the old word was wiped.
    EXPECT_EQ(b.status_word(), word + std::string(10 - word.size(), ' '));
    EXPECT_EQ(b.boundary_tones(), c.tone ? 1 : 0);
    // The idle wait runs only after a 1, and puts its key back.
    EXPECT_EQ(b.st.rt.kb.pending(), c.ret == 1);
    EXPECT_TRUE(b.st.term.script_done());
  }
}

TEST(DbBrowse, TopAndBottomAtEndOfFileAreQuiet) {
  // Outside append mode at end of file (an empty table) no word and no tone.
  for (int mode : {1, 2}) {
    // The same modes at record 3 give TOP or BOTTOM with one tone; here only the position differs.
    Browse b;
    ASSERT_TRUE(b.st.rt.db.go_to(4).is_ok());
    browse::STAT_STAT(b.p.app, "before");
    EXPECT_EQ(b.call(mode, key::PgUp), 1);
    EXPECT_EQ(b.status_word(), "before    ");
    EXPECT_EQ(b.boundary_tones(), 0);
  }
}

// One key handed over in mode 4, with the editing switch, the expected return and whether the
// browse ends.
struct KeyCase {
  int code;
  bool edit;  // IS_EDIT
  int ret;
  bool quits;
};

TEST(DbBrowse, KeysWhoseOutcomeIsTheBrowsesOwn) {
  const KeyCase cases[] = {
      // Esc, F10 in both forms, Alt-F10 only as read back from the buffer.
      {key::Esc, true, 0, true},
      {key::F(10), true, 0, true},
      {key::as_char(key::F(10)), true, 0, true},
      {key::as_char(key::AltF(10)), true, 0, true},
      {key::AltF(10), true, 1, false},
      // Pack and zap do nothing with editing off.
      {key::AltF(8), false, 1, false},
      {key::as_char(key::AltF(8)), false, 1, false},
      {key::AltF(9), false, 1, false},
      {key::as_char(key::AltF(9)), false, 1, false},
      // Keys without an action.
      {key::F(3), true, 1, false},
      {key::F(6), true, 1, false},
      {key::F(9), true, 1, false},
      {key::AltF(6), true, 1, false},
      {key::as_char(key::AltF(6)), true, 1, false},
      {'a', true, 1, false},
      {key::Del, true, 1, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.code);
    Browse b;
    b.p.g.IS_EDIT = c.edit;
    // The middle record, so that an unwanted move up or down would show in recno().
    ASSERT_TRUE(b.st.rt.db.go_to(2).is_ok());
    EXPECT_EQ(b.call(4, c.code, 1, c.ret == 1 ? 'z' : 0), c.ret);
    // A quit shows in two places besides the return of 0: DB_FILE becomes a single blank and the
    // table is closed.
    EXPECT_EQ(b.p.g.DB_FILE == " ", c.quits);
    EXPECT_EQ(b.st.rt.db.used(), !c.quits);
    if (!c.quits) {
      EXPECT_EQ(b.st.rt.db.recno(), 2u);
    }
  }
}

TEST(DbBrowse, EnterWithEditingOffDoesNothingOnACharacterField) {
  Browse b({"/n", "people"});
  // The cursor stands where the grid would have left it, on the current cell.
  b.st.rt.screen.set_pos(5, 1);
  EXPECT_EQ(b.call(4, key::Enter, 1), 1);
  EXPECT_EQ(b.frame.CURVAR, "NAME");
  EXPECT_EQ(b.p.g.IS_APPEND, false);
  EXPECT_TRUE(b.st.rt.kb.pending());  // straight to the idle wait
}

TEST(DbBrowse, CurrentCellIsDrawnAgainBeforeTheWait) {
  Browse b;
  ASSERT_TRUE(b.st.rt.db.go_to(1).is_ok());
  b.st.rt.screen.set_pos(5, 1);
  EXPECT_EQ(b.call(0, key::Down, 1), 1);
  // The cell position comes from the cursor: set_pos(5, 1) above is found again as row 5, column
  // 1.
  EXPECT_EQ(b.frame.SAV_ROW, 5);
  EXPECT_EQ(b.frame.SAV_COL, 1);
  // NAME is 12 wide, so the redrawn cell is ANN and nine blanks.
  EXPECT_EQ(b.st.text(5, 1, 12), "ANN         ");
  EXPECT_EQ(b.st.attr(5, 1), fake::attr_of("N/BG"));
  // A memo cell is shown as <Memo> two columns in.
  b.st.rt.screen.set_pos(5, 15);
  EXPECT_EQ(b.call(0, key::Right, 2), 1);
  EXPECT_EQ(b.frame.CURVAR, "NOTES");
  EXPECT_EQ(b.st.text(5, 17, 6), "<Memo>");
  EXPECT_EQ(b.st.attr(5, 17), fake::attr_of("N/BG"));
  // The text starts at 15 + 2 = 17, so columns 15 and 16 stay blank.
  EXPECT_EQ(b.st.text(5, 15, 2), "  ");
}

TEST(DbBrowse, IdleWaitPutsTheKeyBackAsOneCharacter) {
  // A key that fits one character comes back as typed, as Down and q do. Alt-F10 comes back as
  // 217, the form in which the key dispatch takes it as a quit.
  const struct {
    int typed, buffered;
  } cases[] = {{key::F(2), 255}, {key::AltF(10), 217}, {key::Down, key::Down},
               {key::F1, 28},    {'q', 'q'},           {key::AltF(1), 226}};
  for (const auto& c : cases) {
    Browse b;
    // Must come before call(), which adds the key to the end of the script: two idle turns pass
    // first, and WORK ends at 2.
    b.st.idle(2);
    EXPECT_EQ(b.call(0, key::Down, 1, c.typed), 1);
    EXPECT_EQ(b.frame.KEY, c.typed);
    EXPECT_EQ(b.frame.WORK, 2);
    EXPECT_EQ(b.st.rt.kb.inkey(), c.buffered);
    // Exactly one character was put back; the read above has emptied the buffer.
    EXPECT_FALSE(b.st.rt.kb.pending());
  }
}

// Keys other than the movement keys listed are recorded as Right; that includes Home and Ctrl-Home
// as well as Enter, Esc and F2.
TEST(DbBrowse, LastChrKeepsOnlyMovementKeys) {
  const struct {
    int lastkey;
    char want;
  } cases[] = {{key::Down, key::Down},         {key::Up, key::Up},
               {key::Left, key::Left},         {key::PgDn, key::PgDn},
               {key::CtrlPgUp, key::CtrlPgUp}, {key::CtrlPgDn, key::CtrlPgDn},
               {key::Enter, key::Right},       {key::Esc, key::Right},
               {key::F(2), key::Right},        {key::as_char(key::F(2)), key::Right},
               {key::Home, key::Right},        {key::CtrlHome, key::Right}};
  for (const auto& c : cases) {
    Browse b;
    b.call(0, c.lastkey);
    EXPECT_EQ(b.p.g.LASTCHR, c.want) << c.lastkey;
  }
}

TEST(DbBrowse, QuitClosesTheTableAndSkipsTheIdleWait) {
  Browse b;
  b.st.rt.screen.set_pos(5, 1);
  // No key is scripted, since a quit must return without going through the idle wait.
  EXPECT_EQ(b.call(4, key::Esc, 1, 0), 0);
  EXPECT_FALSE(b.st.rt.kb.pending());
  EXPECT_FALSE(b.st.rt.db.used());
  // The grid colour is set on the way out.
  EXPECT_EQ(b.st.rt.screen.attr(runtime::kStandard), fake::attr_of("BG+/B"));
  EXPECT_EQ(b.st.rt.screen.attr(runtime::kEnhanced), fake::attr_of("N/BG"));
}

TEST(DbBrowse, TogInsFlipsTheModeAndKeepsTheCursor) {
  Browse b;
  b.st.rt.screen.set_pos(7, 20);
  EXPECT_TRUE(b.st.rt.entry.insert);
  browse::TOG_INS(b.p.app);
  EXPECT_FALSE(b.st.rt.entry.insert);
  EXPECT_EQ(b.st.text(0, 52, 3), "Ovr");
  // Writing "Ovr" on row 0 moves the cursor, so the toggle has to put it back at 7, 20.
  EXPECT_EQ(b.st.rt.screen.row(), 7);
  EXPECT_EQ(b.st.rt.screen.col(), 20);
  // Ins in the grid does the same.
  EXPECT_EQ(b.call(4, key::Ins), 1);
  EXPECT_TRUE(b.st.rt.entry.insert);
  EXPECT_EQ(b.st.text(0, 52, 3), "Ins");
}

}  // namespace
