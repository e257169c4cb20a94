/*
 * Drives XMENU with scripted keys and checks its result, its drawing and its tones. Since XMENU
 * does not return until a key ends it, screen checks and keys are queued on the terminal first and
 * are played in order during the call. The result is the 1-based number of the chosen line, or 0
 * when the menu is left without a choice. The tests pass -1, -1 as position and expect a centred
 * box.
 */
#include <gtest/gtest.h>

#include "runtime/term/keys.h"
#include "support/screen_text.h"
#include "support/toolkit_fixture.h"
#include "ui/ui.h"

namespace {

using support::cells;
using toolkit_test::Toolkit;
namespace key = runtime::key;

// Numbers from 1 to match XMENU's results, and pads the lines to one width so that the caller sets
// the box width.
std::vector<std::string> lines(int n, int width) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(ui::PAD("Line " + std::to_string(i), width));
  return v;
}

// Five lines of 61 cells plus the frame give a box over rows 10-16 and columns 8-70. The
// 12-character heading starts at column 34, leaving 34 columns on either side of it.
TEST(Xmenu, IndexChooserGeometry) {
  Toolkit t;
  t.fill_screen();
  runtime::Image before = t.rt.screen.save();
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 10, 8, 1), "┌");
    EXPECT_EQ(cells(s, 10, 34, 12), "Choose Index");
    EXPECT_EQ(cells(s, 16, 8, 1), "╘");
    EXPECT_EQ(cells(s, 16, 70, 1), "╝");
    EXPECT_EQ(cells(s, 11, 9, 61), ui::PAD("Line 1", 61));
    EXPECT_EQ(cells(s, 15, 9, 61), ui::PAD("Line 5", 61));
    // Scroll bar in the right frame column: arrows on the first and last
    // list rows, the thumb on the first of three track cells.
    EXPECT_EQ(cells(s, 10, 70, 1), "╥");
    EXPECT_EQ(cells(s, 11, 70, 1), "↑");
    EXPECT_EQ(cells(s, 12, 70, 1), "█");
    EXPECT_EQ(cells(s, 13, 70, 1), "░");
    EXPECT_EQ(cells(s, 14, 70, 1), "░");
    EXPECT_EQ(cells(s, 15, 70, 1), "↓");
    EXPECT_EQ(s.at(12, 70).attr, Toolkit::colour(t.g.SYSFHICOL));
    EXPECT_EQ(s.at(13, 70).attr, Toolkit::colour(t.g.SYSWBDCOL));
    EXPECT_EQ(s.at(11, 20).attr, Toolkit::colour(t.g.SYSMHICOL));
    EXPECT_EQ(s.at(12, 20).attr, Toolkit::colour(t.g.SYSMLOCOL));
    EXPECT_EQ(s.at(17, 9).attr, 0x07);
  });
  t.term.key(key::Enter);
  EXPECT_EQ(ui::XMENU(t.app, -1, -1, lines(5, 61), "Choose Index"), 1);
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  // The call also leaves its mark on the current attribute, which the saved screen comparison does
  // not look at separately.
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSWBDCOL));
}

TEST(Xmenu, LeavingKeys) {
  struct Case {
    std::vector<int> keys;
    int result;
  };
  for (const Case& c : {Case{{key::Esc}, 0}, Case{{key::Left}, 0}, Case{{key::Right}, 0},
                        Case{{key::Down, key::Enter}, 2}, Case{{key::Down, key::Esc}, 0},
                        Case{{key::CtrlPgDn, key::Enter}, 5},
                        Case{{'L', 'x', key::Home, key::End, key::Enter}, 1}}) {
    Toolkit t;
    for (int k : c.keys) t.term.key(k);
    EXPECT_EQ(ui::XMENU(t.app, -1, -1, lines(5, 20), "Menu"), c.result) << c.keys[0];
    // Catches a menu that closes early and leaves scripted keys unread.
    EXPECT_TRUE(t.term.script_done());
  }
}

TEST(Xmenu, ToneAtEitherEndKeepsTheHighlight) {
  Toolkit t;
  t.term.keys({key::Up, key::PgUp, key::CtrlPgDn, key::Down, key::PgDn, key::Enter});
  EXPECT_EQ(ui::XMENU(t.app, -1, -1, lines(5, 20), "Menu"), 5);
  std::vector<fake::Tone> boundary;
  for (const auto& tone : t.term.tones())
    if (tone.hz == 125) {
      EXPECT_EQ(tone.ticks, 2);
      EXPECT_TRUE(tone.warning);
      boundary.push_back(tone);
    }
  EXPECT_EQ(boundary.size(), 4u);
}

TEST(Xmenu, ThumbFollowsTheHighlight) {
  Toolkit t;
  // 30 tables: 18 list rows, window rows 3-22, a 16-cell track in column 45.
  std::vector<std::string> v;
  // Starting from 101 keeps the names at eight characters, so the 10-character heading sets the
  // width: columns 34-45 with the frame.
  for (int i = 1; i <= 30; ++i) v.push_back("T" + std::to_string(100 + i) + ".DBF");
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 3, 34, 1), "┌");
    EXPECT_EQ(cells(s, 22, 34, 1), "╘");
    EXPECT_EQ(cells(s, 5, 45, 1), "█");
  });
  t.term.key(key::CtrlPgDn);
  t.term.idle(1);
  // Queued behind CtrlPgDn, so it sees the list scrolled to its end: the thumb has gone from row 5
  // to row 20, the last track cell, and the last name stands on row 21.
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 20, 45, 1), "█");
    EXPECT_EQ(cells(s, 5, 45, 1), "░");
    EXPECT_EQ(cells(s, 21, 35, 8), "T130.DBF");
  });
  t.term.key(key::Enter);
  EXPECT_EQ(ui::XMENU(t.app, -1, -1, v, "Select DBF"), 30);
}

// Four lines is the smallest list with a scroll bar: two arrows and two track cells. Shorter lists
// keep the plain frame.
TEST(Xmenu, ScrollBarFromFourLines) {
  for (int n : {1, 2, 3, 4}) {
    Toolkit t;
    // The expected corner comes from the same helpers, with 12 as the full width: 10 text cells
    // and two frame columns.
    int y = ui::VCT(n), x = ui::HCT(12);
    t.term.check([&, n, y, x](const runtime::Screen& s) {
      int right = x + 11;
      if (n < 4) {
        for (int r = y + 1; r <= y + n; ++r) EXPECT_EQ(cells(s, r, right, 1), "║") << n;
      } else {
        EXPECT_EQ(cells(s, y + 1, right, 1), "↑");
        EXPECT_EQ(cells(s, y + 2, right, 1), "█");
        EXPECT_EQ(cells(s, y + 3, right, 1), "░");
        EXPECT_EQ(cells(s, y + 4, right, 1), "↓");
      }
    });
    t.term.key(key::Esc);
    EXPECT_EQ(ui::XMENU(t.app, -1, -1, lines(n, 10), "Head"), 0);
  }
}

TEST(Xmenu, WidthFromHeadingOrLongLines) {
  {
    Toolkit t;
    // A 12-character heading over shorter lines: 14 wide at 33.
    t.term.check(
        [&](const runtime::Screen& s) { EXPECT_EQ(cells(s, 11, 33, 14), "┌DBF Structur╥"); });
    t.term.key(key::Esc);
    ui::XMENU(t.app, -1, -1, lines(3, 6), "DBF Structur");
  }
  {
    Toolkit t;
    std::vector<std::string> v{std::string(100, 'a'), "b"};
    // Marks the last character that fits: index 77 lands in column 78, just inside the right frame
    // at 79. The remaining 22 characters are cut off.
    v[0][77] = 'Z';
    t.term.check([&](const runtime::Screen& s) {
      EXPECT_EQ(cells(s, 12, 0, 1), "│");
      EXPECT_EQ(cells(s, 12, 1, 78), std::string(77, 'a') + "Z");
      EXPECT_EQ(cells(s, 12, 79, 1), "║");
    });
    t.term.key(key::Esc);
    ui::XMENU(t.app, -1, -1, v, "Long");
  }
}

}  // namespace
