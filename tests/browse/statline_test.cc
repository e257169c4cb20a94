/*
 * Draws the status line, the key bar and the scroll bar into a test screen and reads the cells
 * back as text and colour. Each screen test starts from a new Toolkit, so no drawing carries over
 * between cases. Tests that need record numbers write a small table into the toolkit's directory,
 * open it through the work area and then call the update. Expected colours are taken from the
 * program's own colour settings, so a changed scheme does not break them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "browse/browse.h"
#include "support/toolkit_fixture.h"

namespace {

using toolkit_test::Toolkit;

// A table of `n` records with one C(1) field; `deleted` marks record 1.
void write_table(const std::string& path, uint32_t n, bool deleted) {
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = 91, h[2] = 12, h[3] = 31;
  // The record count is stored low byte first: 100000 is 0x186A0, so the bytes are A0 86 01 00.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  // The header is 32 bytes, plus 32 for the single field and 1 for the closing carriage return, 65
  // in all. A record is the deletion flag and one character.
  int hsize = 32 + 32 + 1, rsize = 2;
  h[8] = static_cast<char>(hsize & 0xFF), h[9] = static_cast<char>(hsize >> 8);
  h[10] = static_cast<char>(rsize), h[11] = 0;
  std::string f(32, '\0');
  f.replace(0, 1, "A");
  f[11] = 'C';
  f[16] = 1;
  std::string data = h + f + "\r";
  for (uint32_t i = 1; i <= n; ++i) data += (i == 1 && deleted) ? "*x" : " x";
  data += '\x1A';
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // test opens it.
  std::ofstream(path, std::ios::binary) << data;
}

TEST(Timepm, TwelveHourForm) {
  struct Case {
    const char* time;
    const char* want;
  };
  // Midnight stays 00 and noon stays 12. From 13 on, 12 is taken off and a blank fills the tens
  // place, so the text is 7 characters wide at every hour.
  for (Case c :
       {Case{"00:40:12", "00:40am"}, Case{"09:05:00", "09:05am"}, Case{"11:59:59", "11:59am"},
        Case{"12:05:00", "12:05pm"}, Case{"13:05:00", " 1:05pm"}, Case{"23:59:00", "11:59pm"},
        Case{"22:00:00", "10:00pm"}}) {
    EXPECT_EQ(browse::timepm(c.time), c.want) << c.time;
  }
}

TEST(StatusLine, WholeLineWithoutATable) {
  Toolkit t;
  t.env.set_free_kb(512);
  browse::STAT_INIT(t.app);
  EXPECT_EQ(t.rt.screen.row_text(0),
            "Rec:    0/    0  KORV 3.12N [          ]  "
            "         <Ins>  512K  31.12.91  1:05pm");
  uint8_t plain = Toolkit::colour(t.g.SYSSTLCOL), value = Toolkit::colour(t.g.SYSSTHCOL);
  struct Span {
    int from, to;
    uint8_t attr;
  };
  // The spans join without gaps over columns 0 to 79, so a colour running one cell too far fails.
  for (Span s : {Span{0, 3, plain}, Span{4, 14, value}, Span{15, 28, plain}, Span{29, 38, plain},
                 Span{39, 51, plain}, Span{52, 54, value}, Span{55, 57, plain}, Span{58, 61, value},
                 Span{62, 79, plain}}) {
    for (int c = s.from; c <= s.to; ++c) EXPECT_EQ(t.attr(0, c), s.attr) << c;
  }
}

TEST(StatusLine, RecordPositionAndDeletedMark) {
  Toolkit t;
  write_table(t.dir + "/T.DBF", 3, true);
  ASSERT_TRUE(t.rt.db.use("T.DBF", false).is_ok());
  browse::STAT_UPDTE(t.app);
  EXPECT_EQ(t.text(0, 4, 11), "    1/    3");
  EXPECT_EQ(t.text(0, 42, 7), "Deleted");
  EXPECT_EQ(t.attr(0, 42), Toolkit::colour(t.g.SYSSTHCOL));
  EXPECT_EQ(t.text(0, 73, 7), " 1:05pm");
  ASSERT_TRUE(t.rt.db.go_to(2).is_ok());
  browse::STAT_UPDTE(t.app);
  EXPECT_EQ(t.text(0, 4, 11), "    2/    3");
  // The mark must be overwritten with blanks in the plain colour, or record 2 would still look
  // deleted.
  EXPECT_EQ(t.text(0, 42, 7), "       ");
  EXPECT_EQ(t.attr(0, 42), Toolkit::colour(t.g.SYSSTLCOL));
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSSTLCOL));
}

TEST(StatusLine, NumbersBeyondFiveDigitsShowAsAsterisks) {
  Toolkit t;
  // 100000 is the first count too wide for five columns. Going to the bottom makes the record
  // number just as wide, so both halves overflow.
  write_table(t.dir + "/BIG.DBF", 100000, false);
  ASSERT_TRUE(t.rt.db.use("BIG.DBF", false).is_ok());
  ASSERT_TRUE(t.rt.db.go_bottom().is_ok());
  browse::STAT_UPDTE(t.app);
  EXPECT_EQ(t.text(0, 4, 11), "*****/*****");
}

TEST(StatusLine, StatusWordIsCutOrPadded) {
  Toolkit t;
  browse::STAT_INIT(t.app);
  browse::STAT_STAT(t.app, "MEMO EDIT AND MORE");
  EXPECT_EQ(t.text(0, 28, 12), "[MEMO EDIT ]");
  browse::STAT_STAT(t.app, "TOP");
  EXPECT_EQ(t.text(0, 28, 12), "[TOP       ]");
  browse::STAT_WAIT(t.app);
  EXPECT_EQ(t.text(0, 28, 12), "[ WORKING  ]");
  EXPECT_EQ(t.attr(0, 29), Toolkit::colour(t.g.SYSWRKCOL));
  EXPECT_EQ(t.attr(0, 28), Toolkit::colour(t.g.SYSSTLCOL));
  // An empty word blanks the ten cells and must also undo the colour STAT_WAIT left there.
  browse::STAT_STAT(t.app, "");
  EXPECT_EQ(t.text(0, 29, 10), std::string(10, ' '));
  EXPECT_EQ(t.attr(0, 29), Toolkit::colour(t.g.SYSSTLCOL));
}

TEST(StatusLine, InsertStateIsReadNotPassed) {
  Toolkit t;
  t.rt.entry.insert = false;
  browse::STAT_INS(t.app);
  EXPECT_EQ(t.text(0, 52, 3), "Ovr");
  t.rt.entry.insert = true;
  browse::STAT_INS(t.app);
  EXPECT_EQ(t.text(0, 52, 3), "Ins");
}

TEST(StatusLine, DateStaysAsWrittenAtStart) {
  Toolkit t;
  browse::STAT_INIT(t.app);
  runtime::LocalTime next;
  next.year = 1992, next.month = 1, next.day = 1, next.hour = 0, next.minute = 40;
  // The clock passes midnight after the line was drawn: the update rewrites the time but not the
  // date.
  t.env.set_now(next);
  browse::STAT_UPDTE(t.app);
  EXPECT_EQ(t.text(0, 64, 8), "31.12.91");
  EXPECT_EQ(t.text(0, 73, 7), "00:40am");
}

TEST(KeyBar, EmptyBarThenLabels) {
  Toolkit t;
  browse::CLEAR_FKEY(t.app);
  EXPECT_EQ(t.rt.screen.row_text(24),
            "1       2       3       4       5       6       7       8       9       10      ");
  uint8_t num = Toolkit::colour(t.g.SYSKEYCOL), lab = Toolkit::colour(t.g.SYSLABCOL);
  EXPECT_EQ(t.attr(24, 0), num);
  // Each key takes 8 columns. Key 1 has its number in column 0, its label in 1 to 6 and a gap in 7
  // that keeps the number colour. Key 10 needs two digits, so its label starts at 74.
  EXPECT_EQ(t.attr(24, 7), num);
  EXPECT_EQ(t.attr(24, 8), num);
  EXPECT_EQ(t.attr(24, 9), lab);
  EXPECT_EQ(t.attr(24, 71), num);
  EXPECT_EQ(t.attr(24, 73), num);
  EXPECT_EQ(t.attr(24, 74), lab);
  EXPECT_EQ(t.attr(24, 79), lab);

  browse::SHOW_FKEYS(t.app, t.g.KEYSET_DB);
  EXPECT_EQ(t.rt.screen.row_text(24),
            "1Help   2Struct 3       4Form   5Go to  6       7Search 8Delete 9       10Quit  ");
  browse::SHOW_FKEYS(t.app, t.g.ALTSET_DB);
  EXPECT_EQ(t.rt.screen.row_text(24),
            "1Info   2PrtStr 3Select 4SetNtx 5Seek   6       7Reindx 8Pack   9Zap    10Quit  ");
  browse::SHOW_1KEY(t.app, 4, "Browser");
  // A number above 10 lands on key 10, and the seven letters of "Browser" above are cut to six.
  browse::SHOW_1KEY(t.app, 12, "Done");
  browse::SHOW_1KEY(t.app, 2, "");
  EXPECT_EQ(t.rt.screen.row_text(24),
            "1Info   2       3Select 4Browse 5Seek   6       7Reindx 8Pack   9Zap    10Done  ");
  EXPECT_EQ(t.attr(24, 25), lab);
}

TEST(ScrollBar, ThumbPositions) {
  struct Case {
    long total, value;
    int cell;
  };
  // The cells match value * 18 / total, rounded and kept within 1 to 18: 97 of 100 gives 17.46, so
  // 17, and 3 of 36 gives 1.5, so 2. An empty table puts the thumb at the end.
  for (Case c : {Case{100, 1, 1}, Case{100, 3, 1}, Case{100, 50, 9}, Case{100, 97, 17},
                 Case{100, 100, 18}, Case{1, 1, 18}, Case{0, 1, 18}, Case{100, 101, 18},
                 Case{100, 0, 1}, Case{36, 1, 1}, Case{36, 2, 1}, Case{36, 3, 2}}) {
    Toolkit t;
    // Top arrow row, column, track length and current thumb cell. SBAR_PUT stores the new cell in
    // the last element.
    core::ScrollBar bar{3, 79, 18, 0};
    browse::SBAR_PUT(t.app, bar, c.total, c.value);
    EXPECT_EQ(bar[3], c.cell) << c.total << " " << c.value;
    EXPECT_EQ(t.text(3 + c.cell, 79, 1), "█");
    EXPECT_EQ(t.attr(3 + c.cell, 79), Toolkit::colour(t.g.SYSFHICOL));
  }
}

TEST(ScrollBar, DrawnOnceThenOnlyTheThumbMoves) {
  Toolkit t;
  t.rt.screen.set_cursor(true);
  core::ScrollBar bar{3, 79, 18, 0};
  browse::SBAR_PUT(t.app, bar, 100, 1);
  EXPECT_FALSE(t.rt.screen.cursor_on());
  EXPECT_EQ(t.text(3, 79, 1), "↑");
  EXPECT_EQ(t.text(22, 79, 1), "↓");
  // Starts at row 5 because the thumb stands on row 4, the first track cell.
  for (int r = 5; r <= 21; ++r) EXPECT_EQ(t.text(r, 79, 1), "░") << r;
  EXPECT_EQ(t.attr(10, 79), Toolkit::colour(t.g.SYSWBDCOL));

  browse::SBAR_PUT(t.app, bar, 100, 50);
  EXPECT_EQ(t.text(4, 79, 1), "░");
  EXPECT_EQ(t.attr(4, 79), Toolkit::colour(t.g.SYSWBDCOL));
  EXPECT_EQ(t.text(12, 79, 1), "█");

  // Same position again: nothing is written, so a covered bar stays covered.
  t.rt.screen.write(12, 79, "X", 0x07);
  // Taken after the X is written, so only a write by SBAR_PUT could change it. Record 51 gives
  // 9.18, still cell 9.
  uint64_t gen = t.rt.screen.generation();
  browse::SBAR_PUT(t.app, bar, 100, 51);
  EXPECT_EQ(t.rt.screen.generation(), gen);
  EXPECT_EQ(t.text(12, 79, 1), "X");
}

TEST(ScrollBar, ShortBarsDrawNothing) {
  for (int len : {0, 1}) {
    Toolkit t;
    core::ScrollBar bar{3, 79, len, 0};
    uint64_t gen = t.rt.screen.generation();
    browse::SBAR_PUT(t.app, bar, 10, 5);
    EXPECT_EQ(t.rt.screen.generation(), gen);
    EXPECT_EQ(bar[3], 0);
  }
}

}  // namespace
