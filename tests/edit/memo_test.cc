// The memo window: its frame, title, key bar and status line while the
// editor runs, F2 and F10, read-only viewing, the screen given back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "edit/edit.h"
#include "edit_rig.h"

namespace {

using edit_test::Rig;
using runtime::Value;
namespace key = runtime::key;

// The script is queued before MEMOBOX is called and plays while the box waits for input, so the
// checks inside it see the window open; those after the call see what is left once it has closed.
TEST(MemoBox, WindowKeyBarAndLineDisplay) {
  Rig r;
  browse::STAT_INIT(r.app());
  // Saved after STAT_INIT, so whatever that call puts on the screen belongs to the picture the box
  // has to give back.
  runtime::Image before = r.st.rt.screen.save();
  r.st.check([&](const runtime::Screen& s) {
        // Rows 5-21, columns 10-69, the title centred on the top frame.
        EXPECT_EQ(fake::cells(s, 5, 38, 5), "NOTES");
        EXPECT_EQ(fake::cells(s, 6, 11, 10), "first note");
        // Rows 5 to 21 make 17, two more than the height of 15 passed in, so the frame comes on
        // top of the height; columns 10 to 69 make 60, so the width includes it.
        EXPECT_EQ(s.at(21, 10).ch, static_cast<uint8_t>(r.p.g.WNBORDER[6]));
        EXPECT_EQ(s.at(21, 69).ch, static_cast<uint8_t>(r.p.g.WNBORDER[4]));
        EXPECT_EQ(s.at(6, 11).attr, fake::attr_of(r.p.g.SYSWTXCOL));
        EXPECT_TRUE(fake::row_has(s, 24, "Quit"));
        EXPECT_TRUE(fake::row_has(s, 24, "Update"));
        EXPECT_FALSE(fake::row_has(s, 24, "Search"));
        EXPECT_TRUE(fake::row_has(s, 0, "MEMO EDIT"));
        // The start position shows at once.
        EXPECT_EQ(fake::cells(s, 0, 0, 15), "L:    1C:    0 ");
        EXPECT_EQ(s.at(0, 0).attr, fake::attr_of(r.p.g.SYSSTLCOL));
        EXPECT_EQ(s.at(0, 6).attr, fake::attr_of(r.p.g.SYSSTHCOL));
      })
      .key(key::End)
      .idle(1)
      .check(
          [](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 0, 0, 15), "L:    1C:   10 "); })
      .key('!')
      .key(key::F(2));
  auto text = edit::MEMOBOX(r.app(), 5, 10, Value::memo("first note"), "NOTES", 15, 60, true);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "first note!");
  EXPECT_EQ(r.st.rt.kb.lastkey(), key::CtrlW);
  EXPECT_EQ(r.st.rt.screen.save().cells, before.cells);  // status line and key bar back
  EXPECT_TRUE(r.st.term.script_done());
}

TEST(MemoBox, AbandonAndReadOnly) {
  struct Case {
    const char* what;
    bool editable;
    int end;
    const char* result;
    // What the box leaves as the last key, not the key pressed: F2 becomes Ctrl-W and F10 becomes
    // Esc. The text comes back either way, so this is what tells saving from abandoning.
    int lastkey;
  };
  const Case cases[] = {
      {"F10 abandons", true, key::F(10), "text", key::Esc},
      {"Esc abandons", true, key::Esc, "text", key::Esc},
      {"read-only, F2 closes", false, key::F(2), "text", key::CtrlW},
      {"read-only, F10 closes", false, key::F(10), "text", key::Esc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    // The x must not reach the result: an editable box drops it on abandoning, a read-only one
    // does not take it.
    r.st.key('x').key(c.end);
    auto text = edit::MEMOBOX(r.app(), 5, 10, Value::memo("text"), "NOTES", 15, 60, c.editable);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.result);
    EXPECT_EQ(r.st.rt.kb.lastkey(), c.lastkey);
    EXPECT_TRUE(r.st.term.script_done());
  }
}

TEST(MemoBox, DefaultSizeCentredAndRefusals) {
  Rig r;
  r.st.check([](const runtime::Screen& s) {
        // 24 rows by 78 columns: rows 0-23, columns 1-78.
        EXPECT_EQ(fake::cells(s, 1, 2, 4), "text");
        EXPECT_NE(s.at(23, 1).ch, ' ');
        EXPECT_NE(s.at(23, 78).ch, ' ');
      })
      .key(key::Esc);
  // A negative position and zero sizes select the default window. Esc still returns a value, so an
  // empty optional means refusal, not abandoning.
  auto text = edit::MEMOBOX(r.app(), -1, -1, Value::chr("text"), "T", 0, 0, true);
  EXPECT_EQ(text, std::optional<std::string>("text"));
  runtime::Image before = r.st.rt.screen.save();
  EXPECT_FALSE(edit::MEMOBOX(r.app(), 5, 10, Value::num(1), "N", 15, 60, true).has_value());
  EXPECT_EQ(r.st.rt.screen.save().cells, before.cells);
}

}  // namespace
