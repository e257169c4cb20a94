// The renderer as a case table: a frame of the program against what the
// terminal shows, and the exact bytes between them.
#include "runtime/term/term_render.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace runtime {
namespace {

Frame blank() {
  Screen s;
  s.set_cursor(false);
  Frame f;
  f.image = s.save();
  return f;
}

void put(Frame& f, int row, int col, char ch, uint8_t attr = 0x07) {
  f.image.cells[static_cast<size_t>(row * kCols + col)] = Cell{static_cast<uint8_t>(ch), attr};
}

struct Case {
  const char* what;
  std::function<void(Frame&)> change;
  std::string bytes;
  RenderCaps caps = {};
};

// Each case starts from a terminal that shows the blank screen with the
// cursor hidden.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Shown shown;
    Frame f = blank();
    (void)render(f, c.caps, shown);
    c.change(f);
    EXPECT_EQ(render(f, c.caps, shown), c.bytes) << c.what;
    EXPECT_EQ(render(f, c.caps, shown), "") << c.what << ": shown twice";
  }
}

RenderCaps no_blink() {
  RenderCaps c;
  c.blink = false;
  return c;
}
RenderCaps rows(int n, int cols = kCols) {
  RenderCaps c;
  c.rows = n;
  c.cols = cols;
  return c;
}

TEST(TermRender, ChangedCellsOnly) {
  run({
      {"nothing changed", [](Frame&) {}, ""},
      {"one cell in the colour in effect", [](Frame& f) { put(f, 0, 0, 'A'); }, "\x1b[1;1HA"},
      {"a run after one move, one colour change",
       [](Frame& f) {
         put(f, 2, 4, 'X', 0x1E);
         put(f, 2, 5, 'Y', 0x1E);
       },
       "\x1b[3;5H\x1b[0;93;44mXY"},
      {"two runs in a row",
       [](Frame& f) {
         put(f, 0, 1, 'a');
         put(f, 0, 3, 'b');
       },
       "\x1b[1;2Ha\x1b[1;4Hb"},
      {"a run ends at the row's end",
       [](Frame& f) {
         put(f, 0, 79, 'a');
         put(f, 1, 0, 'b');
       },
       "\x1b[1;80Ha\x1b[2;1Hb"},
      {"DOS colour numbers become ANSI ones", [](Frame& f) { put(f, 0, 0, 'r', 0x14); },
       "\x1b[1;1H\x1b[0;31;44mr"},
      {"bright foreground", [](Frame& f) { put(f, 0, 0, 'w', 0x0F); }, "\x1b[1;1H\x1b[0;97;40mw"},
      {"blink shown", [](Frame& f) { put(f, 0, 0, 'b', 0x87); }, "\x1b[1;1H\x1b[0;5;37;40mb"},
      {"blink as a bright background", [](Frame& f) { put(f, 0, 0, 'b', 0xA7); },
       "\x1b[1;1H\x1b[0;37;102mb", no_blink()},
      {"glyphs as UTF-8", [](Frame& f) { put(f, 0, 0, '\xCD'), put(f, 0, 1, '\x01'); },
       "\x1b[1;1H═☺"},
  });
}

// A terminal with fewer than 8 colours: the monochrome scheme's pairs as
// reverse video, bold and blink.
TEST(TermRender, WithoutColoursTheHighlightsAreReverseAndBold) {
  RenderCaps mono;
  mono.mono = true;
  RenderCaps mono_no_blink = mono;
  mono_no_blink.blink = false;
  run({
      {"W/N, the pen in effect", [](Frame& f) { put(f, 0, 0, 'a', 0x07); }, "\x1b[1;1Ha", mono},
      {"N/W (the current cell, the status line)", [](Frame& f) { put(f, 0, 0, 'a', 0x70); },
       "\x1b[1;1H\x1b[0;7ma", mono},
      {"N/BG as reverse too", [](Frame& f) { put(f, 0, 0, 'a', 0x30); }, "\x1b[1;1H\x1b[0;7ma",
       mono},
      {"W+/N (status values) bold", [](Frame& f) { put(f, 0, 0, 'a', 0x0F); },
       "\x1b[1;1H\x1b[0;1ma", mono},
      {"*W+/N (the working word, errors)", [](Frame& f) { put(f, 0, 0, 'a', 0x8F); },
       "\x1b[1;1H\x1b[0;1;5ma", mono},
      {"blink the terminal cannot show", [](Frame& f) { put(f, 0, 0, 'a', 0x8F); },
       "\x1b[1;1H\x1b[0;1ma", mono_no_blink},
      {"dark grey is no highlight", [](Frame& f) { put(f, 0, 0, 'a', 0x08); }, "\x1b[1;1H\x1b[0ma",
       mono},
  });
  Shown shown;
  EXPECT_EQ(render(blank(), mono, shown).rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_EQ(render(blank(), rows(20), shown).find("\x1b[0;37;40m"), 0u);
  Shown small;
  RenderCaps tiny = mono;
  tiny.rows = 20;
  EXPECT_EQ(render(blank(), tiny, small).rfind("\x1b[0m\x1b[2J", 0), 0u);
}

TEST(TermRender, Cursor) {
  run({
      {"shown where it is",
       [](Frame& f) {
         f.cursor_on = true;
         f.image.row = 5;
         f.image.col = 10;
       },
       "\x1b[6;11H\x1b[?25h"},
      {"after drawing it is put back",
       [](Frame& f) {
         f.cursor_on = true;
         put(f, 9, 9, 'z');
       },
       "\x1b[10;10Hz\x1b[1;1H\x1b[?25h"},
      {"past the last column it stays in it",
       [](Frame& f) {
         f.cursor_on = true;
         f.image.row = 24;
         f.image.col = 80;
       },
       "\x1b[25;80H\x1b[?25h"},
  });
  // Once shown, a move alone is a move; switching it off hides it.
  Shown shown;
  Frame f = blank();
  f.cursor_on = true;
  RenderCaps caps;
  (void)render(f, caps, shown);
  f.image.col = 3;
  EXPECT_EQ(render(f, caps, shown), "\x1b[1;4H");
  f.cursor_on = false;
  EXPECT_EQ(render(f, caps, shown), "\x1b[?25l");
}

TEST(TermRender, TheRequestToEnlargeWrapsToTheWidth) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(enlarge_lines(5, 20),
            (Lines{"KORV needs an 80x25", "terminal; this one", "is 20x5. Please", "enlarge it."}));
  EXPECT_EQ(enlarge_lines(24, 79),
            (Lines{"KORV needs an 80x25 terminal; this one is 79x24. Please enlarge it."}));
  // Smaller still: as much as fits, a word longer than the width cut.
  EXPECT_EQ(enlarge_lines(3, 10), (Lines{"KORV needs", "an 80x25", "terminal;"}));
  EXPECT_EQ(enlarge_lines(2, 4), (Lines{"KORV", "need"}));
  EXPECT_EQ(enlarge_lines(1, 1), (Lines{"K"}));
  for (int rows = 1; rows <= 25; ++rows)
    for (int cols = 1; cols <= 80; ++cols)
      for (const std::string& line : enlarge_lines(rows, cols))
        ASSERT_LE(line.size(), static_cast<size_t>(cols)) << cols << "x" << rows;
}

TEST(TermRender, TerminalSizes) {
  run({
      {"24 rows: row 1 is not shown", [](Frame& f) { put(f, 1, 0, 'x'); }, "", rows(24)},
      {"24 rows: row 2 on terminal row 1", [](Frame& f) { put(f, 2, 0, 'x'); }, "\x1b[2;1Hx",
       rows(24)},
      {"larger: the top left", [](Frame& f) { put(f, 24, 79, 'x'); }, "\x1b[25;80Hx",
       rows(40, 132)},
  });

  // Too small: one request to enlarge, then nothing until it is large
  // enough, then a full repaint.
  Shown shown;
  Frame f = blank();
  RenderCaps small = rows(20, 70);
  EXPECT_EQ(render(f, small, shown),
            "\x1b[0;37;40m\x1b[2J\x1b[1;1HKORV needs an 80x25 terminal; this one is 70x20. "
            "Please enlarge it.\x1b[?25l");
  put(f, 0, 0, 'x');
  EXPECT_EQ(render(f, small, shown), "");
  Shown fresh;
  EXPECT_EQ(render(f, rows(5, 20), fresh),
            "\x1b[0;37;40m\x1b[2J\x1b[1;1HKORV needs an 80x25\x1b[2;1Hterminal; this one"
            "\x1b[3;1His 20x5. Please\x1b[4;1Henlarge it.\x1b[?25l")
      << "wrapped to the width";
  std::string full = render(f, RenderCaps{}, shown);
  EXPECT_EQ(full.rfind("\x1b[0;37;40m\x1b[2J\x1b[1;1Hx", 0), 0u) << full.substr(0, 40);
  EXPECT_EQ(full.size(), 14 + 2000 + 9 * 6 + 16 * 7) << "every cell, the cursor still off";
}

TEST(TermRender, FirstFrameAndInvalidation) {
  Shown shown;
  Frame f = blank();
  std::string first = render(f, RenderCaps{}, shown);
  // The clear in grey on black, then each row after one move, the cursor off.
  EXPECT_EQ(first.rfind("\x1b[0;37;40m\x1b[2J\x1b[1;1H", 0), 0u);
  EXPECT_EQ(first.size(), 14 + 2000 + 9 * 6 + 16 * 7 + 6);
  EXPECT_EQ(first.substr(first.size() - 6), "\x1b[?25l");
  shown.invalidate();  // a resize: everything again, the cursor state too
  EXPECT_EQ(render(f, RenderCaps{}, shown), first);
}

TEST(TermRender, SingleByteTerminal) {
  std::array<char32_t, 256> t;
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = b < 0x80 ? b : 0xFFFD;
  t[0xE1] = U'Б';
  TerminalCharset koi(cp866(), std::make_shared<CodePage>("koi", t));
  RenderCaps caps;
  caps.charset = &koi;
  run({{"a letter the page has, two it has not",
        [](Frame& f) {
          put(f, 0, 0, '\x81');  // Б
          put(f, 0, 1, '\xCD');  // ═
          put(f, 0, 2, '\x01');  // ☺
        },
        "\x1b[1;1H\xE1??", caps}});
}

// A table's characters outside code page 866 beside the frame characters:
// UTF-8 out, or the terminal's own byte.
TEST(TermRender, CharactersOutsideCodePage866) {
  auto foreign = [](Frame& f) {
    f.image.cells[0] = Cell::of(U'é', 0x07);
    f.image.cells[1] = Cell{0xCD, 0x07};  // ═
    f.image.cells[2] = Cell::of(U'€', 0x07);
  };
  run({{"UTF-8", foreign, "\x1b[1;1Hé═€"}});
  std::array<char32_t, 256> t;
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = b < 0x80 ? b : 0xFFFD;
  t[0xE9] = U'é';
  TerminalCharset latin(cp866(), std::make_shared<CodePage>("latin", t));
  RenderCaps caps;
  caps.charset = &latin;
  run({{"a single-byte terminal", foreign, "\x1b[1;1H\xE9??", caps}});
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A terminal cell stands for the screen cell the renderer puts there: the
// 24-row terminal leaves row 1 out, a larger one shows the screen at the
// top left, a smaller one only the request to enlarge.
TEST(TermRender, ScreenCellOfATerminalCell) {
  const struct {
    int rows, cols, trow, tcol;
    bool shown;
    int row, col;
  } cases[] = {
      {25, 80, 0, 0, true, 0, 0},      {25, 80, 24, 79, true, 24, 79},
      {25, 80, 24, 80, false, 0, 0},   {40, 120, 30, 5, false, 0, 0},
      {40, 120, 10, 100, false, 0, 0}, {40, 120, 10, 10, true, 10, 10},
      {24, 80, 0, 3, true, 0, 3},      {24, 80, 1, 3, true, 2, 3},
      {24, 80, 23, 3, true, 24, 3},    {20, 80, 5, 5, false, 0, 0},
      {25, 60, 5, 5, false, 0, 0},
  };
  for (const auto& c : cases) {
    RenderCaps caps;
    caps.rows = c.rows;
    caps.cols = c.cols;
    int row = 0, col = 0;
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols) + " at " +
                 std::to_string(c.trow) + "," + std::to_string(c.tcol));
    ASSERT_EQ(screen_cell(caps, c.trow, c.tcol, row, col), c.shown);
    if (c.shown) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(col, c.col);
    }
  }
}

}  // namespace
}  // namespace runtime
