// Numbers another writer stored otherwise than their declared layout
// (fixture wide_values.dbf): the other rows, the current cell and the form
// show one value one way; an edit of one digit stores what the user sees; a
// number wider than the screen keeps to its column.
#include <gtest/gtest.h>

#include <string>

#include "edit_rig.h"

namespace {

namespace key = runtime::key;

// WIDE: NAME C(8) in columns 1-8, MONEY N(12,3) in 11-22, AREA N(12,4) in
// 25-36; records 1 to 3 on grid rows 5 to 7.
constexpr int kMoney = 11, kArea = 25;

std::string field_bytes(const std::string& dbf, int rec, int offset, int len) {
  const size_t header = 32 + 6 * 32 + 1, reclen = 1 + 8 + 12 + 12 + 20 + 24 + 120;
  return dbf.substr(header + (rec - 1) * reclen + 1 + offset, static_cast<size_t>(len));
}

TEST(StoredNumbers, TheRowsTheCurrentCellAndTheFormShowOneValueAlike) {
  fake::Station st;
  st.copy_table("wide_values", "WIDE");
  auto money = [](const runtime::Screen& s, int row) { return fake::cells(s, row, kMoney, 12); };
  st.at_idle([&](const runtime::Screen& s) {
      EXPECT_EQ(money(s, 5), " 31647227904");
      EXPECT_EQ(fake::cells(s, 6, kArea, 12), "123456789.12");
    })
      .press(key::Right)  // the current cell
      .at_idle([&](const runtime::Screen& s) { EXPECT_EQ(money(s, 5), " 31647227904"); })
      .press(key::Down)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(money(s, 5), " 31647227904");
        EXPECT_EQ(money(s, 6), "       1.500");
      })
      .press(key::F(4))
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 2, 23), "     Money        1.500");
        EXPECT_EQ(fake::cells(s, 6, 2, 23), "      Area 123456789.12");
      })
      .press(key::Up)
      .check([](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 2, 23), "     Money  31647227904");
        // The digits that fit: 20 columns are one too few for all of them.
        EXPECT_EQ(fake::cells(s, 7, 2, 31), "      Tiny 0.000087745897954239");
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"wide"}), 0);
}

// End, Backspace and a digit (insert on, as korv starts) put the digit in
// place of the one before the last, and that is what is stored (31647227904
// became 0.500, 123456789.12 0.0000).
TEST(StoredNumbers, OneDigitChangedIsStoredAsSeen) {
  fake::Station st;
  st.copy_table("wide_values", "WIDE");
  st.press({key::Right, key::Enter})
      .keys({key::End, key::Backspace, '5'})
      .check([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, kMoney, 12), " 31647227954");
      })
      .key(key::Enter)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, kMoney, 12), " 31647227954");
      })
      .press({key::Down, key::F(4)})
      .press(key::Enter)
      .keys({key::Enter, key::Enter, key::End, key::Backspace, '0'})
      .check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 6, 13, 12), "123456789.02"); })
      .key(key::CtrlW)
      .press(key::Esc);
  EXPECT_EQ(st.run({"wide"}), 0);
  const std::string dbf = st.get("WIDE.DBF");
  EXPECT_EQ(field_bytes(dbf, 1, 8, 12), " 31647227954");
  EXPECT_EQ(field_bytes(dbf, 2, 20, 12), "123456789.02");
  // Nothing else of the records changed.
  EXPECT_EQ(field_bytes(dbf, 1, 20, 12), "   2561.5000");
  EXPECT_EQ(field_bytes(dbf, 2, 8, 12), "       1.500");
}

// HUGE N(120,2): its column is the area's width and shows the number's end;
// nothing is written past the frame, for the other rows or the current cell.
TEST(StoredNumbers, ANumberWiderThanTheScreenKeepsToItsColumn) {
  fake::Station st;
  st.copy_table("wide_values", "WIDE");
  auto frame_whole = [](const runtime::Screen& s) {
    for (int row = 5; row <= 8; ++row) {
      EXPECT_EQ(fake::cells(s, row, 0, 1), "│") << row;
      const std::string bar = fake::cells(s, row, 79, 1);
      EXPECT_TRUE(bar == "░" || bar == "█") << row << " " << bar;
    }
  };
  st.press(key::CtrlEnd)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 59, 20), "12345678901234568.00");
        EXPECT_EQ(fake::cells(s, 6, 59, 20), "               -7.25");
        EXPECT_EQ(fake::cells(s, 7, 59, 20), "                0.00");
        frame_whole(s);
      })
      .press(key::Down)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 5, 59, 20), "12345678901234568.00");
        frame_whole(s);
      })
      .press(key::Enter)
      .check([&](const runtime::Screen& s) { frame_whole(s); })
      .key(key::Esc)
      .at_idle([&](const runtime::Screen& s) {
        EXPECT_EQ(fake::cells(s, 6, 59, 20), "               -7.25");
        frame_whole(s);
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"wide"}), 0);
}

}  // namespace

namespace {

// A value that did not fit its field (asterisks stored, a GIS NULL) shows
// as stored in the current cell as in the other rows (gis_wide.dbf, record
// 5 SHARE, the last column).
TEST(StoredNumbers, AsterisksShowAsStoredInTheCurrentCellToo) {
  fake::Station st;
  st.copy_table("gis_wide", "GIS");
  st.press({key::CtrlEnd, key::CtrlPgDn})
      .at_idle([](const runtime::Screen& s) {
        EXPECT_TRUE(fake::row_has(s, 9, "************")) << fake::cells(s, 9, 0, 80);
        EXPECT_TRUE(fake::row_has(s, 5, "   0.1111049")) << fake::cells(s, 5, 0, 80);
      })
      .press(key::Esc);
  EXPECT_EQ(st.run({"gis"}), 0);
}

}  // namespace
