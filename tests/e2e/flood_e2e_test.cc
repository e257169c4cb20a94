// Key floods in a real terminal: refusals ring one bell per burst and never
// hold up the keys behind them, and text pasted beyond a field is dropped.
#include <gtest/gtest.h>

#include <string>

#include "e2e/vterm_harness.h"
#include "support/station.h"

namespace {

const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";

fake::TableBuilder people() {
  return fake::TableBuilder()
      .field("NAME", 'C', 12)
      .field("CITY", 'C', 10)
      .row({"Ann", "Riga"})
      .row({"Bob", "Tartu"});
}

bool browsing(e2e::VTermHarness& t) {
  return t.wait_until([&] { return t.row_text(0).substr(0, 10) == "Rec:    1/"; }) && t.wait_idle();
}

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A burst of refused movement keys, then F10: every key is handled at once,
// the burst rings the bell once, F10 ends the program. Waiting out each
// tone (110 ms) took 11 s and rang about 36 bells.
TEST(KeyFlood, RefusedMovesRingOnceAndDoNotHoldUpTheNextKey) {
  const struct {
    const char* name;
    std::string setup;  // keys before the burst
    std::string burst;
  } cases[] = {
      {"Up at the top", "", times("\x1b[A", 100)},
      {"Down on the blank row", "\x1b[B\x1b[B", times("\x1b[B", 100)},  // to the blank row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "people"}, dir.dir()));
    ASSERT_TRUE(browsing(t));
    if (!c.setup.empty()) {
      t.send_raw(c.setup);
      ASSERT_TRUE(t.wait_text("NEW REC"));
      ASSERT_TRUE(t.wait_idle());
    }
    const int before = t.bells();
    t.send_raw(c.burst + "\x1b[21~");  // F10
    EXPECT_EQ(t.wait_exit(3000), 0);
    EXPECT_LE(t.bells() - before, 2);
  }
}

// 6,000 characters into a 12-character field, pasted and typed: the field
// takes its 12, the rest is dropped at once with one bell, and the keys
// after the text still act (Enter writes the field, F10 quits).
TEST(KeyFlood, TextBeyondAFieldIsDropped) {
  std::string text;
  for (int i = 0; i < 6000; ++i) text += static_cast<char>('a' + i % 26);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bracketed paste", "\x1b[200~" + text + "\x1b[201~"},
      {"plain keys", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "people"}, dir.dir()));
    ASSERT_TRUE(browsing(t));
    t.send_raw("\r");  // edit NAME
    ASSERT_TRUE(t.wait_text("EDIT"));
    ASSERT_TRUE(t.wait_idle());
    const int before = t.bells();
    t.send_raw(c.bytes + "\r");
    ASSERT_TRUE(
        t.wait_until([&] { return t.screen_text().find("EDIT") == std::string::npos; }, 3000));
    ASSERT_TRUE(t.wait_idle());
    EXPECT_LE(t.bells() - before, 2);
    EXPECT_NE(t.screen_text().find("abcdefghijkl"), std::string::npos);
    t.send_key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)));
    EXPECT_EQ(t.wait_exit(3000), 0);
    EXPECT_NE(dir.get("PEOPLE.DBF").find("abcdefghijklRiga"), std::string::npos);
  }
}

}  // namespace
