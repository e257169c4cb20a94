/*
 * Runs the dialog boxes against a scripted terminal and checks what they draw, which answer a key
 * gives and what they leave behind. Screen checks and keys are queued first, in the order they are
 * to happen, and then the dialog is called; a check queued before a key sees the box while it is
 * still open. Texts are compared cell by cell and colours by attribute, mostly against the
 * scheme's own settings. After the call the tests look at the result, the restored screen and the
 * colour left current.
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

TEST(Ynbox, GeometryOfTheRetryQuestion) {
  Toolkit t;
  t.fill_screen();
  runtime::Image before = t.rt.screen.save();
  // Set inside the queued check, so that the test fails if the check never ran and its
  // expectations were silently skipped.
  bool looked = false;
  t.term.check([&](const runtime::Screen& s) {
    looked = true;
    // The heading's 19 characters and two borders make 21 columns; centred in 80 that starts at
    // column 29.
    EXPECT_EQ(cells(s, 11, 29, 21), "┌File in use. Retry?╥");
    EXPECT_EQ(cells(s, 12, 29, 21), "│      YES NO       ║");
    EXPECT_EQ(cells(s, 13, 29, 21), "╘═══════════════════╝");
    EXPECT_EQ(s.at(11, 30).attr, Toolkit::colour(t.g.SYSWHDCOL));
    // The bar starts on NO.
    EXPECT_EQ(s.at(12, 40).attr, Toolkit::colour(t.g.SYSMHICOL));
    // YES takes columns 36 to 38 and NO starts at 40, so these two cells tell the chosen button
    // from the other.
    EXPECT_EQ(s.at(12, 36).attr, Toolkit::colour(t.g.SYSMLOCOL));
    EXPECT_EQ(s.at(14, 30).attr, 0x07);  // shadow
  });
  t.term.key(key::Enter);
  EXPECT_FALSE(ui::YNBOX(t.app, -1, -1, "File in use. Retry?"));
  EXPECT_TRUE(looked);
  // Closing puts back each cell under the box and its shadow, but the current colour is not
  // restored, as the next line shows.
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSWBDCOL));
}

TEST(Ynbox, Answers) {
  struct Case {
    std::vector<int> keys;
    bool yes;
  };
  // Letters answer at once, in either case, without Enter. Esc means no. Right moves from NO, the
  // last button, round to YES.
  for (const Case& c :
       {Case{{'y'}, true}, Case{{'Y'}, true}, Case{{'n'}, false}, Case{{'N'}, false},
        Case{{key::Esc}, false}, Case{{key::Enter}, false}, Case{{key::Right, key::Enter}, true}}) {
    Toolkit t;
    for (int k : c.keys) t.term.key(k);
    EXPECT_EQ(ui::YNBOX(t.app, -1, -1, "Record in use.Retry?"), c.yes) << c.keys[0];
    EXPECT_TRUE(t.term.script_done());
  }
}

TEST(Ynbox, EmptyHeadingAndPromptShapes) {
  Toolkit t;
  t.term.check([&](const runtime::Screen& s) {
    // 9 x 3 at HCT(9) = 35, VCT(3) = 11: only the buttons.
    EXPECT_EQ(cells(s, 11, 35, 9), "┌───────╥");
    EXPECT_EQ(cells(s, 12, 35, 9), "│YES NO ║");
    EXPECT_EQ(cells(s, 13, 35, 9), "╘═══════╝");
  });
  t.term.key('n');
  EXPECT_FALSE(ui::YNBOX(t.app, -1, -1));

  // A prompt makes it 4 rows high (VCT(4) = 10) with the buttons on Y + 2.
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 10, 34, 12), "┌─Question─╥");
    EXPECT_EQ(cells(s, 11, 34, 12), "│Go on now?║");
    EXPECT_EQ(cells(s, 12, 34, 12), "│ YES NO   ║");
    EXPECT_EQ(cells(s, 13, 34, 12), "╘══════════╝");
    // Column 35 is the first character of the prompt, just inside the left border.
    EXPECT_EQ(s.at(11, 35).attr, Toolkit::colour(t.g.SYSWTXCOL));
  });
  t.term.key('y');
  EXPECT_TRUE(ui::YNBOX(t.app, -1, -1, "Question", "Go on now?"));
}

TEST(Ynbox, ZeroIsAPosition) {
  Toolkit t;
  t.term.check([&](const runtime::Screen& s) {
    // Two heading characters in 7 inner cells leave 5 over; the odd one goes to the left, 3 and 2.
    EXPECT_EQ(cells(s, 0, 0, 9), "┌───Ab──╥");
    EXPECT_EQ(cells(s, 1, 0, 9), "│YES NO ║");
  });
  t.term.key(key::Esc);
  // Only -1 asks for centring; 0, 0 must put the box in the top left corner.
  EXPECT_FALSE(ui::YNBOX(t.app, 0, 0, "Ab"));
}

TEST(Waitbox, ReturnsAtOnceAndLeavesTheBox) {
  Toolkit t;
  t.rt.screen.say(0, 0, std::string(80, ' '));
  // No key is queued, so the call has to return without waiting for one.
  EXPECT_TRUE(ui::WAITBOX(t.app, -1, -1, "", "Reindexing ..."));
  EXPECT_TRUE(t.term.script_done());
  // 16 wide at 32, rows 11-13.
  EXPECT_EQ(t.text(11, 32, 16), "┌Reindexing ...╥");
  EXPECT_EQ(t.text(13, 32, 16), "╘══════════════╝");
  EXPECT_EQ(t.text(0, 29, 10), " WORKING  ");
  EXPECT_EQ(t.attr(0, 30), Toolkit::colour(t.g.SYSWRKCOL));
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSWRKCOL));
  // The box is on the terminal, not only in the screen model.
  EXPECT_EQ(cells(t.term.frames.back(), 11, 33, 14), "Reindexing ...");
}

TEST(Message, PackedGeometryAndAnyKeyCloses) {
  // An ordinary character, Esc and a function key each close the box, and the key stays readable
  // through lastkey.
  for (int k : std::vector<int>{'x', key::Esc, key::F(2)}) {
    Toolkit t;
    t.fill_screen();
    runtime::Image before = t.rt.screen.save();
    t.term.check([&](const runtime::Screen& s) {
      EXPECT_EQ(cells(s, 11, 35, 9), "┌─Packed╥");
      EXPECT_EQ(cells(s, 12, 35, 9), "│   Ok  ║");
      EXPECT_EQ(cells(s, 13, 35, 9), "╘═══════╝");
      // " Ok " covers columns 38 to 41. Both its ends are checked, and column 37 just outside must
      // have the box's colour.
      EXPECT_EQ(s.at(12, 38).attr, 0x07);  // " Ok " in W/N whatever the scheme
      EXPECT_EQ(s.at(12, 41).attr, 0x07);
      EXPECT_EQ(s.at(12, 37).attr, Toolkit::colour(t.g.SYSMESCOL));
    });
    t.term.key(k);
    EXPECT_TRUE(ui::MESSAGE(t.app, "Packed"));
    EXPECT_EQ(t.rt.kb.lastkey(), k);
    EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
    EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSMESCOL));
  }
}

TEST(Message, ErrorColourBox) {
  Toolkit t;
  t.term.check([&](const runtime::Screen& s) {
    // The two trailing blanks of the text are dropped before measuring: 15 characters and 2
    // borders give 17 columns, not 19.
    EXPECT_EQ(cells(s, 11, 31, 17), "┌FOPEN error # 2╥");
    EXPECT_EQ(s.at(11, 33).attr, Toolkit::colour("W+/R"));
  });
  t.term.key(key::Enter);
  ui::message_box(t.app, "FOPEN error # 2  ", "W+/R");
}

}  // namespace
