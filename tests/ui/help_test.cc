/*
 * Checks the keyboard reference page by looking at the screen while the page is up and again after
 * it closes. A check queued on the scripted terminal runs before the scripted keys, so it sees the
 * open window. HELPFORM then returns on the first key, and the rest of the test compares the
 * restored screen and the keyboard state.
 */
#include <gtest/gtest.h>

#include "runtime/term/keys.h"
#include "support/screen_text.h"
#include "support/toolkit_fixture.h"
#include "ui/ui.h"

namespace {

using support::cells;
using toolkit_test::Toolkit;

// Appends glyph by glyph because "─" takes several bytes in UTF-8, so the std::string fill
// constructor cannot build it.
std::string rule(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "─";
  return r;
}

TEST(Helpform, PageCellForCell) {
  Toolkit t;
  t.fill_screen();
  // Taken before the page opens, as the reference for the restore check at the end.
  runtime::Image before = t.rt.screen.save();
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 2, 7, 1), "┌");
    EXPECT_EQ(cells(s, 22, 72, 1), "╝");
    EXPECT_EQ(cells(s, 23, 73, 1), "s");  // shadow over the old text
    EXPECT_EQ(s.at(23, 73).attr, 0x07);
    EXPECT_EQ(cells(s, 3, 8, 64),
              "            ■ KORV ■  Keyboard reference" + std::string(24, ' '));
    EXPECT_EQ(cells(s, 4, 8, 64), rule(64));
    // Inside of the window, columns 8-71.
    std::vector<std::string> want = {
        " Positioning                   │  Functions",
        "   Next record    ↓            │    Select database  AltF3",
        "   Prev record    ↑            │    Set index        AltF4",
        "   First record   CtrlPgUp     │    Index search     AltF5",
        "   Last record    CtrlPgDn     │    Reindex          AltF7",
        "   Page Up        PgUp         │    Pack DBF         AltF8",
        "   Page Down      PgDn         │    Zap DBF          AltF9",
        "   Go record      F5           │" + rule(31),
        "   String search  F7           │  Other",
        " " + rule(30) + "│    DBF Info         AltF1",
        " Switches                      │    Structure Info   F2",
        "   View switch    F4           │    This screen      F1",
        "   Edit mode      Enter        │" + rule(31),
        "   Append mode    F6 (frm view)│  While in Append/Edit",
        "   Deleted swtch  F8           │    Undo field chgs  Ctrl-U",
        "   Ins/Ovr swtch  Ins          │    Undo rec chgs    Esc",
        "   Quit           F10, Esc     │    Accept           Ctrl-W",
    };
    // Rows 5 to 21 match the 17 strings in order, so adding or removing a string means changing
    // these bounds too.
    for (int r = 5; r <= 21; ++r) {
      std::string line = cells(s, r, 8, 64);
      std::string expect = want[static_cast<size_t>(r - 5)];
      // Pad the expected text to 64 cells (the rules are multibyte).
      size_t glyphs = 0;
      // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives one per
      // glyph. The "Go record" row has 32 + 31 = 63 glyphs and gets one blank. A row must not
      // exceed 64, since the subtraction is unsigned.
      for (unsigned char ch : expect) glyphs += (ch & 0xC0) != 0x80;
      expect += std::string(64 - glyphs, ' ');
      EXPECT_EQ(line, expect) << "row " << r;
      for (int c = 8; c <= 71; ++c)
        EXPECT_EQ(s.at(r, c).attr, Toolkit::colour(t.g.SYSWBDCOL)) << r << "," << c;
    }
  });
  t.term.key(runtime::key::F(10));
  t.term.key('q');
  ui::HELPFORM(t.app);
  // The key that closed the page is gone; the next one is still queued.
  EXPECT_EQ(t.rt.kb.lastkey(), runtime::key::F(10));
  // pending() does not count the scripted 'q', yet inkey_wait() below still delivers it.
  EXPECT_FALSE(t.rt.kb.pending());
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  EXPECT_EQ(t.rt.kb.inkey_wait(), 'q');
}

}  // namespace
