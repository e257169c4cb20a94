// The input box (INBOX) edits its value through the value's entry picture
// and width (GETPIC, ANYLEN): a number in its digits, a text replaced by the
// first key typed, a long text scrolling in the screen's width.
#include <gtest/gtest.h>

#include "runtime/term/keys.h"
#include "support/screen_text.h"
#include "support/toolkit_fixture.h"
#include "tools/program.h"
#include "ui/ui.h"

namespace {

namespace key = runtime::key;
using support::cells;
using toolkit_test::Toolkit;

struct Box : Toolkit {
  Box() : Toolkit(program::entry_points()) {}
};

TEST(Inbox, RecordNumberField) {
  Box t;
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
  Box t;
  t.term.type("xyz");
  t.term.key(key::Enter);
  runtime::Value got = ui::INBOX(t.app, -1, -1, runtime::Value::chr("abcdef"), "Search for");
  EXPECT_EQ(got, runtime::Value::chr("xyz   "));
  EXPECT_EQ(t.rt.kb.lastkey(), key::Enter);
}

TEST(Inbox, WidthFollowsTheValue) {
  {
    Box t;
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
    Box t;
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

}  // namespace
