#include <gtest/gtest.h>

#include "maint/maint.h"
#include "maint_fixture.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/hostile.h"
#include "support/screen_text.h"
#include "support/station.h"
#include "support/table_test_util.h"
#include "ui/ui.h"

namespace {

using maint_test::MaintDir;
using support::cells;
namespace fs = std::filesystem;
namespace key = runtime::key;

// Holds a file open for exclusive use, as another station's program would.
struct OtherStation {
  explicit OtherStation(const std::string& dir) : env(runtime::make_posix_env(dir)) {}
  // The open file is kept in the member because the exclusive hold lasts only as long as the
  // handle. False means the open was refused; tests assert on the result, as without the hold
  // their locked cases would prove nothing.
  bool hold(const std::string& name) {
    auto f = env->open(name, runtime::Access::ReadWrite, runtime::Share::DenyAll);
    if (!f.is_ok()) return false;
    file = std::move(f.value());
    return true;
  }
  // Declared before the file so that it is destroyed after it: members go in reverse order, and
  // the handle is closed while the environment that opened it still exists.
  std::unique_ptr<runtime::Env> env;
  std::unique_ptr<runtime::File> file;
};

TEST(NtxKey, HeaderLayouts) {
  MaintDir t;
  struct Case {
    const char* file;
    const char* ext;
    std::string key;
    bool uniq;
  };
  std::string amounts;  // 36 of them and QTY: 255 characters
  for (int i = 0; i < 36; ++i) amounts += "AMOUNT+";
  const Case cases[] = {
      {"hdr_plain.ntx", "NTX", "LOWER(NAME)", false},
      {"hdr_uniq.ntx", "NTX", "DTOS(BORN)+NAME", true},
      {"hdr_blanks.ntx", "NTX", "   CITY", false},  // leading blanks stay
      {"hdr_255.ntx", "NTX", amounts + "QTY", false},
      {"hdr_fill256.ntx", "NTX", std::string(256, 'X') + "\x01", true},  // runs into the flag
      {"hdr_nonul.ntx", "NTX", "", true},                                // no 0 byte: empty key
      {"hdr_short.ntx", "NTX", "BORN", false},  // flag beyond the end reads blank
      {"hdr_plain.ndx", "NDX", "STR(AMOUNT,8,2)", false},
      {"hdr_uniq.ndx", "NDX", "DTOS(BORN)", true},
      {"hdr_short.ndx", "NDX", "", false},  // shorter than its key offset
      {"hdr_plain.idx", "IDX", "TRIM(NAME)", false},
      {"hdr_uniq.idx", "IDX", "NAME", true},
  };
  for (const Case& c : cases) {
    t.copy(c.file, c.file);
    // Starting from the opposite of the expected flag makes a call that never sets X_UNIQ fail in
    // every case, whichever value is expected.
    t.g.X_UNIQ = !c.uniq;
    EXPECT_EQ(maint::NTX_KEY(t.app, c.file, c.ext), c.key) << c.file;
    EXPECT_EQ(t.g.X_UNIQ, c.uniq) << c.file;
  }
}

// Trailing blanks are cut from a foreign key, while the leading blanks of hdr_blanks.ntx are kept.
// X_UNIQ is true before each call, so the flag byte 9 must actively clear it.
TEST(NtxKey, ForeignFlagsAndTrailingBlanks) {
  MaintDir t;
  // Only a flag byte of exactly 1 is unique (9: unique with a FOR condition).
  maint_test::write_file(t.path("A.NDX"), maint_test::foreign_header("NDX", "UPPER(NAME)   ", 9));
  maint_test::write_file(t.path("B.IDX"), maint_test::foreign_header("IDX", "NAME  ", 9));
  t.g.X_UNIQ = true;
  EXPECT_EQ(maint::NTX_KEY(t.app, "A.NDX", "NDX"), "UPPER(NAME)");
  EXPECT_FALSE(t.g.X_UNIQ);
  t.g.X_UNIQ = true;
  EXPECT_EQ(maint::NTX_KEY(t.app, "B.IDX", "IDX"), "NAME");
  EXPECT_FALSE(t.g.X_UNIQ);
}

TEST(NtxKey, MissingWrongExtensionAndUnreadable) {
  MaintDir t;
  t.g.X_UNIQ = true;
  // A missing file and an extension that is not an index both give an empty key before the flag is
  // touched. An empty key alone therefore doesn't say whether X_UNIQ belongs to this file.
  EXPECT_EQ(maint::NTX_KEY(t.app, "NONE.NTX", "NTX"), "");
  EXPECT_TRUE(t.g.X_UNIQ);  // not touched
  t.copy("hdr_uniq.ndx", "X.DBF");
  EXPECT_EQ(maint::NTX_KEY(t.app, "X.DBF", "DBF"), "");
  EXPECT_TRUE(t.g.X_UNIQ);

  t.copy("hdr_uniq.ntx", "LOCKED.NTX");
  OtherStation other(t.dir);
  ASSERT_TRUE(other.hold("LOCKED.NTX"));
  // A file that exists but can't be opened gives an error text in place of the key, and unlike a
  // missing file it does clear X_UNIQ. Callers have to tell this text from a real expression.
  EXPECT_EQ(maint::NTX_KEY(t.app, "LOCKED.NTX", "NTX"), "< FError #  32 >");
  EXPECT_FALSE(t.g.X_UNIQ);

  // A directory that carries an index name is no file: nothing is read.
  fs::create_directory(t.path("DIR.NTX"));
  // The locked file has just cleared the flag, so it is set again to show that the directory
  // leaves it alone.
  t.g.X_UNIQ = true;
  EXPECT_EQ(maint::NTX_KEY(t.app, "DIR.NTX", "NTX"), "");
  EXPECT_TRUE(t.g.X_UNIQ);
}

// A directory of candidates beside BIG.DBF; the lines appear in this order.
struct IndexMenu : MaintDir {
  // The file names are chosen so that alphabetical order gives the line numbers noted here; a file
  // added or renamed shifts the numbers passed to choose().
  IndexMenu() {
    copy("big.dbf", "BIG.DBF");
    maint_test::write_file(path("A.NDX"),
                           maint_test::foreign_header("NDX", "UPPER(NAME)   ", 9));  // line 1
    copy("hdr_uniq.idx", "B.IDX");         // line 2: NAME, unique
    copy("big_name.ntx", "BIG_NAME.NTX");  // line 3
    copy("hdr_plain.ntx", "DATA.BAX");     // never offered
    copy("hdr_uniq.ntx", "LOCKED.NTX");    // line 4
    // A header built by hand: 22 zero bytes, the 10 characters of the key, then 480 zero bytes,
    // 512 in all. The key starts at offset 22, ends at the first zero byte, and the zeros after it
    // leave the index not unique.
    maint_test::write_file(path("OTHER.NTX"), std::string(22, '\0') + "CUSTNO+ZIP" +
                                                  std::string(480, '\0'));  // line 5
    copy("hdr_short.ndx", "SHORT.NDX");                                     // line 6
    // The table starts under BIG_NAME.NTX, so a test that ends with no order shows that CHOOSE_NDX
    // dropped one.
    open_table("BIG.DBF", "BIG_NAME.NTX");
  }
  // Chooses line n of the menu.
  void choose(int n) {
    for (int i = 1; i < n; ++i) term.key(key::Down);
    term.key(key::Enter);
  }
};

TEST(ChooseNdx, MenuLines) {
  IndexMenu t;
  OtherStation other(t.dir);
  ASSERT_TRUE(other.hold("LOCKED.NTX"));
  t.term.check([&](const runtime::Screen& s) {
    // Six lines of 61 characters: window columns 8-70, rows 9-16.
    EXPECT_EQ(cells(s, 9, 34, 12), "Choose Index");
    // A line is the name padded to 12, a separator of 3, the key padded to 40, another separator
    // of 3 and 3 places for UNQ: 12 + 3 + 40 + 3 + 3 = 61. Files with an unreadable header or an
    // empty key are listed too and refused only when chosen. The error text shows in capitals
    // here, though NTX_KEY returns it as "FError".
    std::vector<std::string> want = {
        "A.NDX        : " + ui::PAD("UPPER(NAME)", 40) + " :    ",
        "B.IDX        : " + ui::PAD("NAME", 40) + " : UNQ",
        "BIG_NAME.NTX : " + ui::PAD("NAME", 40) + " :    ",
        "LOCKED.NTX   : " + ui::PAD("< FERROR #  32 >", 40) + " :    ",
        "OTHER.NTX    : " + ui::PAD("CUSTNO+ZIP", 40) + " :    ",
        "SHORT.NDX    : " + ui::PAD("", 40) + " :    ",
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(cells(s, 10 + i, 9, 61), want[static_cast<size_t>(i)]);
  });
  t.term.key(key::Esc);
  maint::CHOOSE_NDX(t.app, t.call);
}

TEST(ChooseNdx, CancelDropsTheIndex) {
  IndexMenu t;
  ASSERT_NE(t.rt.db.order(), nullptr);
  t.term.key(key::Esc);
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_EQ(t.g.NTX_FILE, "");
  EXPECT_EQ(t.rt.db.order(), nullptr);
  // Leaving the menu with Esc still reports 2 and queues key 31, just as a choice does. Only a
  // menu that was never shown gives 1 and an empty queue, as the last test expects.
  EXPECT_EQ(t.call.RET_VAL, 2);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
}

TEST(ChooseNdx, RefusedChoicesLeaveNoIndex) {
  // Unreadable file; empty key; key of another table.
  struct Case {
    int line;
    bool message;
  };
  for (Case c : {Case{4, false}, Case{6, true}, Case{5, true}}) {
    IndexMenu t;
    OtherStation other(t.dir);
    ASSERT_TRUE(other.hold("LOCKED.NTX"));
    t.choose(c.line);
    // Set inside the check, which runs only when the script reaches it during CHOOSE_NDX, so it
    // proves that the box was really looked at.
    bool shown = false;
    if (c.message) {
      t.term.check([&](const runtime::Screen& s) {
        shown = true;
        // The message boxes are centred, so the column follows from the width: 27 cells start at
        // column 26, 25 at 27 and 23 at 28, each with its middle at column 39. A changed text
        // needs both numbers changed.
        EXPECT_EQ(cells(s, 11, 26, 27), "┌Can't maintain this index╥");
      });
      t.term.key(key::Enter);
    }
    maint::CHOOSE_NDX(t.app, t.call);
    EXPECT_EQ(shown, c.message) << c.line;
    EXPECT_TRUE(t.term.script_done()) << c.line;
    EXPECT_EQ(t.g.NTX_FILE, "") << c.line;
    EXPECT_EQ(t.rt.db.order(), nullptr) << c.line;
    EXPECT_EQ(t.call.RET_VAL, 2);
    EXPECT_EQ(t.queued(), std::vector<int>{31});
  }
}

TEST(ChooseNdx, NtxOpensAndGoesToTheFirstRecord) {
  IndexMenu t;
  t.g.NTX_FILE = "";
  t.rt.db.close_order();
  // Order, unique setting and record all start different from what the choice must leave:
  // BIG_NAME.NTX is not unique, so both flags have to become false, and the pointer has to leave
  // record 150 for the index's first entry.
  t.rt.set.unique = true;
  ASSERT_TRUE(t.rt.db.go_to(150).is_ok());
  t.choose(3);
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_EQ(t.g.NTX_FILE, "BIG_NAME.NTX");
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.rt.db.indexkey(), "NAME");
  EXPECT_FALSE(t.g.X_UNIQ);
  EXPECT_FALSE(t.rt.set.unique);
  auto first = t.rt.db.order()->first();
  ASSERT_TRUE(first.is_ok());
  EXPECT_EQ(t.rt.db.recno(), *first);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
}

TEST(ChooseNdx, ConvertsDbaseIndexWithItsKeyNotUnique) {
  IndexMenu t;
  std::string ndx = maint_test::read_file(t.path("A.NDX"));
  // An older A.NTX of another key is replaced.
  t.copy("hdr_uniq.ntx", "A.NTX");
  t.term.key(key::Enter);  // A.NDX is still line 1
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 11, 28, 23), "┌DBASE Index. Convert?╥");
  });
  t.term.key('y');
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_EQ(t.g.NTX_FILE, "A.NTX");
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.rt.db.indexkey(), "UPPER(NAME)");
  EXPECT_FALSE(t.g.X_UNIQ);
  auto info = runtime::ntx_read_info(t.env, "A.NTX");
  ASSERT_TRUE(info.is_ok());
  EXPECT_EQ(info->key_expr, "UPPER(NAME)");
  EXPECT_FALSE(info->unique);
  auto entries = runtime::ntx_read_entries(t.env, "A.NTX");
  ASSERT_TRUE(entries.is_ok());
  // One entry for each of the table's 300 records, duplicates included, because flag byte 9
  // converts as not unique. The unique conversion in the next test keeps 299.
  EXPECT_EQ(entries->size(), 300u);
  EXPECT_EQ(maint_test::read_file(t.path("A.NDX")), ndx);  // the foreign file stays
  std::string out;
  EXPECT_EQ(
      maint_test::run(
          maint_test::ntx_peer() + "--check " + t.path("BIG.DBF") + " " + t.path("A.NTX"), &out),
      0)
      << out;
  EXPECT_EQ(t.call.RET_VAL, 2);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
}

TEST(ChooseNdx, ConvertsFoxbaseUniqueIndex) {
  IndexMenu t;
  t.choose(2);
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 11, 27, 25), "┌Foxbase Index. Convert?╥");
  });
  t.term.key('y');
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_EQ(t.g.NTX_FILE, "B.NTX");
  EXPECT_TRUE(t.g.X_UNIQ);
  // The unique setting stays on after the build, where choosing a plain index turns it off; the
  // setting follows the last index chosen.
  EXPECT_TRUE(t.rt.set.unique);
  auto info = runtime::ntx_read_info(t.env, "B.NTX");
  ASSERT_TRUE(info.is_ok());
  EXPECT_TRUE(info->unique);
  EXPECT_EQ(info->key_expr, "NAME");
  auto entries = runtime::ntx_read_entries(t.env, "B.NTX");
  ASSERT_TRUE(entries.is_ok());
  EXPECT_EQ(entries->size(), 299u);  // one duplicate name kept once
  std::string out;
  EXPECT_EQ(
      maint_test::run(maint_test::ntx_peer() + t.path("BIG.DBF") + " " + t.path("B.NTX"), &out), 0)
      << out;
}

TEST(ChooseNdx, DeclinedConversionLeavesNoIndexAndGoesToTheTop) {
  IndexMenu t;
  t.term.keys({key::Enter, 'n'});
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_EQ(t.g.NTX_FILE, "");
  // The earlier order is gone as well: CHOOSE_NDX doesn't go back to BIG_NAME.NTX when the
  // conversion is declined.
  EXPECT_EQ(t.rt.db.order(), nullptr);
  EXPECT_FALSE(t.env.exists("A.NTX"));
  EXPECT_EQ(t.call.RET_VAL, 2);
  EXPECT_EQ(t.queued(), std::vector<int>{31});
}

TEST(ChooseNdx, DamagedIndexIsARunTimeErrorAndLeftAlone) {
  MaintDir t;
  t.copy("big.dbf", "BIG.DBF");
  t.open_table("BIG.DBF");
  // A real header over pages cut off: the key is fine, the tree is gone.
  std::string bytes = maint_test::read_file(maint_test::fixture("big_name.ntx")).substr(0, 1024);
  maint_test::write_file(t.path("CUT.NTX"), bytes);
  t.term.key(key::Enter);
  std::string message;
  try {
    maint::CHOOSE_NDX(t.app, t.call);
    // Reached only if CHOOSE_NDX returns; the run-time error is expected to arrive as a ProgramEnd
    // exception, which skips this line.
    ADD_FAILURE() << "the program went on";
  } catch (const runtime::ProgramEnd& end) {
    message = end.message;
    EXPECT_EQ(end.exit_status, 1);
  }
  EXPECT_NE(message.find("CUT.NTX"), std::string::npos) << message;
  EXPECT_EQ(maint_test::read_file(t.path("CUT.NTX")), bytes);
}

// Foreign headers whose key attacks the evaluator: one that does far more
// work than a key may is refused as any key that cannot be evaluated; one
// that evaluates itself again is bounded and converts as a key like others;
// one that is too costly only on a later record ends the conversion as a
// run-time error and writes nothing.
TEST(ChooseNdx, KeysThatAttackTheEvaluator) {
  MaintDir t;
  maint_test::write_file(t.path("T.DBF"), fake::TableBuilder()
                                              .field("NAME", 'C', 8)
                                              .field("N", 'N', 7)
                                              .row({"ANN", "1"})
                                              .row({"BOB", "500000"})
                                              .dbf());
  maint_test::write_file(t.path("COSTLY.NDX"),
                         maint_test::foreign_header("NDX", hostile::costly_key(), 0));  // line 1
  maint_test::write_file(t.path("SELF.IDX"),
                         maint_test::foreign_header("IDX", hostile::quine_key(), 0));  // line 2
  // REPLICATE repeats the 8-character NAME N times: 8 characters for ANN, but 8 x 500000 =
  // 4,000,000 for BOB. The key thus passes when tried on the first record and fails only while the
  // index is being built.
  maint_test::write_file(
      t.path("XDATA.NDX"),
      maint_test::foreign_header("NDX", "LEN(UPPER(UPPER(REPLICATE(NAME, N))))", 0));
  // All three choices below run on this one table and terminal, so each starts from what the one
  // before left behind, including the new SELF.NTX in the directory.
  t.open_table("T.DBF");

  t.term.key(key::Enter);
  bool refused = false;
  t.term.check([&](const runtime::Screen& s) {
    refused = true;
    EXPECT_EQ(cells(s, 11, 26, 27), "┌Can't maintain this index╥");
  });
  t.term.key(key::Enter);
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_EQ(t.g.NTX_FILE, "");
  EXPECT_FALSE(t.env.exists("COSTLY.NTX"));

  t.term.keys({key::Down, key::Enter, 'y'});
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_EQ(t.g.NTX_FILE, "SELF.NTX");
  ASSERT_NE(t.rt.db.order(), nullptr);
  auto entries = runtime::ntx_read_entries(t.env, "SELF.NTX");
  ASSERT_TRUE(entries.is_ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].key, "C");

  // The lines are now COSTLY.NDX, SELF.IDX, SELF.NTX and XDATA.NDX, so the last one is three Downs
  // away instead of two.
  t.term.keys({key::Down, key::Down, key::Down, key::Enter, 'y'});  // after SELF.NTX
  std::string message;
  try {
    maint::CHOOSE_NDX(t.app, t.call);
    ADD_FAILURE() << "the program went on";
  } catch (const runtime::ProgramEnd& end) {
    message = end.message;
    EXPECT_EQ(end.exit_status, 1);
  }
  EXPECT_NE(message.find("XDATA.NTX"), std::string::npos) << message;
  EXPECT_FALSE(t.env.exists("XDATA.NTX"));
}

// No keys are queued, since no menu should open. The second round adds a lone DATA.BAX, which must
// count as nothing to offer. The order survives the removal of its file because an unlinked file
// stays usable through a handle that is still open.
TEST(ChooseNdx, NothingToOfferChangesNothing) {
  for (bool bax : {false, true}) {
    MaintDir t;
    t.copy("big.dbf", "BIG.DBF");
    t.copy("big_name.ntx", "BIG.NTX");
    t.open_table("BIG.DBF", "BIG.NTX");
    if (bax) t.copy("hdr_plain.ntx", "DATA.BAX");
    fs::remove(t.path("BIG.NTX"));  // still open; the directory offers nothing
    maint::CHOOSE_NDX(t.app, t.call);
    EXPECT_EQ(t.g.NTX_FILE, "BIG.NTX");
    EXPECT_NE(t.rt.db.order(), nullptr);
    EXPECT_EQ(t.call.RET_VAL, 1);
    EXPECT_TRUE(t.queued().empty());
  }
}

// NAME C(10) names of `n` records, none like BIG's.
std::string other_names(int n) {
  std::vector<std::vector<std::string>> rows;
  for (int r = 1; r <= n; ++r) rows.push_back({"K" + std::to_string(100000 + r)});
  return tabletest::make_dbf({{"NAME", 'C', 10, 0}}, rows);
}

// An index whose key evaluates on the table and whose keys are as wide,
// but that describes another table, or this one before a pack, cannot be
// maintained: the choice leaves no index, and the file is not written.
TEST(ChooseNdx, AnIndexThatDoesNotFitThisTableCannotBeMaintained) {
  struct Case {
    const char* what;
    std::function<void(MaintDir&)> make;  // T.DBF and I.NTX
  };
  const Case cases[] = {
      {"another table's",
       [](MaintDir& t) {
         maint_test::write_file(t.path("T.DBF"), other_names(300));
         t.copy("big_name.ntx", "I.NTX");
       }},
      {"this table's before a pack",
       [](MaintDir& t) {
         t.copy("big.dbf", "T.DBF");
         t.copy("big_name.ntx", "I.NTX");
         runtime::WorkArea db(t.env);
         ASSERT_TRUE(db.use("T.DBF", true).is_ok());
         ASSERT_TRUE(db.go_to(3).is_ok() && db.del().is_ok() && db.pack().is_ok());
       }},
      {"an empty table's",
       [](MaintDir& t) {
         maint_test::write_file(t.path("T.DBF"), other_names(0));
         runtime::WorkArea db(t.env);
         ASSERT_TRUE(db.use("T.DBF", true).is_ok());
         ASSERT_TRUE(runtime::ntx_index_on(db, "NAME", "I.NTX", false, t.rt.eval_ctx()).is_ok());
         db.close();
         t.copy("big.dbf", "T.DBF");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaintDir t;
    c.make(t);
    const std::string before = maint_test::read_file(t.path("I.NTX"));
    t.open_table("T.DBF");
    t.term.key(key::Enter);  // I.NTX, the only line
    bool shown = false;
    t.term.check([&](const runtime::Screen& sc) {
      shown = true;
      EXPECT_EQ(cells(sc, 11, 26, 27), "┌Can't maintain this index╥");
    });
    t.term.key(key::Enter);
    maint::CHOOSE_NDX(t.app, t.call);
    EXPECT_TRUE(shown);
    EXPECT_EQ(t.g.NTX_FILE, "");
    EXPECT_EQ(t.rt.db.order(), nullptr);
    EXPECT_EQ(t.call.RET_VAL, 2);
    t.rt.db.close();
    EXPECT_EQ(maint_test::read_file(t.path("I.NTX")), before);
  }
}

// Converting over an NTX that another station has open would leave that
// station on the old file: the conversion asks to retry, and given up it
// leaves no index and the file as it was.
TEST(ChooseNdx, AConversionOverAnIndexInUseAsksToRetry) {
  MaintDir t;
  t.copy("big.dbf", "BIG.DBF");
  maint_test::write_file(t.path("A.NDX"), maint_test::foreign_header("NDX", "NAME", 0));
  t.copy("big_name.ntx", "A.NTX");
  const std::string before = maint_test::read_file(t.path("A.NTX"));
  auto env = runtime::make_posix_env(t.dir);
  runtime::WorkArea other(*env);
  runtime::EvalContext ctx;
  ctx.db = &other;
  ASSERT_TRUE(other.use("BIG.DBF", false).is_ok());
  ASSERT_TRUE(runtime::ntx_set_index(other, "A.NTX", ctx).is_ok());
  t.open_table("BIG.DBF");
  int asked = 0;
  auto retry = [&](const runtime::Screen& sc) {
    ++asked;
    EXPECT_EQ(cells(sc, 11, 29, 21), "┌File in use. Retry?╥");
  };
  t.term.keys({key::Enter, 'y'});  // A.NDX, convert
  t.term.check(retry);
  t.term.key('y');
  t.term.check(retry);
  t.term.key('n');
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_TRUE(t.term.script_done());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(t.g.NTX_FILE, "");
  EXPECT_EQ(t.rt.db.order(), nullptr);
  EXPECT_EQ(maint_test::read_file(t.path("A.NTX")), before);
  // Once the other station has let it go, the conversion replaces it.
  other.close();
  t.term.keys({key::Enter, 'y'});
  maint::CHOOSE_NDX(t.app, t.call);
  EXPECT_EQ(t.g.NTX_FILE, "A.NTX");
  ASSERT_NE(t.rt.db.order(), nullptr);
  EXPECT_EQ(t.rt.db.indexkey(), "NAME");
}

}  // namespace
