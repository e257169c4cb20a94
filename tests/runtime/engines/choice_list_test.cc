// The choice list: the modes it calls back with, what the callback's
// answers do, the keys it moves with, drawing and colours.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/term/keys.h"
#include "support/engine_harness.h"

namespace {

using engines_test::Harness;
namespace key = runtime::key;

struct Call {
  int mode, elem, pos, lastkey;
  bool operator==(const Call& o) const {
    return mode == o.mode && elem == o.elem && pos == o.pos && lastkey == o.lastkey;
  }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.mode << "," << c.elem << "," << c.pos << "," << c.lastkey << "}";
}

// The program's menu callback: Enter chooses, Esc and the side arrows
// leave, nothing to choose leaves, everything else goes on.
struct Recorder {
  Harness& h;
  std::vector<Call> calls;
  runtime::ChoiceUdf udf() {
    return [this](int mode, int elem, int pos) {
      int k = h.rt.kb.lastkey();
      calls.push_back({mode, elem, pos, k});
      if (mode == 3) {
        if (k == key::Enter) return 1;
        if (k == key::Esc || k == key::Left || k == key::Right) return 0;
      }
      return mode == 4 ? 0 : 2;
    };
  }
};

const std::vector<std::string> kFive = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};

TEST(Choice, CallsBackWithModesElementAndRow) {
  Harness h;
  Recorder rec{h, {}};
  h.term.idle(1);
  h.term.keys({key::Up, key::Down, key::Down, key::Down, key::CtrlPgDn, key::Down, key::Home,
               key::End, key::Enter});
  int r = runtime::choice_list(h.rt, 5, 10, 7, 19, kFive, true, rec.udf());
  EXPECT_EQ(r, 5);
  std::vector<Call> want = {
      {0, 1, 0, 0},          // idle before the first key
      {1, 1, 0, key::Up},    // above the first line
      {2, 5, 2, key::Down},  // below the last line
      {3, 5, 2, key::Home},  // Home and End are the callback's
      {3, 5, 2, key::End},  {3, 5, 2, key::Enter},
  };
  EXPECT_EQ(rec.calls, want);
  EXPECT_TRUE(h.term.script_done());
}

TEST(Choice, CallbackResultsEndOrContinueTheList) {
  // key typed on the third line -> result of the list
  const std::vector<std::tuple<int, int>> cases = {
      {key::Enter, 3}, {key::Esc, 0}, {key::Left, 0}, {key::Right, 0}};
  for (auto [k, want] : cases) {
    Harness h;
    Recorder rec{h, {}};
    h.term.keys({'x', k});  // 'x' answers 2: ignored
    EXPECT_EQ(runtime::choice_list(h.rt, 5, 10, 9, 30, kFive, true, rec.udf(), 3), want) << k;
    EXPECT_TRUE(h.term.script_done());
  }
  // Idle answers count too: 1 chooses the first highlight at once.
  Harness h;
  h.term.idle(1);
  int r = runtime::choice_list(
      h.rt, 5, 10, 9, 30, kFive, true, [](int mode, int, int) { return mode == 0 ? 1 : 2; }, 4);
  EXPECT_EQ(r, 4);
}

TEST(Choice, NavigationKeys) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("Item " + std::to_string(i));
  struct Case {
    int initial;
    std::vector<int> keys;
    int want;
  };
  const std::vector<Case> cases = {
      {1, {key::PgDn}, 5},
      {1, {key::PgDn, key::PgDn}, 9},
      {1, {key::PgDn, key::PgDn, key::PgDn}, 10},
      {10, {key::PgUp}, 6},
      {10, {key::PgUp, key::PgUp, key::PgUp}, 1},
      {10, {key::CtrlPgUp}, 1},
      {1, {key::CtrlPgDn}, 10},
      {1, {key::Down, key::CtrlEnd}, 4},  // last line of the window
      {6, {key::CtrlEnd}, 9},             // window 6..9
      {6, {key::Down, key::Down, key::CtrlHome}, 6},
      {9, {key::Down, key::Down, key::Up}, 9},
      {99, {}, 10},  // first highlight out of range
      {0, {}, 1},
  };
  for (const Case& c : cases) {
    Harness h;
    for (int k : c.keys) h.term.key(k);
    h.term.key(key::Enter);
    Recorder rec{h, {}};
    EXPECT_EQ(runtime::choice_list(h.rt, 2, 0, 5, 20, ten, true, rec.udf(), c.initial), c.want)
        << "initial " << c.initial << ", " << c.keys.size() << " keys";
  }
}

TEST(Choice, BoundaryMovesKeepTheBar) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("Item " + std::to_string(i));
  for (int k : {key::Up, key::PgUp, key::CtrlPgUp, key::CtrlHome}) {
    Harness h;
    Recorder rec{h, {}};
    h.term.keys({k, key::Enter});
    EXPECT_EQ(runtime::choice_list(h.rt, 2, 0, 5, 20, ten, true, rec.udf(), 1), 1);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls[0].mode, 1) << k;
  }
  for (int k : {key::Down, key::PgDn, key::CtrlPgDn, key::CtrlEnd}) {
    Harness h;
    Recorder rec{h, {}};
    h.term.keys({k, key::Enter});
    EXPECT_EQ(runtime::choice_list(h.rt, 2, 0, 5, 20, ten, true, rec.udf(), 10), 10);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls[0].mode, 2) << k;
  }
}

TEST(Choice, ListEndsAtTheFirstEmptyText) {
  Harness h;
  Recorder rec{h, {}};
  h.term.keys({key::CtrlPgDn, key::Down, key::Enter});
  EXPECT_EQ(runtime::choice_list(h.rt, 3, 0, 6, 9, {"a", "b", "", "c"}, true, rec.udf()), 2);
  EXPECT_EQ(h.text(5, 0, 10), std::string(10, ' '));  // "c" is not shown
  EXPECT_EQ(rec.calls.front().mode, 2);
}

TEST(Choice, DrawsInTheAreaWithItsColours) {
  Harness h;
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.text(3, 10, 6), "Longe ");  // cut at the area's edge
    EXPECT_EQ(h.text(4, 10, 6), "ab    ");
    EXPECT_EQ(h.text(5, 10, 6), "      ");  // no line: blank
    for (int c = 10; c < 15; ++c) {
      EXPECT_EQ(h.attr(3, c), h.enhanced());
      EXPECT_EQ(h.attr(4, c), h.standard());
    }
    EXPECT_EQ(h.attr(3, 15), 0x07);  // outside the area: untouched
  });
  h.term.keys({key::Down});
  h.term.check([&](const runtime::Screen&) {
    EXPECT_EQ(h.attr(3, 10), h.standard());
    EXPECT_EQ(h.attr(4, 10), h.enhanced());
    EXPECT_EQ(h.rt.screen.row(), 4);
    EXPECT_EQ(h.rt.screen.col(), 10);
  });
  h.term.key(key::Enter);
  Recorder rec{h, {}};
  EXPECT_EQ(runtime::choice_list(h.rt, 3, 10, 5, 14, {"Longer line", "ab"}, true, rec.udf()), 2);
  EXPECT_TRUE(h.term.script_done());
}

TEST(Choice, NothingToChoose) {
  // Not selectable: the lines show in the unselected colour and the
  // callback hears mode 4 before any key is read.
  Harness h;
  Recorder rec{h, {}};
  EXPECT_EQ(runtime::choice_list(h.rt, 3, 10, 5, 20, kFive, false, rec.udf()), 0);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].mode, 4);
  EXPECT_EQ(h.text(3, 10, 5), "Alpha");
  EXPECT_EQ(h.attr(3, 10), h.unselected());
  EXPECT_EQ(h.attr(4, 10), h.unselected());
  // An empty list is the same.
  Harness e;
  Recorder rec2{e, {}};
  EXPECT_EQ(runtime::choice_list(e.rt, 3, 10, 5, 20, {}, true, rec2.udf()), 0);
  ASSERT_EQ(rec2.calls.size(), 1u);
  EXPECT_EQ(rec2.calls[0].mode, 4);
}

TEST(Choice, WithoutCallback) {
  struct Case {
    std::vector<int> keys;
    int want;
  };
  const std::vector<Case> cases = {
      {{key::Enter}, 1},      {{key::Down, key::Enter}, 2}, {{key::Esc}, 0},
      {{key::Right}, 0},      {{key::End, key::Enter}, 5},  {{key::End, key::Home, key::Enter}, 1},
      {{'g', key::Enter}, 3},                          // first letter, either case
      {{'E', key::Enter}, 5}, {{'z', key::Enter}, 1},  // no such line: stays
  };
  for (const Case& c : cases) {
    Harness h;
    for (int k : c.keys) h.term.key(k);
    EXPECT_EQ(runtime::choice_list(h.rt, 3, 10, 9, 30, kFive, true, {}), c.want);
  }
}

}  // namespace

namespace {

// A click on a line moves the bar there line by line and chooses it with
// Enter, the callback seeing each key; the wheel moves as Up and Down; a
// click on the window's blank rows or beside it does nothing.
TEST(Choice, MouseChoosesTheLineClicked) {
  using M = key::Mouse;
  Harness h;
  Recorder rec{h, {}};
  h.term.keys(
      {key::mouse(M::Click, 5, 30), key::mouse(M::WheelDown, 0, 0), key::mouse(M::Click, 7, 12)});
  EXPECT_EQ(runtime::choice_list(h.rt, 5, 10, 7, 19, kFive, true, rec.udf()), 3);
  ASSERT_FALSE(rec.calls.empty());
  EXPECT_EQ(rec.calls.back(), (Call{3, 3, 2, key::Enter}));
  const std::vector<std::string> two = {"One", "Two"};
  Recorder rec2{h, {}};
  h.term.keys({key::mouse(M::Click, 7, 12), key::mouse(M::Click, 6, 12)});
  EXPECT_EQ(runtime::choice_list(h.rt, 5, 10, 7, 19, two, true, rec2.udf()), 2);
  EXPECT_TRUE(h.term.script_done());
}

}  // namespace
