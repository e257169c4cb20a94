// The memo editor: saving and abandoning, the callback's modes and the
// line and column it is told, word wrap, the editing keys, line ends of
// other editors, sideways scrolling and read-only viewing.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/term/keys.h"
#include "support/engine_harness.h"

namespace {

using engines_test::Harness;
namespace key = runtime::key;

// The window of the program's memo box: rows 6-20, columns 11-68.
constexpr int kTop = 6, kLeft = 11, kBottom = 20, kRight = 68;

struct Call {
  int mode, line, col, lastkey;
};

// The program's callback: wrap off at the start, F2 saves, F10 abandons
// (by putting Ctrl-W or Esc into the keyboard).
struct Callback {
  Harness& h;
  std::vector<Call> calls;
  int state = 0;
  bool toggle_wrap = true;
  runtime::MemoUdf udf() {
    return [this](int mode, int line, int col) {
      calls.push_back({mode, line, col, h.rt.kb.lastkey()});
      if (mode == 3) {
        if (state == 0 && toggle_wrap) {
          state = 1;
          return 34;
        }
        return 0;
      }
      if (mode != 0) {
        if (h.rt.kb.lastkey() == key::F(10)) h.rt.kb.keyboard("\x1b");
        if (h.rt.kb.lastkey() == key::F(2)) h.rt.kb.keyboard("\x17");
      }
      return 0;
    };
  }
  std::vector<Call> of_mode(int m) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.mode == m) out.push_back(c);
    return out;
  }
};

std::string edit(Harness& h, const std::string& text, Callback& cb, bool editing = true,
                 int line_len = 256) {
  return runtime::memo_editor(h.rt, text, kTop, kLeft, kBottom, kRight, editing, cb.udf(),
                              line_len);
}

TEST(MemoEditor, SavesWithCtrlWAndF2) {
  for (int end_key : {key::CtrlW, key::F(2)}) {
    Harness h;
    Callback cb{h, {}};
    h.rt.entry.insert = true;
    h.term.type("Hi ");
    h.term.key(end_key);
    EXPECT_EQ(edit(h, "there", cb), "Hi there");
    EXPECT_EQ(h.rt.kb.lastkey(), key::CtrlW);
    EXPECT_TRUE(h.term.script_done());
  }
}

TEST(MemoEditor, AbandonsWithEscAndF10WithoutAQuestion) {
  for (int end_key : {key::Esc, key::F(10)}) {
    Harness h;
    Callback cb{h, {}};
    h.term.type("changed");
    h.term.key(end_key);
    EXPECT_EQ(edit(h, "original", cb), "original");
    EXPECT_EQ(h.rt.kb.lastkey(), key::Esc);
    EXPECT_TRUE(h.term.script_done());
  }
}

TEST(MemoEditor, ScoreboardOnAsksBeforeAbandoningChanges) {
  Harness h;
  h.rt.set.scoreboard = true;
  Callback cb{h, {}};
  h.term.type("x");
  h.term.key(key::Esc);
  h.term.check([&](const runtime::Screen&) { EXPECT_EQ(h.text(0, 60, 12), "Abort Edit? "); });
  h.term.key('n');  // go on editing
  h.term.key(key::Esc);
  h.term.key('Y');
  EXPECT_EQ(edit(h, "abc", cb), "abc");
  EXPECT_EQ(h.text(0, 60, 12), std::string(12, ' '));  // row 0 put back
  EXPECT_TRUE(h.term.script_done());
}

TEST(MemoEditor, InitialisationUntilZeroThenIdleAndKeys) {
  Harness h;
  Callback cb{h, {}};
  h.term.idle(1);
  h.term.keys({key::Down, key::End});
  h.term.idle(1);
  h.term.key(key::F(3));  // not the editor's: mode 1 while unchanged
  h.term.type("z");
  h.term.key(key::F(3));  // mode 2 after a change
  h.term.key(key::CtrlW);
  EXPECT_EQ(edit(h, "one\r\ntwo words\r\nthree", cb), "one\r\ntwo wordsz\r\nthree");
  ASSERT_GE(cb.calls.size(), 2u);
  EXPECT_EQ(cb.calls[0].mode, 3);
  EXPECT_EQ(cb.calls[1].mode, 3);
  EXPECT_EQ(cb.of_mode(3).size(), 2u);  // called again until it answered 0
  auto idle = cb.of_mode(0);
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle[0].line, 1);
  EXPECT_EQ(idle[0].col, 0);
  EXPECT_EQ(idle[1].line, 2);  // line 1-based, column 0-based
  EXPECT_EQ(idle[1].col, 9);
  auto k1 = cb.of_mode(1), k2 = cb.of_mode(2);
  ASSERT_EQ(k1.size(), 1u);
  ASSERT_EQ(k2.size(), 1u);
  EXPECT_EQ(k1[0].lastkey, key::F(3));
  EXPECT_EQ(k2[0].col, 10);
}

TEST(MemoEditor, CursorPositionReported) {
  // keys -> (line, col) the next idle call reports
  struct Case {
    std::vector<int> keys;
    int line, col;
  };
  const std::string text = "first line\r\nsecond\r\n\r\nfourth line here";
  const std::vector<Case> cases = {
      {{}, 1, 0},
      {{key::End}, 1, 10},
      {{key::End, key::Down}, 2, 6},                         // column kept within the line
      {{key::End, key::Down, key::Down, key::Down}, 4, 10},  // and restored
      {{key::Right, key::Right, key::Home}, 1, 0},
      {{key::End, key::Right}, 2, 0},   // past the end: next line
      {{key::Down, key::Left}, 1, 10},  // before the start: previous
      {{key::CtrlPgDn}, 4, 16},
      {{key::CtrlPgDn, key::CtrlPgUp}, 1, 0},
      {{key::CtrlRight}, 1, 6},
      {{key::CtrlRight, key::CtrlRight}, 1, 10},
      {{key::CtrlPgDn, key::CtrlLeft}, 4, 12},
      {{key::PgDn}, 4, 0},
      {{key::CtrlPgDn, key::PgUp}, 1, 10},
      {{key::Up}, 1, 0},
  };
  for (const Case& c : cases) {
    Harness h;
    Callback cb{h, {}};
    for (int k : c.keys) h.term.key(k);
    h.term.idle(1);
    h.term.key(key::Esc);
    edit(h, text, cb);
    auto idle = cb.of_mode(0);
    ASSERT_FALSE(idle.empty());
    EXPECT_EQ(idle.back().line, c.line) << c.keys.size() << " keys";
    EXPECT_EQ(idle.back().col, c.col) << c.keys.size() << " keys";
  }
}

TEST(MemoEditor, EditingKeys) {
  struct Case {
    const char* name;
    std::string text;
    bool insert;
    std::vector<int> keys;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"overwrite", "abcd", false, {'X', 'Y'}, "XYcd"},
      {"insert", "abcd", true, {'X', 'Y'}, "XYabcd"},
      {"overwrite past the end appends", "ab", false, {key::End, 'c'}, "abc"},
      {"enter splits in insert mode",
       "abcd",
       true,
       {key::Right, key::Right, key::Enter},
       "ab\r\ncd"},
      {"enter moves down in overwrite mode",
       "ab\r\ncd",
       false,
       {key::Right, key::Enter, 'X'},
       "ab\r\nXd"},
      {"enter on the last line adds one", "ab", false, {key::Enter, 'X'}, "ab\r\nX"},
      {"backspace", "abc", false, {key::End, key::Backspace}, "ab"},
      {"backspace joins lines", "ab\r\ncd", false, {key::Down, key::Backspace}, "abcd"},
      {"backspace at the start does nothing", "ab", false, {key::Backspace}, "ab"},
      {"del", "abc", false, {key::Del}, "bc"},
      {"del joins lines", "ab\r\ncd", false, {key::End, key::Del}, "abcd"},
      {"del at the end of the text", "ab", false, {key::End, key::Del}, "ab"},
      {"ctrl-y deletes a line",
       "one\r\ntwo\r\nthree",
       false,
       {key::Down, key::CtrlY},
       "one\r\nthree"},
      {"ctrl-y on the last line", "one\r\ntwo", false, {key::Down, key::CtrlY}, "one"},
      {"ctrl-y on the only line", "one", false, {key::CtrlY}, ""},
      {"ctrl-t deletes a word", "one two three", false, {key::CtrlRight, key::CtrlT}, "one three"},
      {"ctrl-t at the end joins", "one\r\ntwo", false, {key::End, key::CtrlT}, "onetwo"},
      {"tab inserts to the next stop", "ab", true, {key::Right, key::Tab, 'x'}, "a   xb"},
      {"tab moves in overwrite mode", "abcdefgh", false, {key::Tab, 'x'}, "abcdxfgh"},
      {"tab past the end pads", "ab", false, {key::End, key::Tab, 'x'}, "ab  x"},
      {"cyrillic bytes are text", "", true, {0x8D, '*'}, "\x8D*"},
      // A paste's line breaks break the line whatever the mode; its tabs are
      // Tab.
      {"pasted line break, insert mode",
       "abcd",
       true,
       {key::Right, 'x', key::PastedBreak, 'y'},
       "ax\r\nybcd"},
      {"pasted line break, overwrite mode",
       "abcd\r\nef",
       false,
       {key::Right, 'x', key::PastedBreak, 'y', key::PastedBreak},
       "ax\r\ny\r\nd\r\nef"},
      {"pasted tab", "ab", true, {key::Right, key::PastedTab, 'x'}, "a   xb"},
  };
  for (const Case& c : cases) {
    Harness h;
    Callback cb{h, {}};
    h.rt.entry.insert = c.insert;
    for (int k : c.keys) h.term.key(k);
    h.term.key(key::CtrlW);
    EXPECT_EQ(edit(h, c.text, cb), c.want) << c.name;
  }
}

TEST(MemoEditor, InsFlipsTheInsertSwitch) {
  Harness h;
  Callback cb{h, {}};
  h.term.keys({key::Ins, 'X', key::Ins, 'Y', key::CtrlW});
  EXPECT_EQ(edit(h, "ab", cb), "XYb");
  EXPECT_FALSE(h.rt.entry.insert);
  h.term.keys({key::Ins, key::CtrlW});
  edit(h, "ab", cb);
  EXPECT_TRUE(h.rt.entry.insert);
}

TEST(MemoEditor, SoftLineEndsShowAsBreaksAndAreKept) {
  const std::string text = "soft\x8D\nwrapped\r\nhard\nlf";
  Harness h;
  Callback cb{h, {}};
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kTop, kLeft, 8), "soft    ");
    EXPECT_EQ(h.text(kTop + 1, kLeft, 8), "wrapped ");
    EXPECT_EQ(h.text(kTop + 2, kLeft, 8), "hard    ");
    EXPECT_EQ(h.text(kTop + 3, kLeft, 8), "lf      ");
  });
  h.term.key(key::CtrlW);
  EXPECT_EQ(edit(h, text, cb), text);  // saved unchanged: byte for byte
  // An edit elsewhere keeps every line end as it was.
  Harness h2;
  Callback cb2{h2, {}};
  h2.term.keys({key::Down, key::Down, key::End, '!', key::CtrlW});
  EXPECT_EQ(edit(h2, text, cb2), "soft\x8D\nwrapped\r\nhard!\nlf");
  // A Cyrillic EN (0x8D) not followed by LF is a letter.
  Harness h3;
  Callback cb3{h3, {}};
  h3.term.key(key::CtrlW);
  EXPECT_EQ(edit(h3, "\x8D\x8D\r\nx", cb3), "\x8D\x8D\r\nx");
  EXPECT_EQ(h3.text(kTop, kLeft, 2), "НН");
}

TEST(MemoEditor, WordWrapStartsOnAndToggles) {
  // Wrap on (the callback leaves it): a line growing past the line length
  // breaks at its last blank with a soft return.
  Harness h;
  Callback cb{h, {}};
  cb.toggle_wrap = false;
  h.rt.entry.insert = true;
  h.term.key(key::End);
  h.term.type(" ccc");
  h.term.idle(1);
  h.term.key(key::CtrlW);
  EXPECT_EQ(edit(h, "aaaa bbbb", cb, true, 10), "aaaa bbbb \x8D\nccc");
  auto idle = cb.of_mode(0);
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ(idle.back().line, 2);  // the cursor went with the word
  EXPECT_EQ(idle.back().col, 3);
  // Deleting text joins the paragraph again.
  Harness h2;
  Callback cb2{h2, {}};
  cb2.toggle_wrap = false;
  h2.term.keys({key::Del, key::Del, key::Del, key::Del, key::Del, key::CtrlW});
  EXPECT_EQ(edit(h2, "aaaa bbbb \x8D\nccc\r\nnext", cb2, true, 10), "bbbb ccc\r\nnext");
  // Wrap toggled off by 34: the line simply grows.
  Harness h3;
  Callback cb3{h3, {}};
  h3.rt.entry.insert = true;
  h3.term.key(key::End);
  h3.term.type(" ccc");
  h3.term.key(key::CtrlW);
  EXPECT_EQ(edit(h3, "aaaa bbbb", cb3, true, 10), "aaaa bbbb ccc");
  // Another editor's soft return stands for the blank it replaced: a
  // re-flow gives the blank back. A word this editor cut stays whole.
  struct Case {
    std::string text;
    int line_len;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"wrapped\x8D\nat this point.\r\nhard", 60, "#wrapped at this point.\r\nhard"},
      {"abcdefghij\x8D\nklm", 10, "#abcdefghi\x8D\njklm"},
  };
  for (const Case& c : cases) {
    Harness h4;
    Callback cb4{h4, {}};
    cb4.toggle_wrap = false;
    h4.rt.entry.insert = true;
    h4.term.keys({'#', key::CtrlW});
    EXPECT_EQ(edit(h4, c.text, cb4, true, c.line_len), c.want);
  }
}

TEST(MemoEditor, BackspaceAndDelOverSoftBreaksWithWrapOn) {
  struct Case {
    const char* name;
    std::string text;
    int line_len;
    std::vector<int> keys;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"backspace takes the blank this editor left",
       "aaaa bbbb \x8D\nccc",
       10,
       {key::Down, key::Backspace},
       "aaaa \x8D\nbbbbccc"},
      {"backspace takes the blank another editor's break stands for",
       "wrapped\x8D\nat",
       60,
       {key::Down, key::Backspace},
       "wrappedat"},
      {"del after the blank takes the next character",
       "aaaa bbbb \x8D\nccc",
       10,
       {key::End, key::Del},
       "aaaa bbbb \x8D\ncc"},
      {"del takes the blank another editor's break stands for",
       "wrapped\x8D\nat",
       60,
       {key::End, key::Del},
       "wrappedat"},
      {"a word cut at the line length stays one word",
       "abcdefghij\x8D\nklm",
       10,
       {key::Down, key::Backspace},
       "abcdefghik\x8D\nlm"},
  };
  for (const Case& c : cases) {
    Harness h;
    Callback cb{h, {}};
    cb.toggle_wrap = false;
    for (int k : c.keys) h.term.key(k);
    h.term.key(key::CtrlW);
    EXPECT_EQ(edit(h, c.text, cb, true, c.line_len), c.want) << c.name;
  }
}

TEST(MemoEditor, LongLinesScrollSideways) {
  std::string line;
  for (int i = 0; i < 10; ++i) line += std::to_string(i) + "123456789";
  Harness h;
  Callback cb{h, {}};
  h.term.key(key::End);
  h.term.check([&](const runtime::Screen&) {
    // 100 characters in 58 columns: the end shows, the cursor after it.
    EXPECT_EQ(h.text(kTop, kLeft, 58), line.substr(43) + " ");
    EXPECT_EQ(h.rt.screen.col(), kRight);
  });
  h.term.key(key::Home);
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kTop, kLeft, 58), line.substr(0, 58));
    EXPECT_EQ(h.rt.screen.col(), kLeft);
  });
  h.term.key(key::Esc);
  edit(h, line, cb);
  EXPECT_TRUE(h.term.script_done());
}

TEST(MemoEditor, PagesThroughATallText) {
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
  Harness h;
  Callback cb{h, {}};
  h.term.key(key::PgDn);
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kTop, kLeft, 8), "line 16 ");
    EXPECT_EQ(h.rt.screen.row(), kTop);
  });
  h.term.key(key::CtrlPgDn);
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(kBottom, kLeft, 8), "        ");  // the empty line after the last CR LF
    EXPECT_EQ(h.text(kBottom - 1, kLeft, 8), "line 40 ");
  });
  h.term.key(key::Esc);
  edit(h, text, cb);
  EXPECT_TRUE(h.term.script_done());
}

TEST(MemoEditor, ReadOnlyViewing) {
  Harness h;
  Callback cb{h, {}};
  h.rt.entry.insert = true;
  h.term.type("typed");
  h.term.keys({key::Enter, key::Del, key::Backspace, key::CtrlY, key::CtrlT, key::Ins, key::Down,
               key::PastedBreak, key::PastedTab});
  h.term.idle(1);
  h.term.key(key::F(2));
  EXPECT_EQ(edit(h, "view\r\nonly", cb, false), "view\r\nonly");
  EXPECT_TRUE(h.rt.entry.insert);  // Ins is no key of a viewer
  EXPECT_EQ(h.rt.kb.lastkey(), key::CtrlW);
  EXPECT_EQ(h.text(kTop, kLeft, 5), "view ");
  auto idle = cb.of_mode(0);
  ASSERT_FALSE(idle.empty());
  EXPECT_EQ(idle.back().line, 2);  // Enter and Down moved through the text (at its end)
}

TEST(MemoEditor, CallbackAnswersForKeys) {
  // The answer to a key the editor does not handle: 1-31 do what that key
  // does, 32 ignore the key, 0 the default (nothing for such a key).
  struct Case {
    int answer;
    std::string want;
    bool goes_on;
  };
  // 'x', then F3 answered, then 'y' and Ctrl-W when the edit goes on.
  const std::vector<Case> cases = {{key::CtrlW, "xabc", false},
                                   {key::Esc, "abc", false},
                                   {32, "xyabc", true},
                                   {0, "xyabc", true},
                                   {key::End, "xabcy", true}};
  for (const Case& c : cases) {
    Harness h;
    h.rt.entry.insert = true;
    h.term.keys({'x', key::F(3)});
    if (c.goes_on) h.term.keys({'y', key::CtrlW});
    std::string r = runtime::memo_editor(
        h.rt, "abc", kTop, kLeft, kBottom, kRight, true,
        [&](int mode, int, int) { return mode == 1 || mode == 2 ? c.answer : 0; });
    EXPECT_EQ(r, c.want) << c.answer;
  }
}

}  // namespace

namespace {

// Random texts and keys: the cursor stays inside the window whatever is
// typed, and viewing or a walk without edits saves the text byte for byte.
TEST(MemoEditor, RandomKeysKeepTheTextAndCursorSound) {
  const std::vector<std::string> pieces = {
      "a", "bb", " ", "word ", "\r\n", "\x8D\n", "\n", "\x8D", "\r", "\t", "longerwordthanaline"};
  const std::vector<int> moves = {key::Up,        key::Down,     key::Left,     key::Right,
                                  key::Home,      key::End,      key::PgUp,     key::PgDn,
                                  key::CtrlPgUp,  key::CtrlPgDn, key::CtrlHome, key::CtrlLeft,
                                  key::CtrlRight, key::Enter};
  const std::vector<int> edits = {key::Enter, key::Backspace, key::Del, key::Tab, key::Ins,
                                  key::CtrlY, key::CtrlT,     'x',      ' ',      0x8D};
  uint32_t seed = 12345;
  auto rnd = [&](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (size_t i = rnd(30); i > 0; --i) text += pieces[rnd(pieces.size())];
    const int kind = round % 3;  // 0 viewing, 1 walking, 2 editing
    const bool wrap = rnd(2) == 1;
    Harness h;
    h.rt.entry.insert = rnd(2) == 1;
    const int top = 5, left = 10, bottom = 5 + static_cast<int>(rnd(4)),
              right = 10 + 3 + static_cast<int>(rnd(10));
    for (size_t i = rnd(60); i > 0; --i) {
      bool edit_key = kind != 1 && rnd(3) == 0;
      int k = edit_key ? edits[rnd(edits.size())] : moves[rnd(moves.size())];
      if (kind == 1 && k == key::Enter) k = key::Down;  // Enter may add a line
      h.term.key(k);
      h.term.check([&h, top, left, bottom, right](const runtime::Screen&) {
        ASSERT_GE(h.rt.screen.row(), top);
        ASSERT_LE(h.rt.screen.row(), bottom);
        ASSERT_GE(h.rt.screen.col(), left);
        ASSERT_LE(h.rt.screen.col(), right);
      });
    }
    h.term.key(key::CtrlW);
    bool toggled = false;
    std::string out = runtime::memo_editor(
        h.rt, text, top, left, bottom, right, kind != 0,
        [&](int mode, int, int) {
          if (mode != 3 || wrap || toggled) return 0;
          toggled = true;
          return 34;
        },
        8);
    if (kind != 2) {
      EXPECT_EQ(out, text) << "round " << round;
    }
    EXPECT_TRUE(h.term.script_done()) << "round " << round;
  }
}

}  // namespace

namespace {

// The memos of the fixtures, written by another program: shown and saved
// unchanged byte for byte, and an edit of the first line keeps the rest.
TEST(MemoEditor, FixtureMemosSurviveAnEdit) {
  for (const char* table : {"alltypes", "cyrillic"}) {
    Harness h;
    for (const char* ext : {".dbf", ".dbt"}) {
      std::string up = std::string(table) + ext;
      for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::filesystem::copy_file(std::string(KORV_FIXTURE_DIR) + "/" + table + ext,
                                 h.dir + "/" + up);
    }
    ASSERT_TRUE(h.rt.db.use(std::string(table) + ".DBF", false)) << table;
    int memo = 0;
    for (const auto& f : h.rt.db.fields())
      if (f.type == 'M') memo = h.rt.db.field_pos(f.name);
    ASSERT_GT(memo, 0);
    int seen = 0;
    ASSERT_TRUE(h.rt.db.go_top());
    for (; !h.rt.db.eof(); (void)h.rt.db.skip(1)) {
      auto v = h.rt.db.get(memo);
      ASSERT_TRUE(v);
      const std::string text = v->str();
      if (text.empty()) continue;
      ++seen;
      Callback cb{h, {}};
      h.term.keys({key::CtrlPgDn, key::CtrlPgUp, key::PgDn, key::CtrlW});
      EXPECT_EQ(edit(h, text, cb), text) << table << " record " << h.rt.db.recno();
      h.rt.entry.insert = true;
      h.term.keys({'#', key::CtrlW});
      Callback cb2{h, {}};
      EXPECT_EQ(edit(h, text, cb2), "#" + text) << table << " record " << h.rt.db.recno();
      h.rt.entry.insert = false;
    }
    EXPECT_GT(seen, 0) << table;
  }
}

}  // namespace

namespace {

// The wheel moves as Up and Down; a click in the text moves nothing (the
// editor takes no clicks).
TEST(MemoEdit, TheWheelMovesAsUpAndDown) {
  using M = key::Mouse;
  Harness h;
  Callback cb{h, {}};
  h.rt.entry.insert = true;
  h.term.keys({key::mouse(M::WheelDown, 10, 20), key::mouse(M::WheelDown, 10, 20),
               key::mouse(M::WheelUp, 3, 3), key::mouse(M::Click, kTop + 2, kLeft + 5)});
  h.term.type("x");
  h.term.key(key::CtrlW);
  EXPECT_EQ(edit(h, "one\r\ntwo\r\nthree", cb), "one\r\nxtwo\r\nthree");
  EXPECT_TRUE(h.term.script_done());
}

}  // namespace
