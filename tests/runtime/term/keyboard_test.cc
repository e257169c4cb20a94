#include "runtime/term/keyboard.h"

#include <gtest/gtest.h>

#include "runtime/fake/headless.h"
#include "runtime/term/keys.h"

namespace runtime {
namespace {

struct KeyboardTest : ::testing::Test {
  fake::HeadlessTerminal term;
  Screen screen;
  Keyboard kb{term, screen};
};

TEST_F(KeyboardTest, InkeyForms) {
  term.idle(2);
  term.keys({key::AltF(1), 'x'});
  EXPECT_EQ(kb.inkey(), 0);  // idle polls find nothing
  EXPECT_EQ(kb.lastkey(), 0);
  EXPECT_EQ(kb.inkey(), 0);
  EXPECT_EQ(kb.inkey(), -30);
  EXPECT_EQ(kb.lastkey(), -30);
  EXPECT_EQ(kb.inkey_for(0.5), 'x');
  term.idle(1);
  term.key(key::Esc);
  EXPECT_EQ(kb.inkey_for(0.2), 0);
  EXPECT_EQ(kb.lastkey(), 'x');  // a poll without a key leaves LASTKEY
  EXPECT_EQ(kb.inkey_for(0.2), key::Esc);
}

TEST_F(KeyboardTest, WaitingReadSkipsIdlePolls) {
  term.idle(1000);
  term.key(key::Enter);
  EXPECT_EQ(kb.inkey_wait(), key::Enter);
  term.idle(5);
  term.key('q');
  EXPECT_EQ(kb.inkey_for(0), 'q');  // INKEY(0) waits
  EXPECT_TRUE(term.script_done());
}

TEST_F(KeyboardTest, EveryWaitShowsTheScreenFirst) {
  screen.say(3, 3, "hello");
  term.check([](const Screen& s) { EXPECT_EQ(s.row_text(3).substr(3, 5), "hello"); });
  term.key('a');
  EXPECT_EQ(kb.inkey_wait(), 'a');
  EXPECT_EQ(term.shows(), 1);
  EXPECT_EQ(term.idle_waits(), 1);
  // A poll shows the screen but is not an idle wait.
  term.key('b');
  EXPECT_EQ(kb.poll(), 'b');
  EXPECT_EQ(term.shows(), 2);
  EXPECT_EQ(term.idle_waits(), 1);
}

TEST_F(KeyboardTest, BufferComesFirstAsCharacters) {
  term.key('z');
  kb.push(key::F(2));
  kb.push(key::AltF(10));
  kb.push(key::Right);
  EXPECT_TRUE(kb.pending());
  EXPECT_EQ(kb.inkey(), 255);  // F2 back from the buffer
  EXPECT_EQ(kb.inkey(), 217);  // Alt-F10
  EXPECT_EQ(kb.inkey(), key::Right);
  EXPECT_EQ(kb.lastkey(), key::Right);
  EXPECT_FALSE(kb.pending());
  EXPECT_EQ(kb.inkey(), 'z');
}

TEST_F(KeyboardTest, KeyboardStringReplacesPendingKeys) {
  kb.push('a');
  kb.keyboard(
      std::string("\x1f"
                  "b\xe0",
                  3));
  EXPECT_EQ(kb.inkey(), key::CtrlPgUp);
  EXPECT_EQ(kb.inkey(), 'b');
  EXPECT_EQ(kb.inkey(), 0xE0);  // bytes, not signed chars
  kb.keyboard("x");
  kb.clear();
  EXPECT_FALSE(kb.pending());
}

TEST_F(KeyboardTest, KeyProceduresMatchBothForms) {
  int runs = 0;
  kb.set_key(key::F(2), [&] { ++runs; });
  ASSERT_NE(kb.key_proc(key::F(2)), nullptr);
  ASSERT_NE(kb.key_proc(255), nullptr);
  (*kb.key_proc(255))();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(kb.key_proc(key::F(3)), nullptr);
  EXPECT_EQ(kb.key_proc(key::F1), nullptr);
  kb.set_key(key::F(2), nullptr);
  EXPECT_EQ(kb.key_proc(key::F(2)), nullptr);
}

TEST_F(KeyboardTest, ExhaustedScriptThrowsWithTheScreen) {
  screen.say(0, 0, "Record 1/5");
  try {
    kb.inkey();
    FAIL() << "no throw";
  } catch (const fake::ScriptExhausted& e) {
    EXPECT_NE(e.screen.find("Record 1/5"), std::string::npos);
  }
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// Mouse reports become the keys the innermost scope says, else the base's;
// none reach a reader as mouse codes, and the keys of one report survive a
// KEYBOARD in between, as typed keys do.
TEST_F(KeyboardTest, MouseReportsBecomeTheKeysOfTheirScope) {
  const int click = key::mouse(key::Mouse::Click, 24, 76);
  const int wheel = key::mouse(key::Mouse::WheelDown, 5, 5);
  kb.set_mouse_base([](const MouseEvent& e) -> std::optional<std::vector<int>> {
    if (e.row == 24) return std::vector<int>{key::F(10)};
    return std::nullopt;
  });
  term.keys({wheel, click});
  EXPECT_EQ(kb.inkey_wait(), key::F(10));  // the wheel: nobody's, dropped
  {
    Keyboard::MouseScope outer(kb, [](const MouseEvent&) {
      return std::optional<std::vector<int>>(std::vector<int>{'o'});
    });
    Keyboard::MouseScope inner(kb, [](const MouseEvent& e) -> std::optional<std::vector<int>> {
      if (e.what == key::Mouse::Click) return std::nullopt;  // the next one decides
      return std::vector<int>{key::Down, key::Down, key::Enter};
    });
    term.keys({wheel, click});
    EXPECT_EQ(kb.inkey_wait(), key::Down);
    kb.keyboard("z");  // drops the buffer, not the rest of the report
    EXPECT_EQ(kb.inkey_wait(), 'z');
    EXPECT_EQ(kb.inkey_wait(), key::Down);
    EXPECT_EQ(kb.lastkey(), key::Down);
    EXPECT_EQ(kb.inkey_wait(), key::Enter);
    EXPECT_EQ(kb.inkey_wait(), 'o');  // the click, passed on by the inner scope
  }
  term.keys({wheel, 'x'});
  EXPECT_EQ(kb.inkey_wait(), 'x');
  // A poll that meets a report nobody takes finds no key.
  kb.set_mouse_base({});
  term.keys({wheel});
  EXPECT_EQ(kb.poll(), 0);
  EXPECT_TRUE(term.script_done());
}

}  // namespace
}  // namespace runtime
