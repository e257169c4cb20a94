#include <gtest/gtest.h>

#include "runtime/engines/engines.h"
#include "runtime/term/keys.h"
#include "support/entry_rig.h"

namespace runtime {
namespace {

using testrig::kEnh;
using testrig::kStd;
using testrig::Rig;

// The yes/no buttons: "NO " first at column 40, "YES" second at column 36.
const std::vector<Prompt> kYesNo = {{12, 40, "NO "}, {12, 36, "YES"}};

TEST(LightBarMenu, ChoosesByKey) {
  struct Case {
    std::vector<int> keys;
    int initial;
    int choice;
  };
  const Case cases[] = {
      {{key::Enter}, 0, 1},  // starts on the first
      {{key::Enter}, 2, 2},  // ... or on the one given
      {{key::Enter}, 3, 1},  // out of range: the first
      {{key::Right, key::Enter}, 0, 2},
      {{key::Down, key::Enter}, 0, 2},
      {{key::Right, key::Right, key::Enter}, 0, 2},  // stops at the last
      {{key::Left, key::Enter}, 0, 1},               // ... and at the first
      {{key::Right, key::Up, key::Enter}, 0, 1},
      {{key::End, key::Enter}, 0, 2},
      {{key::End, key::Home, key::PgDn}, 0, 1},
      {{'y'}, 0, 2},  // a first letter chooses at once
      {{'Y'}, 0, 2},
      {{'n'}, 2, 1},
      {{'q', 'x', 'N'}, 2, 1},  // other letters do nothing
      {{key::Esc}, 2, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    for (int k : c.keys) rig.term.key(k);
    EXPECT_EQ(light_bar_menu(rig.rt, kYesNo, c.initial), c.choice) << "case " << (&c - cases);
    EXPECT_TRUE(rig.term.script_done());
  }
}

TEST(LightBarMenu, PromptsInStandardBarInEnhanced) {
  Rig rig;
  rig.term.check([&](const Screen& s) {
    EXPECT_EQ(s.row_text(12).substr(36, 7), "YES NO ");
    EXPECT_EQ(rig.attr(12, 40), kEnh);
    EXPECT_EQ(rig.attr(12, 42), kEnh);
    EXPECT_EQ(rig.attr(12, 36), kStd);
  });
  rig.term.key(key::Right);
  rig.term.check([&](const Screen&) {
    EXPECT_EQ(rig.attr(12, 40), kStd);
    EXPECT_EQ(rig.attr(12, 36), kEnh);
    EXPECT_EQ(rig.attr(12, 38), kEnh);
  });
  rig.term.key(key::Enter);
  EXPECT_EQ(light_bar_menu(rig.rt, kYesNo), 2);
  EXPECT_EQ(rig.rt.kb.lastkey(), key::Enter);
}

TEST(LightBarMenu, FirstLetterSkipsLeadingBlanksAndTakesTheFirstMatch) {
  Rig rig;
  const std::vector<Prompt> prompts = {
      {1, 0, " Open"}, {2, 0, "Close"}, {3, 0, "Copy"}, {4, 0, "\x8F\xE0\xA8"}};  // "При"
  rig.term.keys({'o'});
  EXPECT_EQ(light_bar_menu(rig.rt, prompts), 1);
  rig.term.keys({'c'});
  EXPECT_EQ(light_bar_menu(rig.rt, prompts, 3), 2);
  rig.term.keys({0xAF});  // п: the Cyrillic letter in either case
  EXPECT_EQ(light_bar_menu(rig.rt, prompts), 4);
  EXPECT_EQ(rig.attr(4, 0), kEnh);  // the bar stays on the choice
}

TEST(LightBarMenu, NoPromptsGiveZero) {
  Rig rig;
  EXPECT_EQ(light_bar_menu(rig.rt, {}), 0);
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A click on a prompt chooses it; the wheel moves the bar; a click beside
// the prompts does nothing.
TEST(MenuTo, MouseChoosesThePromptClicked) {
  using M = key::Mouse;
  const struct {
    std::vector<int> keys;
    int choice;
  } cases[] = {
      {{key::mouse(M::Click, 12, 37)}, 2},                                            // on "YES"
      {{key::mouse(M::Click, 12, 42)}, 1},                                            // on "NO "
      {{key::mouse(M::Click, 12, 39), key::mouse(M::Click, 11, 37), key::Enter}, 1},  // beside
      {{key::mouse(M::WheelDown, 0, 0), key::Enter}, 2},
      {{key::mouse(M::WheelDown, 0, 0), key::mouse(M::WheelUp, 0, 0), key::Enter}, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (int k : c.keys) rig.term.key(k);
    EXPECT_EQ(light_bar_menu(rig.rt, kYesNo), c.choice) << "case " << (&c - cases);
    EXPECT_TRUE(rig.term.script_done());
  }
}

}  // namespace
}  // namespace runtime
