// The whole program, headless: the main screen, the title, the ways out
// (banner, "Not a .DBF file format", run-time errors), the empty table in
// append mode, the Alt key bar and the blanker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "e2e/e2e_util.h"
#include "native/native.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "runtime/term/screen.h"
#include "support/hostile.h"
#include "support/ntx_test_util.h"
#include "support/station.h"

namespace {

using fake::Station;
namespace key = runtime::key;

fake::TableBuilder people() {
  return fake::TableBuilder()
      .field("NAME", 'C', 12)
      .field("AGE", 'N', 3)
      .row({"ANN", "31"})
      .row({"BOB", "42"})
      .row({"CAT", "7"});
}

std::string table_path(Station& st, const std::string& file) {
  return "C:\\" + st.env.current_dir() + "\\" + file;
}

// The user's screen as it was before the start: blank cells in 07 except
// what the test put there.
void expect_users_screen(const Station& st, int from_row) {
  for (int r = from_row; r < runtime::kRows; ++r)
    for (int c = 0; c < runtime::kCols; ++c) {
      ASSERT_EQ(st.ch(r, c), ' ') << r << "," << c;
      ASSERT_EQ(st.attr(r, c), 0x07) << r << "," << c;
    }
}

TEST(Korv, MainScreen) {
  Station st;
  st.put("PEOPLE", people());
  const std::string path = table_path(st, "PEOPLE.DBF");
  st.idle(1)
      .check([&](const runtime::Screen& s) {
        // Status line and key bar.
        EXPECT_EQ(fake::cells(s, 0, 0, 4), "Rec:");
        EXPECT_EQ(fake::cells(s, 0, 17, 10), "KORV 3.12N");
        EXPECT_EQ(s.at(0, 0).attr, fake::attr_of("N/BG"));
        EXPECT_EQ(fake::cells(s, 24, 0, 7), "1Help  ");
        EXPECT_EQ(fake::cells(s, 24, 71, 9), " 10Quit  ");
        EXPECT_EQ(s.at(24, 0).attr, fake::attr_of("W/N"));
        // The main frame's shadow greys the bar from column 1 and column 79.
        EXPECT_EQ(s.at(24, 1).attr, 0x07);
        EXPECT_EQ(s.at(24, 79).attr, 0x07);
        // The main frame in the scheme's frame colour.
        EXPECT_EQ(fake::cells(s, 2, 0, 1), "┌");
        EXPECT_EQ(fake::cells(s, 23, 0, 1), "╘");
        EXPECT_EQ(fake::cells(s, 23, 79, 1), "╝");
        EXPECT_EQ(s.at(23, 0).attr, fake::attr_of("BG+/B"));
        // The title: the path centred in a 60-column field from column 10
        // (paths of 58 characters or less), in N/BG.
        ASSERT_LE(path.size(), 58u);
        const int pad = (60 - static_cast<int>(path.size())) / 2;
        const int len = 2 * pad + static_cast<int>(path.size());
        const int col = (81 - len) / 2;
        EXPECT_EQ(fake::cells(s, 2, col + pad, static_cast<int>(path.size())), path);
        EXPECT_EQ(fake::cells(s, 2, col, pad), std::string(pad, ' '));
        EXPECT_EQ(s.at(2, col).attr, fake::attr_of("N/BG"));
        EXPECT_EQ(s.at(2, col + len - 1).attr, fake::attr_of("N/BG"));
        EXPECT_EQ(fake::cells(s, 2, col - 1, 1), "─");
        EXPECT_EQ(fake::cells(s, 2, col + len, 1), "─");
        // The grid: headings and the first record.
        EXPECT_TRUE(fake::row_has(s, 3, "NAME"));
        EXPECT_TRUE(fake::row_has(s, 3, "AGE"));
        EXPECT_TRUE(fake::screen_has(s, "ANN"));
        EXPECT_TRUE(fake::screen_has(s, "CAT"));
        // The scroll bar: arrows at rows 3 and 22, the thumb on track cell 1.
        EXPECT_EQ(s.at(3, 79).ch, 24);
        EXPECT_EQ(s.at(22, 79).ch, 25);
        EXPECT_EQ(s.at(4, 79).ch, 219);
        EXPECT_EQ(s.at(4, 79).attr, fake::attr_of("GR+/N"));
        EXPECT_EQ(s.at(5, 79).ch, 176);
        // Record 1 of 3 on the status line.
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    3");
      })
      .key(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

// The whole main screen, the path of the temporary directory replaced by
// dots of the same length.
TEST(Korv, MainScreenReference) {
  Station st;
  st.put("PEOPLE", people());
  const std::string path = table_path(st, "PEOPLE.DBF");
  std::string text;
  st.at_idle([&](const runtime::Screen& s) { text = s.text(); }).press(key::Esc);
  ASSERT_EQ(st.run({"people"}), 0);
  const size_t at = text.find(path);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, path.size(), std::string(path.size(), '.'));
  const int pad = (60 - static_cast<int>(path.size())) / 2;
  const std::string blanks(pad, ' ');
  const std::string title = blanks + std::string(path.size(), '.') + blanks;
  std::string rule;
  for (int i = 0; i < (81 - static_cast<int>(title.size())) / 2 - 1; ++i) rule += "─";
  std::string rule2;
  for (int i = (81 - static_cast<int>(title.size())) / 2 + static_cast<int>(title.size()); i < 79;
       ++i)
    rule2 += "─";
  std::vector<std::string> want = {
      "Rec:    1/    3  KORV 3.12N [          ]           <Ins>  400K  31.12.91 12:00pm",
      "",
      "┌" + rule + title + rule2 + "╥",
      "│NAME          AGE                                                             ↑",
      "│═════════════════                                                             █",
      "│ANN         │  31                                                             ░",
      "│BOB         │  42                                                             ░",
      "│CAT         │   7                                                             ░",
  };
  for (int r = 8; r < 22; ++r)
    want.push_back(
        "│            │                                                                 ░");
  want.push_back(
      "│            │                                                                 ↓");
  want.push_back(
      "╘══════════════════════════════════════════════════════════════════════════════╝");
  want.push_back(
      "1Help   2Struct 3       4Form   5Go to  6       7Search 8Delete 9       10Quit  ");
  std::string joined;
  for (size_t i = 0; i < want.size(); ++i) {
    std::string line = want[i];
    // Rows are 80 cells; pad the short ones.
    size_t cells = 0;
    for (unsigned char c : line) cells += (c & 0xC0) != 0x80;
    line += std::string(80 - cells, ' ');
    joined += line + (i + 1 < want.size() ? "\n" : "");
  }
  EXPECT_EQ(text, joined);
}

// Status line columns and colours.
TEST(Korv, StatusLineColumns) {
  Station st;
  st.put("PEOPLE", people());
  st.at_idle([](const runtime::Screen& s) {
      const uint8_t plain = fake::attr_of("N/BG"), value = fake::attr_of("GR+/N");
      for (int c : {0,  3,  15, 16, 17, 26, 27, 28, 29, 38, 39, 40, 41,
                    50, 51, 55, 56, 57, 62, 63, 64, 71, 72, 73, 79})
        EXPECT_EQ(s.at(0, c).attr, plain) << c;
      for (int c : {4, 9, 14, 52, 54, 58, 61}) EXPECT_EQ(s.at(0, c).attr, value) << c;
      EXPECT_EQ(fake::cells(s, 0, 28, 12), "[          ]");
      EXPECT_EQ(fake::cells(s, 0, 51, 5), "<Ins>");
    }).press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
}

// The thumb follows the record number: 100 records on 18 track cells.
TEST(Korv, ScrollBarPositions) {
  fake::TableBuilder t = fake::TableBuilder().field("N", 'N', 3);
  for (int i = 1; i <= 100; ++i) t.row({std::to_string(i)});
  Station st;
  st.put("HUNDRED", t);
  auto thumb_at = [](int cell) {
    return [cell](const runtime::Screen& s) {
      for (int r = 4; r <= 21; ++r) {
        const bool here = r == 3 + cell;
        EXPECT_EQ(s.at(r, 79).ch, here ? 219 : 176) << "row " << r;
        // The bar is drawn after the main frame, when SYSWBDCOL is N/W already.
        EXPECT_EQ(s.at(r, 79).attr, here ? fake::attr_of("GR+/N") : fake::attr_of("N/W"))
            << "row " << r;
      }
    };
  };
  st.at_idle(thumb_at(1)).press({key::Down, key::Down}).at_idle(thumb_at(1));  // record 3: 0.54
  for (int i = 3; i < 50; ++i) st.press(key::Down);
  st.at_idle(thumb_at(9));  // record 50
  for (int i = 50; i < 97; ++i) st.press(key::Down);
  st.at_idle(thumb_at(17));  // record 97: 17.46
  st.press(key::CtrlPgDn).at_idle(thumb_at(18));
  st.press(key::Down).at_idle(thumb_at(18));  // the blank row of append mode
  // An upward move on the blank row only leaves append mode.
  st.press(key::CtrlPgUp).at_idle(thumb_at(18));
  st.press(key::CtrlPgUp).at_idle(thumb_at(1));
  st.press(key::Esc);
  EXPECT_EQ(st.run({"hundred"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

// The title colour looks at the adapter only: /M on a colour screen keeps
// N/BG; a screen without colours gets W+/N. The frame follows the scheme.
TEST(Korv, TitleColourLooksAtTheAdapter) {
  const struct {
    bool colour;
    std::vector<std::string> args;
    const char* title;
    const char* frame;
  } cases[] = {{true, {"people"}, "N/BG", "BG+/B"},
               {true, {"/m", "people"}, "N/BG", "W/N"},
               {false, {"people"}, "W+/N", "W/N"}};
  for (const auto& c : cases) {
    Station st;
    st.put("PEOPLE", people());
    st.term.set_color(c.colour);
    const std::string path = table_path(st, "PEOPLE.DBF");
    const int n = static_cast<int>(path.size());
    const int col = (81 - (2 * ((60 - n) / 2) + n)) / 2;  // 10 or 11
    st.at_idle([&](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 2, path));
        EXPECT_EQ(s.at(2, col).attr, fake::attr_of(c.title));
        EXPECT_EQ(s.at(2, col - 1).attr, fake::attr_of(c.frame));
        EXPECT_EQ(s.at(23, 0).attr, fake::attr_of(c.frame));
      }).press(key::Esc);
    EXPECT_EQ(st.run(c.args), 0);
  }
}

// A long path moves the title left; one longer than the frame keeps the
// frame's corners and its end, the table's name.
TEST(Korv, LongPathsMoveTheTitleLeft) {
  Station root;
  // A directory deep enough for a path of 70 characters and one of 90.
  for (int want : {70, 90}) {
    std::string rel;
    std::string probe;
    do {
      rel += (rel.empty() ? "" : "/") + std::string("D") + std::to_string(rel.size());
      probe = "C:\\" + root.env.current_dir() + "\\" + rel + "\\T.DBF";
    } while (static_cast<int>(probe.size()) < want);
    std::filesystem::create_directories(root.path(rel));
    Station st(root.path(rel));
    st.put("T", people());
    const std::string path = table_path(st, "T.DBF");
    const std::string title = path.size() <= 78 ? path : "..." + path.substr(path.size() - 75);
    const int col = (81 - static_cast<int>(title.size())) / 2;
    st.idle(1)
        .check([&](const runtime::Screen& s) {
          EXPECT_EQ(fake::cells(s, 2, col, static_cast<int>(title.size())), title);
          EXPECT_EQ(s.at(2, col).attr, fake::attr_of("N/BG"));
          EXPECT_EQ(fake::cells(s, 2, 0, 1), "┌");
          EXPECT_EQ(fake::cells(s, 2, 79, 1), "╥");
        })
        .key(key::Esc);
    EXPECT_EQ(st.run({"t"}), 0);
  }
}

TEST(Korv, QuitKeysGiveTheUsersScreenBackWithTheBanner) {
  // Esc, F10, Alt-F10 pressed while idle (read back from the buffer as 217).
  for (int quit : {key::Esc, key::F(10), key::AltF(10)}) {
    Station st;
    st.put("PEOPLE", people());
    // Something on the user's screen and a cursor away from the corner.
    st.rt.screen.say(0, 0, "$ korv people");
    st.rt.screen.set_pos(0, 13);
    st.press(quit);
    EXPECT_EQ(st.run({"people"}), 0) << quit;
    EXPECT_EQ(st.term.enter_count(), 1);
    EXPECT_EQ(st.term.leave_count(), 1);
    EXPECT_FALSE(st.term.is_entered());
    EXPECT_EQ(st.rt.screen.attr(), 0x07);  // the user's colour
    // The banner from the cursor, without a line break before or after.
    const std::string banner = st.console();
    EXPECT_EQ(banner.rfind("KORV 3.12N", 0), 0u) << banner;
    EXPECT_EQ(banner.find('\n'), std::string::npos);
    EXPECT_EQ(fake::cells(st.screen(), 0, 0, 13), "$ korv people");
    EXPECT_EQ(fake::cells(st.screen(), 0, 13, 10), "KORV 3.12N");
    // The rest of the user's screen came back untouched, in 07.
    for (int c = 13 + static_cast<int>(banner.size()); c < 80; ++c) EXPECT_EQ(st.ch(0, c), ' ');
    expect_users_screen(st, 2);
    // Tables closed: another station can have the table exclusively now.
    Station other(st.dir());
    EXPECT_TRUE(other.hold_table("PEOPLE.DBF", true).is_ok());
  }
}

TEST(Korv, AltF10TypedAheadIsIgnored) {
  Station st;
  st.put("PEOPLE", people());
  // Read by the grid engine itself (no idle wait in between): -39, ignored.
  st.key(key::AltF(10))
      .at_idle([](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 3, "NAME")); })
      .key(key::F(10));  // F10 quits in both forms
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

// Function keys work in both forms: typed ahead (read by the engine, F2 as
// -1) and pressed while idle (put back by the idle wait, F2 as 255).
TEST(Korv, FunctionKeysInBothForms) {
  const struct {
    int code;
    const char* shows;
  } cases[] = {{key::F(2), "DBF Structure:"}, {key::AltF(1), "DBF File Info"}};
  for (const auto& c : cases) {
    for (bool typed_ahead : {true, false}) {
      Station st;
      st.put("PEOPLE", people());
      if (typed_ahead)
        st.key(c.code);
      else
        st.press(c.code);
      st.check([&](const runtime::Screen& s) {
          EXPECT_TRUE(fake::screen_has(s, c.shows)) << typed_ahead;
        })
          .key(key::Esc)
          .at_idle([&](const runtime::Screen& s) { EXPECT_FALSE(fake::screen_has(s, c.shows)); })
          .press(key::Esc);
      EXPECT_EQ(st.run({"people"}), 0);
      EXPECT_TRUE(st.term.script_done());
    }
  }
}

TEST(Korv, HelpScreenAndBack) {
  Station st;
  st.put("PEOPLE", people());
  st.press(key::F1)
      .check(
          [](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "Keyboard reference")); })
      .key('x')
      .at_idle([](const runtime::Screen& s) {
        EXPECT_FALSE(fake::screen_has(s, "Keyboard reference"));
        EXPECT_TRUE(fake::row_has(s, 3, "NAME"));
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

TEST(Korv, EmptyTableStartsInAppendMode) {
  Station st;
  st.put("EMPTY", fake::TableBuilder().field("NAME", 'C', 10));
  st.idle(1)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    0");
      })
      .key(key::Esc);
  EXPECT_EQ(st.run({"empty"}), 0);
}

TEST(Korv, NotATableEndsWithoutBanner) {
  const struct { const char* fixture; } cases[] = {{"text.dbf"}, {"zero.dbf"}, {"sig30.dbf"}};
  for (const auto& c : cases) {
    Station st;
    st.copy_fixture(c.fixture, "T.DBF");
    st.check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 11, "Not a .DBF file format 'T.DBF'")) << s.text();
        EXPECT_TRUE(fake::row_has(s, 12, " Ok "));
        // The error box in W+/R.
        const int col = static_cast<int>(s.row_text(11).find("Not a"));
        EXPECT_EQ(s.at(11, col).attr, fake::attr_of("W+/R"));
      }).key(key::Enter);
    EXPECT_EQ(st.run({"t"}), 1) << c.fixture;
    EXPECT_EQ(st.console(), "");
    EXPECT_FALSE(st.term.is_entered());
    expect_users_screen(st, 0);
  }
}

TEST(Korv, RunTimeErrorsCloseAndSayWhatFailed) {
  const struct {
    std::vector<std::string> args;
    const char* table;  // fixture table copied as T
    const char* names;  // the file the message must name
  } cases[] = {
      {{"t", "nosuch"}, "alltypes", "NOSUCH.NTX"},  // an index that cannot be opened
      {{"t", "bad"}, "alltypes", "BAD.NTX"},        // a damaged index
      {{"t"}, "trunc_header", "T.DBF"},             // a damaged table
  };
  for (const auto& c : cases) {
    Station st;
    st.copy_table(c.table, "T");
    if (c.args.size() > 1 && c.args[1] == "bad") st.put("BAD.NTX", std::string(100, 'x'));
    const int status = st.run(c.args);
    EXPECT_NE(status, 0) << c.names;
    EXPECT_FALSE(st.exhausted());
    EXPECT_FALSE(st.term.is_entered());
    const std::string out = st.console();
    EXPECT_NE(out.find(c.names), std::string::npos) << out;
    EXPECT_EQ(out.find("KORV 3.12N"), std::string::npos) << out;  // no banner
    EXPECT_EQ(out.find('\n'), std::string::npos) << out;          // one line
    // The user's screen is back (the message aside, which may wrap).
    expect_users_screen(st, 2);
    Station other(st.dir());
    EXPECT_TRUE(other.hold_table("T.DBF", true).is_ok() || std::string(c.table) == "trunc_header");
  }
}

// An open of a FIFO waits for a writer for ever: what is no regular file is
// refused, a table as no table, a memo or an index as a run-time error.
TEST(Korv, FifoNamedLikeATableIsNotATable) {
  Station st;
  ASSERT_EQ(::mkfifo(st.path("T.DBF").c_str(), 0644), 0);
  st.check([](const runtime::Screen& s) {
      EXPECT_TRUE(fake::row_has(s, 11, "Not a .DBF file format 'T.DBF'")) << s.text();
    }).key(key::Enter);
  EXPECT_EQ(st.run({"t"}), 1);
  EXPECT_FALSE(st.term.is_entered());
  expect_users_screen(st, 0);
}

TEST(Korv, FifoMemoOrIndexIsARunTimeError) {
  for (const char* fifo : {"T.DBT", "IX.NTX"}) {
    Station st;
    st.put("T",
           fake::TableBuilder().field("NAME", 'C', 8).field("NOTES", 'M', 10).row({"ANN", "x"}));
    std::filesystem::remove(st.path(fifo));
    ASSERT_EQ(::mkfifo(st.path(fifo).c_str(), 0644), 0);
    EXPECT_EQ(st.run({"t", "ix"}), 1) << fifo;
    EXPECT_FALSE(st.exhausted());
    EXPECT_FALSE(st.term.is_entered());
    EXPECT_NE(st.console().find(fifo), std::string::npos) << st.console();
  }
}

// Index headers whose key attacks the evaluator: one that evaluates itself
// again and again is bounded (and is a key like any other), one that does
// far more work than a key may is a run-time error naming the index.
TEST(Korv, IndexKeysThatAttackTheEvaluator) {
  Station st;
  st.put("T", people());
  {
    auto env = runtime::make_posix_env(st.dir());
    runtime::WorkArea db(*env);
    ASSERT_TRUE(db.use("T.DBF", false).is_ok());
    const runtime::EvalContext ctx;
    ASSERT_TRUE(runtime::ntx_index_on(db, "NAME", "IX.NTX", false, ctx).is_ok());
    ASSERT_TRUE(runtime::ntx_index_on(db, hostile::quine_key(), "SELF.NTX", false, ctx).is_ok());
  }
  st.put("COSTLY.NTX", hostile::with_ntx_key(st.get("IX.NTX"), hostile::costly_key()));
  st.key(key::Esc);
  EXPECT_EQ(st.run({"t", "self"}), 0);
  EXPECT_NE(st.console().find("KORV 3.12N"), std::string::npos) << st.console();

  Station again(st.dir());
  EXPECT_EQ(again.run({"t", "costly"}), 1);
  EXPECT_FALSE(again.exhausted());
  EXPECT_FALSE(again.term.is_entered());
  EXPECT_NE(again.console().find("COSTLY.NTX"), std::string::npos) << again.console();
  EXPECT_EQ(again.console().find('\n'), std::string::npos) << again.console();
}

TEST(Korv, MissingMemoFileIsARunTimeError) {
  Station st;
  st.copy_fixture("memomissing.dbf", "T.DBF");
  EXPECT_NE(st.run({"t"}), 0);
  EXPECT_NE(st.console().find("T.DBT"), std::string::npos) << st.console();
}

// The main loop opens what DB_FILE names when the browse ends: another
// table chosen in the table list (without an index), or the same one after
// a zap, now empty and so in append mode.
TEST(Korv, AnotherTableChosenIsOpenedWithItsTitle) {
  Station st;
  st.put("PEOPLE", people());
  st.put("ZOO", fake::TableBuilder().field("ANIMAL", 'C', 10).row({"ZEBRA"}).row({"YAK"}));
  const std::string zoo = table_path(st, "ZOO.DBF");
  st.press(key::AltF(3))
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "ZOO.DBF")); })
      .keys({key::Down, key::Enter})  // PEOPLE.DBF, ZOO.DBF
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 2, zoo));
        EXPECT_FALSE(fake::row_has(s, 2, "PEOPLE"));
        EXPECT_TRUE(fake::row_has(s, 3, "ANIMAL"));
        EXPECT_TRUE(fake::screen_has(s, "ZEBRA"));
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    2");
        // Main frame, status line and key bar stayed.
        EXPECT_EQ(fake::cells(s, 23, 0, 1), "╘");
        EXPECT_EQ(fake::cells(s, 24, 74, 4), "Quit");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

TEST(Korv, ChoosingAFileThatIsNotATableEnds) {
  Station st;
  st.put("PEOPLE", people());
  st.put("NOTES.DBF", "not a table\r\n");
  st.press(key::AltF(3))
      .key(key::Enter)  // NOTES.DBF comes first
      .check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 11, "Not a .DBF file format 'NOTES.DBF'"));
      })
      .key(key::Enter);
  EXPECT_EQ(st.run({"people"}), 1);
  EXPECT_TRUE(st.term.script_done());
  EXPECT_EQ(st.console(), "");
  expect_users_screen(st, 0);
}

TEST(Korv, ChosenTableHeldByAnotherStationAsksBeforeOpening) {
  Station st;
  st.put("PEOPLE", people());
  st.put("ZOO", fake::TableBuilder().field("ANIMAL", 'C', 10).row({"ZEBRA"}));
  Station other(st.dir());
  ASSERT_TRUE(other.hold_table("ZOO.DBF", true).is_ok());
  st.press(key::AltF(3))
      .keys({key::Down, key::Enter})
      .check(
          [](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 11, "FOPEN error #  32")); })
      .key(key::Enter)
      .check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 11, "File in use. Retry?"));
      })
      .key('N');
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
  EXPECT_EQ(st.console().rfind("KORV 3.12N", 0), 0u);
}

TEST(Korv, AnotherTableChosenInTheFormView) {
  Station st;
  st.put("PEOPLE", people());
  st.put("ZOO", fake::TableBuilder().field("ANIMAL", 'C', 10).row({"ZEBRA"}));
  const std::string zoo = table_path(st, "ZOO.DBF");
  st.press(key::F(4))
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "Page  1")); })
      .press(key::PgDn)  // records moved through in the form first
      .press(key::AltF(3))
      .keys({key::Down, key::Enter})
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 2, zoo));
        EXPECT_TRUE(fake::row_has(s, 3, "ANIMAL"));
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

// Declining pack or zap still puts the grid on the first record; with
// editing off both keys do nothing.
TEST(Korv, DeclinedMaintenanceGoesToTheTop) {
  const struct {
    int key;
    std::vector<std::string> args;
    const char* question;  // nullptr: no question, nothing happens
    const char* after;
  } cases[] = {
      {key::AltF(8), {"people"}, "Pack DBF ?", "    1/    3"},
      {key::AltF(9), {"people"}, "ZAP DBF!!! Are you sure?", "    1/    3"},
      {key::AltF(8), {"/n", "people"}, nullptr, "    3/    3"},
      {key::AltF(9), {"/n", "people"}, nullptr, "    3/    3"},
  };
  for (const auto& c : cases) {
    Station st;
    st.put("PEOPLE", people());
    st.press({key::Down, key::Down}).press(c.key);
    if (c.question) {
      st.check([&](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 11, c.question));
        }).key('N');
    }
    st.at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 4, 11), c.after);
      }).press(key::Esc);
    EXPECT_EQ(st.run(c.args), 0) << c.key;
    EXPECT_TRUE(st.term.script_done());
  }
}

TEST(Korv, ZappedTableOpensAgainInAppendMode) {
  Station st;
  st.put("PEOPLE", people());
  st.press(key::AltF(9))
      .check([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 11, "ZAP DBF!!! Are you sure?"));
      })
      .key('Y')
      .check([](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 11, "Zapped")); })
      .key(key::Enter)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    0");
        EXPECT_FALSE(fake::screen_has(s, "ANN"));
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  EXPECT_TRUE(st.term.script_done());
  // Opened shared again after the zap: another station may share it.
  Station other(st.dir());
  EXPECT_TRUE(other.hold_table("PEOPLE.DBF", true).is_ok());
}

// Append mode from an empty table: a record written on the blank row; the
// edit ends with Enter, which replays the last movement (the Down the main
// loop put into the buffer), so the next blank row opens; Down there beeps;
// Up leaves append mode with the grid redrawn.
TEST(Korv, AppendRunOnAnEmptyTable) {
  Station st;
  st.put("EMPTY", fake::TableBuilder().field("NAME", 'C', 10));
  st.at_idle([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   "); })
      .press(key::Enter)
      .type("ann")
      .key(key::Enter)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    2/    1");
        EXPECT_TRUE(fake::row_has(s, 5, "ann"));
      })
      .press(key::Down)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "BOTTOM    ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    2/    1");
      })
      .press(key::Up)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    1");
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "          ");
        EXPECT_TRUE(fake::row_has(s, 5, "ann"));
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"empty"}), 0);
  EXPECT_TRUE(st.term.script_done());
  Station reader(st.dir());
  ASSERT_TRUE(reader.hold_table("EMPTY.DBF", false).is_ok());
  EXPECT_EQ(reader.rt.db.lastrec(), 1u);
  EXPECT_EQ(runtime::must(reader.rt.db.get(1)).str(), "ann       ");
}

// With editing off the blank row is shown, but Enter on it does nothing.
TEST(Korv, EditingOffShowsTheBlankRowOnly) {
  Station st;
  st.put("EMPTY", fake::TableBuilder().field("NAME", 'C', 10));
  st.at_idle([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   "); })
      .press(key::Enter)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    0");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"/n", "empty"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

TEST(Korv, AltKeyBar) {
  Station st;
  st.put("PEOPLE", people());
  st.idle(3)
      .hold_alt()
      .idle(3)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 24, 1, 6), "Info  ");
        EXPECT_EQ(fake::cells(s, 24, 17, 6), "Select");
        EXPECT_EQ(fake::cells(s, 24, 65, 6), "Zap   ");
        EXPECT_EQ(fake::cells(s, 24, 74, 6), "Quit  ");
      })
      .release()
      .idle(3)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 24, 1, 6), "Help  ");
        EXPECT_EQ(fake::cells(s, 24, 17, 6), "      ");
      })
      // A key pressed while Alt is held puts the normal labels back first.
      .hold_alt()
      .idle(3)
      .key(key::Down)
      .idle(1)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 24, 1, 6), "Help  ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    2/    3");
      })
      .release()
      .key(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
}

TEST(Korv, BoundaryMovesSayTopAndBottom) {
  Station st;
  st.put("PEOPLE", people());
  st.press(key::Up)
      .at_idle([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 29, 10), "TOP       "); })
      .press({key::Down, key::Down})
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    3/    3");
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "          ");
      })
      // Down at the last record opens the blank row of append mode.
      .press(key::Down)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "NEW REC   ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    4/    3");
      })
      // Down on the blank row beeps; it adds no second row.
      .press(key::Down)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "BOTTOM    ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    4/    3");
      })
      // Up leaves append mode.
      .press(key::Up)
      .at_idle([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 0, 29, 10), "          ");
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    3/    3");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
  int boundary = 0;
  for (const fake::Tone& t : st.tones())
    if (t == fake::Tone{125, 2}) ++boundary;
  EXPECT_EQ(boundary, 2);
  EXPECT_EQ(st.rt.db.used(), false);
}

// The blanker after SHUTTIME polls: the sky against the RANDOM figures of a
// fresh run, the prompt, and the screen back after a key.
TEST(Korv, BlankerAfterShuttimePolls) {
  // The first steps: which effect where, and how many polls each takes.
  native::RandomState rnd;
  runtime::Screen sky;
  sky.setcolor("b+/n");
  sky.clear();
  int polls = 0;
  const int kSteps = 60;
  for (int step = 0; step < kSteps; ++step) {
    const double I = native::random0(rnd, 0, 120);
    const int Y = static_cast<int>(native::random0(rnd, 0, 24));
    const int X = static_cast<int>(native::random0(rnd, 0, 79));
    ASSERT_LT(Y, 24);
    ASSERT_LT(X, 79);
    polls += 1;
    const uint8_t prev = step == 0 ? fake::attr_of("b+/n") : fake::attr_of("R+/N");
    if (I < 7) {
      sky.at(Y, X) = {250, fake::attr_of("BG+/N")};
    } else if (I < 12) {
      sky.at(Y, X) = {' ', fake::attr_of("W+/N")};
      polls += 1;
    } else if (I < 14) {
      sky.at(Y, X) = {' ', fake::attr_of("W+/N")};
      polls += 4;
    } else {
      sky.at(Y, X) = {' ', prev};
    }
    sky.write(12, 30, "Press a key ... ", fake::attr_of("R+/N"));
  }

  Station st;
  st.put("PEOPLE", people());
  runtime::Image before;
  // The engine's poll, then the idle wait's: the blanker starts after the
  // 20001st empty one.
  st.idle(1)
      .check([&](const runtime::Screen& s) { before = s.save(); })
      .idle(20001)
      .idle(polls)
      .check([&](const runtime::Screen& s) {
        for (int r = 0; r < runtime::kRows; ++r)
          for (int c = 0; c < runtime::kCols; ++c)
            ASSERT_EQ(s.at(r, c), sky.at(r, c)) << r << "," << c;
      })
      .key('x')  // ends the blanker and is lost
      .idle(1)
      .check([&](const runtime::Screen& s) {
        for (int r = 0; r < runtime::kRows; ++r)
          for (int c = 0; c < runtime::kCols; ++c)
            ASSERT_EQ(s.at(r, c), before.cells[r * runtime::kCols + c]) << r << "," << c;
      })
      .key(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
}

// The idle waits of the browse and of the form view pass over a key the
// program has no code for (F11, F12, Alt with a letter): the polls count on
// toward the blanker through it.
TEST(Korv, KeysWithoutACodeDoNotHoldOffTheBlanker) {
  for (bool form : {false, true}) {
    SCOPED_TRACE(form ? "form view" : "browse");
    Station st;
    st.put("PEOPLE", people());
    if (form)
      st.press(key::F(4));
    else
      st.idle(1);  // the engine's poll
    st.idle(10000)
        .key(key::kNoCode + 11)
        .idle(10000 + 3)
        .check(
            [](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 12, "Press a key ... ")); })
        .key('x')
        .key(key::Esc);
    EXPECT_EQ(st.run({"people"}), 0);
  }
}

TEST(Korv, HeldModifierEndsTheBlanker) {
  Station st;
  st.put("PEOPLE", people());
  st.idle(20001 + 3)
      .check(
          [](const runtime::Screen& s) { EXPECT_TRUE(fake::row_has(s, 12, "Press a key ... ")); })
      .hold({true, false, false})  // Shift
      .idle(2)
      .check([](const runtime::Screen& s) {
        EXPECT_FALSE(fake::row_has(s, 12, "Press a key"));
        EXPECT_EQ(fake::cells(s, 0, 0, 4), "Rec:");
      })
      .release()
      .key(key::Esc);
  EXPECT_EQ(st.run({"people"}), 0);
}

}  // namespace

// An index another program overwrites while it is being browsed: the next
// move reads the damaged pages and the program ends with the error line,
// not with made-up rows.
TEST(Korv, IndexDamagedWhileBrowsingIsARunTimeError) {
  Station st;
  st.copy_table("big", "T");
  st.copy_fixture("big_name.ntx", "T.NTX");
  st.press(runtime::key::Down)
      .then([&st] { st.put("T.NTX", std::string(3072, 'x')); })
      .press(runtime::key::PgDn);  // the next page is read from the damaged file
  const int status = st.run({"T", "T"});
  EXPECT_NE(status, 0);
  EXPECT_FALSE(st.exhausted());
  EXPECT_FALSE(st.term.is_entered());
  EXPECT_NE(st.console().find("T.NTX"), std::string::npos) << st.console();
}

// An index of another table named on the command line, its keys as wide
// as this table's: a run-time error naming it, and the file not written.
TEST(Korv, AnotherTablesIndexOnTheCommandLineIsARunTimeError) {
  Station st;
  fake::TableBuilder t;
  t.field("NAME", 'C', 10);
  for (int r = 1; r <= 300; ++r) t.row({"K" + std::to_string(100000 + r)});
  st.put("T", t);
  st.copy_fixture("big_name.ntx", "I.NTX");
  const std::string before = st.get("I.NTX");
  EXPECT_EQ(st.run({"T", "I"}), 1);
  EXPECT_FALSE(st.term.is_entered());
  EXPECT_NE(st.console().find("I.NTX: not an index of this table"), std::string::npos)
      << st.console();
  EXPECT_EQ(st.get("I.NTX"), before);
}

// An entry of a middle page names a record past the end of the table (one
// the open-time check does not reach): paging down to it is a run-time
// error naming the index, not the bottom of the table.
TEST(Korv, AnEntryPastTheEndMetWhilePagingIsARunTimeError) {
  Station st;
  st.copy_table("big", "T");
  st.copy_fixture("big_name.ntx", "T.NTX");
  const std::string good = st.get("T.NTX");
  const std::vector<size_t> at = ntxtest::record_offsets(good);
  // Entry 101 in key order: the grid needs it on the fifth page down.
  std::string bad = good;
  ntxtest::set_u32(bad, at[101], 301);
  st.put("T.NTX", bad);
  {
    runtime::WorkArea db(st.env);
    runtime::EvalContext ctx;
    ctx.db = &db;
    ASSERT_TRUE(db.use("T.DBF", false).is_ok());
    ASSERT_TRUE(runtime::ntx_set_index(db, "T.NTX", ctx).is_ok()) << "the open check reaches it";
  }
  for (int i = 0; i < 5; ++i) st.press(runtime::key::PgDn);
  EXPECT_EQ(st.run({"T", "T"}), 1);
  EXPECT_FALSE(st.exhausted());
  EXPECT_FALSE(st.term.is_entered());
  EXPECT_NE(
      st.console().find("T.NTX: damaged index (an entry names record 301, the table has 300)"),
      std::string::npos)
      << st.console();
}

namespace {

// PEOPLE with a memo column, and PEOPLE.NTX on NAME.
void indexed_people(Station& st) {
  st.put("PEOPLE", fake::TableBuilder()
                       .field("NAME", 'C', 12)
                       .field("NOTES", 'M', 10)
                       .row({"ANN", "first"})
                       .row({"BOB", ""})
                       .row({"CAT", ""}));
  runtime::WorkArea db(st.env);
  ASSERT_TRUE(db.use("PEOPLE.DBF", true).is_ok());
  ASSERT_TRUE(runtime::ntx_index_on(db, "NAME", "PEOPLE.NTX", false, st.rt.eval_ctx()).is_ok());
}

TEST(Korv, InsInABoxOrTheMemoWindowShowsOnTheStatusLine) {
  const struct {
    const char* what;
    std::vector<int> open;
  } cases[] = {
      {"go to", {key::F(5)}},
      {"seek", {key::AltF(5)}},
      {"search", {key::F(7)}},
      {"memo window", {key::Right, key::Enter}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st;
    indexed_people(st);
    std::string before, after;
    st.at_idle([&](const runtime::Screen& s) {
      before = fake::cells(s, 0, 52, 3);
      after = before == "Ins" ? "Ovr" : "Ins";
    });
    for (int k : c.open) st.press(k);
    st.key(key::Ins)
        .idle(1)  // the memo editor shows it when idle
        .check([&](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 52, 3), after); })
        .key(key::Esc)
        .at_idle([&](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 52, 3), after); })
        .press(key::Esc);
    EXPECT_EQ(st.run({"people", "people"}), 0);
    EXPECT_TRUE(st.term.script_done());
  }
}

TEST(Korv, ACommandThatLeavesTheBlankRowEndsAppendMode) {
  const struct {
    const char* what;
    std::vector<int> keys;  // pressed on the blank row
  } cases[] = {
      {"go to", {key::F(5), '1', key::Enter}},
      {"seek", {key::AltF(5), 'A', 'N', 'N', key::Enter}},
      {"declined reindex", {key::AltF(7), 'N'}},
      {"declined pack", {key::AltF(8), 'N'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Station st;
    indexed_people(st);
    st.press({key::Down, key::Down, key::Down}).at_idle([](const runtime::Screen& s) {
      EXPECT_TRUE(fake::row_has(s, 0, "NEW REC")) << s.row_text(0);
    });
    st.press(c.keys.front());
    for (size_t i = 1; i < c.keys.size(); ++i) st.key(c.keys[i]);
    st.at_idle([](const runtime::Screen& s) {
        EXPECT_FALSE(fake::row_has(s, 0, "NEW REC")) << s.row_text(0);
        EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    3");
      })
        .press(key::Up)  // on the first record, not a new blank row
        .at_idle([](const runtime::Screen& s) {
          EXPECT_TRUE(fake::row_has(s, 0, "[TOP")) << s.row_text(0);
          EXPECT_EQ(fake::cells(s, 0, 4, 11), "    1/    3");
        })
        .press(key::Esc);
    EXPECT_EQ(st.run({"people", "people"}), 0);
    EXPECT_TRUE(st.term.script_done());
  }
}

TEST(Korv, AShorterPathClearsTheOldTitle) {
  // Paths too long to be padded: the title is the path alone.
  e2e::Dir top;
  const std::string dir = top / "a_directory_with_a_rather_long_name_for_the_title";
  std::filesystem::create_directory(dir);
  Station st(dir);
  st.put("PEOPLELONG", people());
  st.put("A", people());
  const std::string a = table_path(st, "A.DBF");
  ASSERT_GE(a.size(), 59u);
  st.press(key::AltF(3))
      .key(key::Enter)  // A.DBF, PEOPLELONG.DBF
      .at_idle([&](const runtime::Screen& s) {
        // The frame line with the new title on it, and nothing else.
        std::string title;
        for (int c = 0; c < 80; ++c) {
          const std::string ch = fake::cells(s, 2, c, 1);
          if (ch != "┌" && ch != "═" && ch != "╥") title += ch;
        }
        EXPECT_EQ(title, a) << s.row_text(2);
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"peoplelong"}), 0);
  EXPECT_TRUE(st.term.script_done());
}

}  // namespace
