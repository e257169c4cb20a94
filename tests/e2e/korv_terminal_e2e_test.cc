// korv in a real terminal under what the keyboard and the terminal can do
// to it: key floods (refusals ring one bell per burst and never hold up the
// keys behind them, text beyond a field is dropped), a terminal too small
// for the screen, and a crash.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "e2e/korv_e2e.h"

namespace {

// korv browsing the people table in a fresh directory.
struct Session {
  fake::Station dir;
  e2e::VTermHarness t;
  bool start() {
    dir.put("PEOPLE", e2e::people());
    return t.start({e2e::kKorv, "people"}, dir.dir()) && e2e::browsing(t);
  }
};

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
      {"Down on the blank row", times("\x1b[B", 3), times("\x1b[B", 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.start());
    e2e::VTermHarness& t = s.t;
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
    Session s;
    ASSERT_TRUE(s.start());
    e2e::VTermHarness& t = s.t;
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
    EXPECT_NE(s.dir.get("PEOPLE.DBF").find("abcdefghijklRiga"), std::string::npos);
  }
}

// A paste start cut out of other input, its end marker never sent: the
// keys after it are keys again at the first Esc, or once the input has
// been quiet a moment (F10 alone). They were taken as pasted text for ever.
TEST(KeyFlood, APasteCutShortDoesNotSwallowTheQuitKeys) {
  const struct {
    const char* name;
    int after_ms;  // between the cut paste and the key
    std::string key;
  } cases[] = {
      {"Esc at once", 100, "\x1b"},
      {"F10 after a quiet moment", 1500, "\x1b[21~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.start());
    e2e::VTermHarness& t = s.t;
    t.send_raw("\x1b[200~xy");
    (void)t.wait_until([] { return false; }, c.after_ms);
    t.send_raw(c.key);
    EXPECT_EQ(t.wait_exit(3000), 0);
  }
}

// While the request to enlarge shows, keys do not reach the hidden screen;
// a termination signal still ends the program in order.
TEST(SmallTerminal, KeysWaitForTheScreenAndTheRequestWraps) {
  Session s;
  ASSERT_TRUE(s.start());
  e2e::VTermHarness& t = s.t;
  const std::string table = s.dir.get("PEOPLE.DBF");

  t.resize(20, 60);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.row_text(0).substr(0, 55), "KORV needs an 80x25 terminal; this one is 60x20. Please");
  EXPECT_EQ(t.row_text(1).substr(0, 11), "enlarge it.");
  // Down, Enter, F8 (delete), Esc and F10 (quit) would all act.
  t.send_raw("\x1b[B\r\x1b[19~\x1b\x1b[21~");
  EXPECT_FALSE(t.wait_idle(300));
  EXPECT_TRUE(t.running());

  t.resize(5, 20);
  ASSERT_TRUE(t.wait_idle());
  const char* lines[] = {"KORV needs an 80x25", "terminal; this one", "is 20x5. Please",
                         "enlarge it.", ""};
  for (int r = 0; r < 5; ++r) {
    std::string row = t.row_text(r);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, lines[r]) << r;
  }

  t.resize(25, 80);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.row_text(0).substr(0, 15), "Rec:    1/    3");
  EXPECT_EQ(t.screen_text().find("EDIT"), std::string::npos);
  EXPECT_EQ(s.dir.get("PEOPLE.DBF"), table);

  t.resize(10, 40);
  ASSERT_TRUE(t.wait_idle());
  t.kill_program(SIGTERM);
  EXPECT_EQ(t.wait_exit(), 128 + SIGTERM);  // ended in order, of the signal
  EXPECT_FALSE(t.alt_screen());
  EXPECT_NE(t.screen_text().find("KORV 3.12N"), std::string::npos);
  EXPECT_EQ(s.dir.get("PEOPLE.DBF"), table);
}

// A crash inside the running program (made by the test program at its
// first settled screen) gives the terminal back - the user's screen, the
// cursor, the tty mode, the keyboard protocol and bracketed paste off - and
// the program still dies of its signal. A stack overflow needs the handler's
// own stack: without it the terminal stayed raw on the alternate screen.
TEST(FatalSignal, GivesTheTerminalBackAndDiesOfTheSignal) {
  const struct {
    const char* fault;
    int sig;
  } cases[] = {{"segv", SIGSEGV}, {"stack", SIGSEGV}, {"bus", SIGBUS},       {"fpe", SIGFPE},
               {"ill", SIGILL},   {"abort", SIGABRT}, {"terminate", SIGABRT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fake::Station dir;
    dir.put("PEOPLE", e2e::people());
    e2e::VTermHarness t;
    ASSERT_TRUE(
        t.start({"/bin/sh", "-c", "printf 'user line\\r\\n'; exec " + e2e::kKorv + " people"},
                dir.dir(), {std::string("KORV_E2E_FAULT=") + c.fault}));
    // The terminal speaks the kitty protocol: its answer waits in the input
    // ahead of the device attributes' (which libvterm sends at once); the
    // tty echoes it on the user's screen before korv takes it.
    t.send_raw("\x1b[?0u");
    ASSERT_EQ(t.wait_exit(), 128 + c.sig);
    const std::string& out = t.output();
    const size_t pushed = out.find("\x1b[>31u");
    ASSERT_NE(pushed, std::string::npos);
    EXPECT_NE(out.find("\x1b[<u", pushed), std::string::npos) << "flags popped";
    EXPECT_NE(out.find("\x1b[?2004l", pushed), std::string::npos) << "bracketed paste off";
    EXPECT_FALSE(t.alt_screen());
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_NE(t.row_text(0).find("user line"), std::string::npos);
    EXPECT_EQ(t.line_mode_at_end(), true);
  }
}

}  // namespace
