/*
 * Tests the window primitives under the dialogs: centring, padding, the opening and closing
 * animations, and the shadow. The screen is first filled with letters in attribute 0x1E, so a cell
 * that still has this attribute was left alone and one with 0x07 is in shadow. The recording
 * terminal keeps each frame shown, and the tests count the frames added by a call and read the box
 * edges from them.
 */
#include <gtest/gtest.h>

#include "support/toolkit_fixture.h"
#include "ui/ui.h"

namespace {

using toolkit_test::Toolkit;

// Eight frame characters clockwise from the top left, then the fill. Each is one CP866 byte, so
// index 0 is the top-left corner, 2 the top-right and 6 the bottom-left.
std::string frame_of(const Toolkit& t) { return t.g.WNBORDER + t.g.WNBACKGR; }

// The left and right columns of the box drawn on `row` of a frame: the
// positions of the top-left and top-right corners.
std::pair<int, int> box_columns(const runtime::Image& img, int row, const std::string& brdr) {
  // A corner that is not found stays -1. The left edge takes the first match and the right edge
  // the last, so the row should hold a single box.
  int left = -1, right = -1;
  for (int c = 0; c < runtime::kCols; ++c) {
    uint8_t ch = img.cells[row * runtime::kCols + c].ch;
    if (ch == static_cast<uint8_t>(brdr[0]) && left < 0) left = c;
    if (ch == static_cast<uint8_t>(brdr[2])) right = c;
  }
  return {left, right};
}

// The results are half of the free space on an 80 by 25 screen, rounded down and held at 0: for 9
// that is 71 / 2 = 35 and 16 / 2 = 8, and for 81 it is 0 in both directions.
TEST(Centring, HctAndVct) {
  struct Case {
    int ln, hct, vct;
  };
  for (Case c : {Case{9, 35, 8}, Case{80, 0, 0}, Case{81, 0, 0}, Case{100, 0, 0}, Case{3, 38, 11},
                 Case{4, 38, 10}, Case{24, 28, 0}, Case{0, 40, 12}}) {
    EXPECT_EQ(ui::HCT(c.ln), c.hct) << c.ln;
    EXPECT_EQ(ui::VCT(c.ln), c.vct) << c.ln;
  }
}

// A text that is too long loses its end in PAD and its beginning in LPAD. Width 0 gives an empty
// string.
TEST(Padding, PadKeepsTheStartLpadTheEnd) {
  EXPECT_EQ(ui::PAD("ab", 4), "ab  ");
  EXPECT_EQ(ui::PAD("abcdef", 4), "abcd");
  EXPECT_EQ(ui::LPAD("ab", 4), "  ab");
  EXPECT_EQ(ui::LPAD("abcdef", 4), "cdef");
  EXPECT_EQ(ui::PAD("abc", 0), "");
  EXPECT_EQ(ui::LPAD("abc", 0), "");
  EXPECT_EQ(ui::PAD("", 3), "   ");
}

TEST(Wexpand, FramesWidenFromTheMiddleThenTheFinalBoxAndShadow) {
  Toolkit t;
  t.fill_screen();
  // The window is drawn in the current screen colour, which the caller therefore sets first.
  t.rt.screen.setcolor("N/W");
  size_t before = t.term.frames.size();
  ui::WEXPAND(t.app, 8, 10, 16, 70, frame_of(t));
  std::vector<std::pair<int, int>> seen;
  for (size_t i = before; i < t.term.frames.size(); ++i)
    seen.push_back(box_columns(t.term.frames[i], 8, frame_of(t)));
  // The middle of columns 10 to 70 is 40. The edges start at 39 and 41 and move two columns a
  // frame, reaching 11 and 69 in the fifteenth; the final box from 10 to 70 goes to the screen
  // without a frame of its own.
  ASSERT_EQ(seen.size(), 15u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)].first, 39 - 2 * i);
    EXPECT_EQ(seen[static_cast<size_t>(i)].second, 41 + 2 * i);
  }
  // Every frame has the full height.
  const auto& first = t.term.frames[before];
  EXPECT_EQ(first.cells[16 * 80 + 39].ch, static_cast<uint8_t>(t.g.WNBORDER[6]));
  ASSERT_EQ(t.term.tones().size(), 1u);
  EXPECT_EQ(t.term.tones()[0], (fake::Tone{280, 1, false}));
  EXPECT_FALSE(t.term.tones()[0].warning);

  // Final box: frame characters, blank inside in the window colour.
  uint8_t win = Toolkit::colour("N/W");
  EXPECT_EQ(t.text(8, 10, 3), "┌──");
  EXPECT_EQ(t.text(8, 68, 3), "──╥");
  EXPECT_EQ(t.text(12, 10, 1), "│");
  EXPECT_EQ(t.text(12, 70, 1), "║");
  EXPECT_EQ(t.text(16, 10, 2), "╘═");
  EXPECT_EQ(t.text(16, 70, 1), "╝");
  EXPECT_EQ(t.text(12, 11, 59), std::string(59, ' '));
  EXPECT_EQ(t.attr(12, 40), win);
  // Shadow: row 17 from column 11 to 71 and column 71 from row 9 to 17,
  // characters kept, attribute 7.
  for (int c = 11; c <= 71; ++c) {
    EXPECT_EQ(t.attr(17, c), 0x07) << c;
    EXPECT_EQ(t.rt.screen.at(17, c).ch, 'a' + (17 + c) % 26);
  }
  for (int r = 9; r <= 17; ++r) EXPECT_EQ(t.attr(r, 71), 0x07) << r;
  // These cells bound the shadow: it starts one column right of the window and one row below its
  // top, and is one cell thick.
  EXPECT_EQ(t.attr(17, 10), 0x1E);
  EXPECT_EQ(t.attr(8, 71), 0x1E);
  EXPECT_EQ(t.attr(18, 72), 0x1E);
}

// With 79 columns between the edges the animation starts at 38 and 41, and its twentieth frame is
// 38 - 2 * 19 = 0 to 41 + 2 * 19 = 79, already the full width. There is no column 80, so the right
// shadow falls on the window's own edge.
TEST(Wexpand, MainFrameDrawsTwentyFramesAndShadowsOnItsOwnEdges) {
  Toolkit t;
  t.fill_screen();
  t.rt.screen.setcolor("BG+/B");
  size_t before = t.term.frames.size();
  ui::WEXPAND(t.app, 2, 0, 23, 79, frame_of(t));
  ASSERT_EQ(t.term.frames.size() - before, 20u);
  EXPECT_EQ(box_columns(t.term.frames[before], 2, frame_of(t)), std::make_pair(38, 41));
  EXPECT_EQ(box_columns(t.term.frames.back(), 2, frame_of(t)), std::make_pair(0, 79));
  for (int c = 1; c <= 79; ++c) EXPECT_EQ(t.attr(24, c), 0x07) << c;
  EXPECT_EQ(t.attr(24, 0), 0x1E);
  for (int r = 3; r <= 24; ++r) EXPECT_EQ(t.attr(r, 79), 0x07) << r;
  EXPECT_EQ(t.attr(2, 79), Toolkit::colour("BG+/B"));
  EXPECT_EQ(t.text(23, 79, 1), "╝");  // the character stays under the shadow
}

// The count depends on the distance between the edges: none for 0, one for 1 to 5, two for 6. The
// opening tone sounds even when no frame is drawn.
TEST(Wexpand, NarrowWindows) {
  // Width difference -> animation frames drawn.
  struct Case {
    int x2;
    size_t frames;
  };
  for (Case c : {Case{30, 0}, Case{31, 1}, Case{32, 1}, Case{33, 1}, Case{34, 1}, Case{35, 1},
                 Case{36, 2}}) {
    Toolkit t;
    size_t before = t.term.frames.size();
    ui::WEXPAND(t.app, 5, 30, 9, c.x2, frame_of(t));
    EXPECT_EQ(t.term.frames.size() - before, c.frames) << c.x2;
    EXPECT_EQ(t.term.tones().size(), 1u) << c.x2;
    if (c.frames == 1 && c.x2 <= 33) {
      // The one frame is the final box itself.
      EXPECT_EQ(box_columns(t.term.frames.back(), 5, frame_of(t)), std::make_pair(30, c.x2));
    }
  }
}

// With the animation off the tone goes too, and the box is put on the screen without a frame being
// shown. Cell 17, 11 would be the first of the bottom shadow.
TEST(Wexpand, StyleSwitchesOff) {
  Toolkit t;
  t.g.WNEXPAND = false;
  t.g.WNSHADOW = false;
  t.fill_screen();
  size_t before = t.term.frames.size();
  ui::WEXPAND(t.app, 8, 10, 16, 70, frame_of(t));
  EXPECT_EQ(t.term.frames.size(), before);
  EXPECT_TRUE(t.term.tones().empty());
  EXPECT_EQ(t.text(8, 10, 1), "┌");
  EXPECT_EQ(t.attr(17, 11), 0x1E);
}

TEST(Wshrink, FlashesNarrowingFramesAndEndsOnTheSavedScreen) {
  Toolkit t;
  t.fill_screen();
  // The picture has to be taken before the window opens, so that it contains neither the box nor
  // its shadow.
  runtime::Image saved = t.rt.screen.save();
  t.rt.screen.setcolor("N/W");
  ui::WEXPAND(t.app, 8, 10, 16, 70, frame_of(t));
  size_t before = t.term.frames.size();
  ui::WSHRINK(t.app, 8, 10, 16, 70, frame_of(t), saved);
  ASSERT_EQ(t.term.frames.size() - before, 15u);
  // The frames start at the full width and lose two columns on each side, so the last one runs
  // from 38 to 42.
  for (int i = 0; i < 15; ++i) {
    const auto& f = t.term.frames[before + static_cast<size_t>(i)];
    EXPECT_EQ(box_columns(f, 8, frame_of(t)), std::make_pair(10 + 2 * i, 70 - 2 * i)) << i;
    // Outside the flashing frame the saved screen is back.
    EXPECT_EQ(f.cells[12 * 80 + 10 + 2 * i - 1].attr, 0x1E);
  }
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), saved));
  // The first tone belongs to the opening above, the second to the closing.
  ASSERT_EQ(t.term.tones().size(), 2u);
  EXPECT_EQ(t.term.tones()[1], (fake::Tone{200, 1, false}));
}

TEST(Wshrink, WithoutAnimationOnlyRestores) {
  Toolkit t;
  t.g.WNSHRINK = false;
  t.fill_screen();
  runtime::Image saved = t.rt.screen.save();
  // The box is drawn directly rather than through WEXPAND, whose tone and frames would spoil the
  // checks for silence below.
  t.rt.screen.box(8, 10, 16, 70, frame_of(t));
  size_t before = t.term.frames.size();
  ui::WSHRINK(t.app, 8, 10, 16, 70, frame_of(t), saved);
  EXPECT_EQ(t.term.frames.size(), before);
  EXPECT_TRUE(t.term.tones().empty());
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), saved));
}

// The window already touches the bottom and right borders of the screen, so its shadow lies on its
// own last row and column instead of beyond them. It still starts one cell in, at column 61 and
// row 21.
TEST(Wshadow, HeldAtTheLastRowAndColumn) {
  Toolkit t;
  t.fill_screen();
  ui::WSHADOW(t.app, 20, 60, 24, 79);
  for (int c = 61; c <= 79; ++c) EXPECT_EQ(t.attr(24, c), 0x07) << c;
  EXPECT_EQ(t.attr(24, 60), 0x1E);
  for (int r = 21; r <= 24; ++r) EXPECT_EQ(t.attr(r, 79), 0x07) << r;
  EXPECT_EQ(t.attr(20, 79), 0x1E);
  EXPECT_EQ(t.attr(23, 78), 0x1E);
}

}  // namespace
