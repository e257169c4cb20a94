#include "runtime/term/screen.h"

#include <gtest/gtest.h>

#include "support/screen_text.h"

namespace runtime {
namespace {

using support::cell_bytes;

TEST(ParseColor, Notation) {
  struct Case {
    const char* text;
    bool ok;
    int attr;
  } cases[] = {
      {"W/N", true, 0x07},     {"BG+/B", true, 0x1B}, {"GR+/N", true, 0x0E}, {"N/BG", true, 0x30},
      {"*W+/R", true, 0xCF},   {"W+/R*", true, 0xCF}, {"n/bg", true, 0x30},  {"rb/gr", true, 0x65},
      {"Gr+/rB", true, 0x5E},  {"BR/W", true, 0x75},  {"W", true, 0x07},     {"/B", true, 0x10},
      {" W / B ", true, 0x17}, {"15/1", true, 0x1F},  {"N/W", true, 0x70},   {"*W+/N", true, 0x8F},
      {"", false, 0},          {"   ", false, 0},     {"X/B", false, 0},     {"W/N/B", false, 0},
      {"W/Q", false, 0},       {"16/0", false, 0},
  };
  for (const auto& c : cases) {
    ParsedColor p = parse_color(c.text);
    EXPECT_EQ(p.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p.attr, c.attr) << c.text;
    }
  }
}

TEST(SetColor, PlacesAndPrevious) {
  Screen s;
  EXPECT_EQ(s.color(), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(s.setcolor("BG+/B,N/BG"), "W/N,N/W,N/N,N/N,N/W");
  EXPECT_EQ(s.attr(kStandard), 0x1B);
  EXPECT_EQ(s.attr(kEnhanced), 0x30);
  EXPECT_EQ(s.attr(kUnselected), 0x70);
  // "" and what is not a colour keep their place.
  EXPECT_EQ(s.setcolor(",GR+/N,,,w/b"), "BG+/B,N/BG,N/N,N/N,N/W");
  EXPECT_EQ(s.color(), "BG+/B,GR+/N,N/N,N/N,W/B");
  s.setcolor("nonsense");
  EXPECT_EQ(s.attr(kStandard), 0x1B);
  // The returned string sets the same colours again, blink included.
  s.setcolor("*W+/R");
  std::string saved = s.setcolor("W/N");
  s.setcolor(saved);
  EXPECT_EQ(s.attr(kStandard), 0xCF);
}

TEST(ScreenWrite, WrapsAtColumn79AndDropsPastTheEnd) {
  Screen s;
  s.write(0, 78, "abc", 0x1E);
  EXPECT_EQ(cell_bytes(s, 0, 78, 2), "ab");
  EXPECT_EQ(s.at(1, 0).ch, 'c');
  EXPECT_EQ(s.at(1, 0).attr, 0x1E);
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 1);

  s.write(3, 78, "xy", 0x07);  // ends exactly at the row's end
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 80);

  s.write(24, 79, "zq", 0x07);  // the q falls off the screen
  EXPECT_EQ(s.at(24, 79).ch, 'z');
  EXPECT_EQ(s.row(), 24);

  s.write(5, 10, "", 0x07);
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.col(), 10);

  s.write(-1, 79, "AB", 0x07);  // the cell before row 0 is dropped
  EXPECT_EQ(s.at(0, 0).ch, 'B');
}

TEST(ScreenWrite, SayUsesTheColourPlaces) {
  Screen s;
  s.setcolor("W+/B,N/W");
  s.say(2, 3, "x");
  s.say_enhanced(2, 4, "y");
  EXPECT_EQ(s.at(2, 3).attr, 0x1F);
  EXPECT_EQ(s.at(2, 4).attr, 0x70);
}

TEST(ScreenClear, LineScreenRectAll) {
  Screen s;
  s.setcolor("W/N");
  for (int r = 0; r < kRows; ++r) s.write(r, 0, std::string(80, 'x'), 0x07);
  s.setcolor("W/B");
  s.clear_eol(2, 70);
  EXPECT_EQ(cell_bytes(s, 2, 68, 4), "xx  ");
  EXPECT_EQ(s.at(2, 79).attr, 0x17);
  EXPECT_EQ(s.at(3, 0).ch, 'x');

  s.clear_rect(5, 10, 6, 11);
  EXPECT_EQ(cell_bytes(s, 5, 9, 4), "x  x");
  EXPECT_EQ(cell_bytes(s, 6, 9, 4), "x  x");
  EXPECT_EQ(cell_bytes(s, 7, 9, 4), "xxxx");
  EXPECT_EQ(s.row(), 5);
  EXPECT_EQ(s.col(), 10);

  s.clear_eos(20, 40);
  EXPECT_EQ(cell_bytes(s, 20, 38, 3), "xx ");
  EXPECT_EQ(cell_bytes(s, 21, 0, 2), "  ");
  EXPECT_EQ(s.at(24, 79).ch, ' ');

  s.clear();
  EXPECT_EQ(s.row(), 0);
  EXPECT_EQ(s.col(), 0);
  EXPECT_EQ(s.at(10, 10), (Cell{' ', 0x17}));
}

TEST(ScreenBox, FrameAndFill) {
  Screen s;
  s.setcolor("N/W");
  std::string frame = utf8_to_cp866("┌─╥║╝═╘│");
  s.box(1, 2, 4, 6, frame + ".");
  EXPECT_EQ(cp866_to_utf8(cell_bytes(s, 1, 0, 8)), "  ┌───╥ ");
  EXPECT_EQ(cp866_to_utf8(cell_bytes(s, 2, 0, 8)), "  │...║ ");
  EXPECT_EQ(cp866_to_utf8(cell_bytes(s, 3, 0, 8)), "  │...║ ");
  EXPECT_EQ(cp866_to_utf8(cell_bytes(s, 4, 0, 8)), "  ╘═══╝ ");
  EXPECT_EQ(s.at(1, 2).attr, 0x70);
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 3);
  // Without a fill character the inside is kept.
  s.write(11, 3, "in", 0x07);
  s.box(10, 2, 12, 5, frame);
  EXPECT_EQ(cp866_to_utf8(cell_bytes(s, 11, 0, 6)), "  │in║");
}

TEST(ScreenSave, RectanglePairsAndWholeImage) {
  Screen s;
  s.write(3, 4, "ab", 0x1E);
  s.write(4, 4, "cd", 0x2F);
  std::string pairs = s.savescreen(3, 4, 4, 5);
  EXPECT_EQ(pairs, std::string("a\x1e"
                               "b\x1e"
                               "c\x2f"
                               "d\x2f"));
  Image img = s.save();
  s.clear();
  s.restscreen(10, 20, 11, 21, pairs);
  EXPECT_EQ(cell_bytes(s, 10, 20, 2), "ab");
  EXPECT_EQ(cell_bytes(s, 11, 20, 2), "cd");
  EXPECT_EQ(s.at(11, 21).attr, 0x2F);
  // A short string restores what it holds.
  s.restscreen(0, 0, 0, 3, "xy");
  EXPECT_EQ(s.at(0, 0).ch, 'x');
  EXPECT_EQ(s.at(0, 1).ch, ' ');
  // Outside the screen: clipped, nothing wrapped.
  EXPECT_EQ(s.savescreen(24, 78, 30, 90).size(), 4u);
  EXPECT_EQ(s.savescreen(5, 5, 4, 4), "");

  s.set_pos(7, 8);
  s.restore(img);
  EXPECT_EQ(cell_bytes(s, 3, 4, 2), "ab");
  EXPECT_EQ(s.at(10, 20).ch, ' ');
  EXPECT_EQ(s.row(), img.row);
  EXPECT_EQ(s.col(), img.col);
}

TEST(ScreenConsole, LinesAndScroll) {
  Screen s;
  s.console("\r\nfirst");
  EXPECT_EQ(s.row_text(1).substr(0, 6), "first ");
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.col(), 5);
  s.set_pos(24, 0);
  s.console("last\r\nnext");
  EXPECT_EQ(s.row_text(23).substr(0, 5), "last ");
  EXPECT_EQ(s.row_text(24).substr(0, 5), "next ");
  EXPECT_EQ(s.row_text(0).substr(0, 6), "first ");  // scrolled up by one
  // A long line goes on at the next row.
  s.console("\r\n" + std::string(85, 'z'));
  EXPECT_EQ(s.row_text(24).substr(0, 6), "zzzzz ");
}

TEST(Screen, GenerationBumpsOnChange) {
  Screen s;
  uint64_t g = s.generation();
  s.say(0, 0, "x");
  EXPECT_GT(s.generation(), g);
  g = s.generation();
  s.restore(s.save());
  EXPECT_GT(s.generation(), g);
}

// Text of other code pages: what page 866 has is its byte, the rest is held
// in the cell; a window's shadow (pairs with new attributes) keeps it.
TEST(ScreenWrite, TextOfOtherCodePages) {
  const CodePage& w = *CodePage::by_name("1252");
  const CodePage& u8 = *CodePage::by_name("UTF-8");
  Screen s;
  s.write(0, 0, "Lom\xE9 \xA0\x01", 0x1E, w);
  EXPECT_EQ(s.cells_text(0, 0, 7), "Lomé \u00A0☺");
  EXPECT_EQ(s.at(0, 3).ch, '?');
  EXPECT_EQ(s.at(0, 3).u, u'é');
  EXPECT_EQ(s.at(0, 5).ch, 0xFF);  // the no-break space page 866 has
  EXPECT_EQ(s.at(0, 5).u, 0);
  EXPECT_EQ(s.col(), 7);
  s.write(1, 78, "S\xC3\xA3o \xE9\xD0\x96", 0x07, u8);  // wraps like any text
  EXPECT_EQ(s.cells_text(1, 78, 2), "Sã");
  EXPECT_EQ(s.cells_text(2, 0, 4), "o éЖ");
  EXPECT_EQ(s.at(2, 3).ch, 0x86);  // Ж as page 866's byte
  EXPECT_EQ(s.row(), 2);
  EXPECT_EQ(s.col(), 4);

  std::string pairs = s.savescreen(0, 0, 0, 6);
  EXPECT_EQ(pairs.substr(6, 2), "?\x1E");
  for (size_t k = 1; k < pairs.size(); k += 2) pairs[k] = 0x07;
  s.restscreen(0, 0, 0, 6, pairs);
  EXPECT_EQ(s.cells_text(0, 0, 7), "Lomé \u00A0☺");
  EXPECT_EQ(s.at(0, 3).attr, 0x07);
  Image img = s.save();
  s.restscreen(0, 3, 0, 3, "X\x07");  // another byte: the character goes
  EXPECT_EQ(s.cells_text(0, 0, 4), "LomX");
  s.restore(img);
  EXPECT_EQ(s.cells_text(0, 0, 4), "Lomé");
  // Code page 866 text written as a table's is the same bytes.
  Screen a, b;
  a.write(3, 0, "\x80\xCD\x01", 0x07);
  b.write(3, 0, "\x80\xCD\x01", 0x07, cp866());
  EXPECT_EQ(a.savescreen(3, 0, 3, 2), b.savescreen(3, 0, 3, 2));
}

}  // namespace
}  // namespace runtime
