#include <gtest/gtest.h>

#include "runtime/term/keys.h"
#include "support/toolkit_fixture.h"
#include "ui/ui.h"

namespace {

using toolkit_test::Toolkit;
namespace key = runtime::key;

std::string cells(const runtime::Screen& s, int row, int col, int len) {
  std::string bytes;
  for (int c = col; c < col + len; ++c) bytes += static_cast<char>(s.at(row, c).ch);
  return runtime::cp866_to_utf8(bytes);
}

std::string cells(const runtime::Image& img, int row, int col, int len) {
  std::string bytes;
  for (int c = col; c < col + len; ++c) bytes += static_cast<char>(img.cells[row * 80 + c].ch);
  return runtime::cp866_to_utf8(bytes);
}

TEST(Ynbox, GeometryOfTheRetryQuestion) {
  Toolkit t;
  t.fill_screen();
  runtime::Image before = t.rt.screen.save();
  bool looked = false;
  t.term.check([&](const runtime::Screen& s) {
    looked = true;
    EXPECT_EQ(cells(s, 11, 29, 21), "┌File in use. Retry?╥");
    EXPECT_EQ(cells(s, 12, 29, 21), "│      YES NO       ║");
    EXPECT_EQ(cells(s, 13, 29, 21), "╘═══════════════════╝");
    EXPECT_EQ(s.at(11, 30).attr, Toolkit::colour(t.g.SYSWHDCOL));
    // The bar starts on NO.
    EXPECT_EQ(s.at(12, 40).attr, Toolkit::colour(t.g.SYSMHICOL));
    EXPECT_EQ(s.at(12, 36).attr, Toolkit::colour(t.g.SYSMLOCOL));
    EXPECT_EQ(s.at(14, 30).attr, 0x07);  // shadow
  });
  t.term.key(key::Enter);
  EXPECT_FALSE(ui::YNBOX(t.app, -1, -1, "File in use. Retry?"));
  EXPECT_TRUE(looked);
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSWBDCOL));
}

TEST(Ynbox, Answers) {
  struct Case {
    std::vector<int> keys;
    bool yes;
  };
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
    EXPECT_EQ(s.at(11, 35).attr, Toolkit::colour(t.g.SYSWTXCOL));
  });
  t.term.key('y');
  EXPECT_TRUE(ui::YNBOX(t.app, -1, -1, "Question", "Go on now?"));
}

TEST(Ynbox, ZeroIsAPosition) {
  Toolkit t;
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 0, 0, 9), "┌───Ab──╥");
    EXPECT_EQ(cells(s, 1, 0, 9), "│YES NO ║");
  });
  t.term.key(key::Esc);
  EXPECT_FALSE(ui::YNBOX(t.app, 0, 0, "Ab"));
}

TEST(Inbox, RecordNumberField) {
  Toolkit t;
  t.fill_screen();
  runtime::Image before = t.rt.screen.save();
  runtime::Value rec = runtime::Value::num(42, 7, 0);  // RECNO()
  t.term.check([&](const runtime::Screen& s) {
    // 17 wide (the prompt + 2) at column HCT(17) = 31, rows 10-13.
    EXPECT_EQ(cells(s, 10, 31, 17), "┌───────────────╥");
    EXPECT_EQ(cells(s, 11, 31, 17), "│RECNO to GO TO:║");
    EXPECT_EQ(cells(s, 12, 32, 7), "     42");
    EXPECT_EQ(cells(s, 13, 31, 17), "╘═══════════════╝");
    EXPECT_EQ(s.at(12, 38).attr, Toolkit::colour(t.g.SYSFHICOL));
    EXPECT_TRUE(s.cursor_on());
  });
  t.term.key(key::Esc);
  runtime::Value got = ui::INBOX(t.app, -1, -1, rec, "", "RECNO to GO TO:");
  EXPECT_EQ(got, rec);
  EXPECT_EQ(t.rt.kb.lastkey(), 27);
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  EXPECT_EQ(t.rt.screen.attr(), Toolkit::colour(t.g.SYSWBDCOL));
}

TEST(Inbox, TextReplacedByTheFirstTypedCharacter) {
  Toolkit t;
  t.term.type("xyz");
  t.term.key(key::Enter);
  runtime::Value got = ui::INBOX(t.app, -1, -1, runtime::Value::chr("abcdef"), "Search for");
  EXPECT_EQ(got, runtime::Value::chr("xyz   "));
  EXPECT_EQ(t.rt.kb.lastkey(), key::Enter);
}

TEST(Inbox, WidthFollowsTheValue) {
  {
    Toolkit t;
    t.term.check([&](const runtime::Screen& s) {
      // 40 characters: 42 wide at HCT(42) = 19, all 40 edited in place.
      EXPECT_EQ(cells(s, 10, 19, 1), "┌");
      EXPECT_EQ(cells(s, 10, 60, 1), "╥");
      EXPECT_EQ(cells(s, 12, 20, 40), std::string(40, 'q'));
    });
    t.term.key(key::Esc);
    ui::INBOX(t.app, -1, -1, runtime::Value::chr(std::string(40, 'q')));
  }
  {
    Toolkit t;
    std::string text(100, 'w');
    text[99] = 'E';
    t.term.check([&](const runtime::Screen& s) {
      // 100 characters: the whole screen width, a 78-column scrolling field.
      EXPECT_EQ(cells(s, 10, 0, 1), "┌");
      EXPECT_EQ(cells(s, 10, 79, 1), "╥");
      EXPECT_EQ(cells(s, 12, 1, 78), std::string(78, 'w'));
      EXPECT_EQ(cells(s, 12, 79, 1), "║");
    });
    t.term.key(key::End);
    t.term.check([&](const runtime::Screen& s) {
      EXPECT_EQ(cells(s, 12, 79, 1), "║");
      EXPECT_NE(cells(s, 12, 1, 78).find('E'), std::string::npos);
    });
    t.term.key(key::Enter);
    EXPECT_EQ(ui::INBOX(t.app, -1, -1, runtime::Value::chr(text)), runtime::Value::chr(text));
  }
}

TEST(Waitbox, ReturnsAtOnceAndLeavesTheBox) {
  Toolkit t;
  t.rt.screen.say(0, 0, std::string(80, ' '));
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
  for (int k : std::vector<int>{'x', key::Esc, key::F(2)}) {
    Toolkit t;
    t.fill_screen();
    runtime::Image before = t.rt.screen.save();
    t.term.check([&](const runtime::Screen& s) {
      EXPECT_EQ(cells(s, 11, 35, 9), "┌─Packed╥");
      EXPECT_EQ(cells(s, 12, 35, 9), "│   Ok  ║");
      EXPECT_EQ(cells(s, 13, 35, 9), "╘═══════╝");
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
    EXPECT_EQ(cells(s, 11, 31, 17), "┌FOPEN error # 2╥");
    EXPECT_EQ(s.at(11, 33).attr, Toolkit::colour("W+/R"));
  });
  t.term.key(key::Enter);
  ui::message_box(t.app, "FOPEN error # 2  ", "W+/R");
}

}  // namespace
