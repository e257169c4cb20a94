// The terminal layer in a real terminal: korv_termdemo draws boxes in
// colours, shows the codes of the keys it reads and gives the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "vterm_harness.h"

namespace {

const std::string kDemo = KORV_BINARY_DIR "/korv_termdemo";

// The start of the row where the demo shows the code of the last key. The cut at 20 keeps whatever
// stands further right out of the comparison.
std::string key_row(e2e::VTermHarness& t) { return t.row_text(16).substr(0, 20); }

// Gives each test its own terminal and a demo that has drawn its first screen. If SetUp fails, the
// test body does not run. A demo still running at the end is killed by the harness destructor, so
// tests need not end it themselves.
struct TermDemo : ::testing::Test {
  e2e::VTermHarness t;
  void SetUp() override {
    ASSERT_TRUE(t.start({kDemo}));
    ASSERT_TRUE(t.wait_idle()) << t.screen_text();
  }
};

TEST_F(TermDemo, DrawsInColoursOnTheAlternateScreen) {
  EXPECT_TRUE(t.alt_screen());
  EXPECT_FALSE(t.cursor_visible());
  EXPECT_EQ(t.row_text(0).substr(0, 19), " KORV terminal demo");
  // Expected cells, with colours as a PC attribute byte: background in the high four bits,
  // foreground in the low four. 0x1B is bright cyan (11) on blue (1).
  struct Cell {
    int row, col;
    char32_t ch;
    int attr;
  } cells[] = {
      {0, 1, U'K', 0x30},                                             // N/BG
      {2, 2, U'┌', 0x1B},                                             // BG+/B
      {2, 38, U'╥', 0x1B}, {8, 2, U'╘', 0x1B},  {4, 43, U'Ж', 0x4E},  // GR+/R
      {6, 43, U'B', 0xCF},                                            // *W+/R
      {11, 3, U'░', 0x70},                                            // N/W fill
      {12, 5, U'☺', 0x0F}, {12, 7, U'☼', 0x0F}, {24, 0, U'E', 0x07}, {20, 79, U' ', 0x07},
  };
  for (const auto& c : cells) {
    EXPECT_EQ(t.cell(c.row, c.col).ch, c.ch) << c.row << "," << c.col;
    EXPECT_EQ(t.attr(c.row, c.col), c.attr) << c.row << "," << c.col;
  }
  // attr() sets bit 7 for blink and for a bright background alike, so 0xCF alone does not tell
  // which it was. This check does.
  EXPECT_TRUE(t.cell(6, 43).blink);
  EXPECT_FALSE(t.cell(4, 43).bold);  // bright colours, not bold
  // PC colour 14 becomes ANSI 11: the low bits 110 turn into 011 as red and blue change places,
  // and the bright bit stays.
  EXPECT_EQ(t.cell(4, 43).fg, 11);   // SGR 93
}

TEST_F(TermDemo, KeysAsXtermSendsThem) {
  // Alt-Fn reads as -29 - n, tried at both ends: -30 for F1 and -39 for F10. Shift-F3 gives -32,
  // which is what that formula yields for n = 3. Plain F2 to F10 are 1 - n, while F1 is 28, the
  // same code as Ctrl-\. Ctrl with a letter is the letter's place in the alphabet, so W is 23. The
  // Cyrillic letter arrives as UTF-8 and is reported by its code page 866 value, 166.
  struct Key {
    const char* what;
    std::function<void()> send;
    const char* shown;
  } keys[] = {
      {"Alt-F1", [&] { t.send_key(VTERM_KEY_FUNCTION(1), VTERM_MOD_ALT); }, "  Key: -30"},
      {"Alt-F10", [&] { t.send_key(VTERM_KEY_FUNCTION(10), VTERM_MOD_ALT); }, "  Key: -39"},
      {"Shift-F3", [&] { t.send_key(VTERM_KEY_FUNCTION(3), VTERM_MOD_SHIFT); }, "  Key: -32"},
      {"F1", [&] { t.send_key(VTERM_KEY_FUNCTION(1)); }, "  Key: 28"},
      {"F10", [&] { t.send_key(VTERM_KEY_FUNCTION(10)); }, "  Key: -9"},
      {"Ctrl-PgUp", [&] { t.send_key(VTERM_KEY_PAGEUP, VTERM_MOD_CTRL); }, "  Key: 31"},
      {"Ctrl-Home", [&] { t.send_key(VTERM_KEY_HOME, VTERM_MOD_CTRL); }, "  Key: 29"},
      {"Home", [&] { t.send_key(VTERM_KEY_HOME); }, "  Key: 1"},
      {"Del", [&] { t.send_key(VTERM_KEY_DEL); }, "  Key: 7"},
      {"Ctrl-W", [&] { t.send_char('w', VTERM_MOD_CTRL); }, "  Key: 23"},
      {"Ctrl-S (no flow control)", [&] { t.send_char('s', VTERM_MOD_CTRL); }, "  Key: 19"},
      {"Ctrl-C (no signal)", [&] { t.send_char('c', VTERM_MOD_CTRL); }, "  Key: 3"},
      {"Ctrl-Z (no stop)", [&] { t.send_char('z', VTERM_MOD_CTRL); }, "  Key: 26"},
      {"Ctrl-\\ (F1)", [&] { t.send_char('\\', VTERM_MOD_CTRL); }, "  Key: 28"},
      {"Ctrl-V (no literal-next)", [&] { t.send_char('v', VTERM_MOD_CTRL); }, "  Key: 22"},
      {"Ctrl-Q (no flow control)", [&] { t.send_char('q', VTERM_MOD_CTRL); }, "  Key: 17"},
      {"Ctrl-O", [&] { t.send_char('o', VTERM_MOD_CTRL); }, "  Key: 15"},
      {"Backspace", [&] { t.send_key(VTERM_KEY_BACKSPACE); }, "  Key: 8"},
      {"Cyrillic", [&] { t.send_text("ж"); }, "  Key: 166"},
      {"Linux console F2", [&] { t.send_raw("\x1b[[B"); }, "  Key: -1"},
  };
  for (const auto& k : keys) {
    k.send();
    ASSERT_TRUE(t.wait_idle()) << k.what;
    // The expected text is padded with blanks to the full 20 columns, so digits left over from a
    // longer code fail the test: Home must turn the 29 of Ctrl-Home into a 1 with nothing behind
    // it.
    EXPECT_EQ(key_row(t), std::string(k.shown) + std::string(20 - strlen(k.shown), ' ')) << k.what;
  }
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.row_text(0).substr(40, 13), "Enter pressed");
}

TEST_F(TermDemo, EscEndsAndTheUsersScreenComesBack) {
  t.send_key(VTERM_KEY_ESCAPE);  // a lone Esc, after the decoder's timeout
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
  std::string s = t.screen_text();
  // These lines went to the main screen before and after the demo's own. Finding them next to each
  // other shows that the main screen was kept and restored.
  EXPECT_NE(s.find("termdemo: taking the screen\ntermdemo: done"), std::string::npos) << s;
  EXPECT_EQ(s.find("KORV terminal demo"), std::string::npos);
  // One line break after the last output, so a shell prompt starts afresh.
  int done_row = 0;
  for (int r = 0; r < 25; ++r)
    if (t.row_text(r).rfind("termdemo: done", 0) == 0) done_row = r;
  EXPECT_EQ(t.cursor(), std::make_pair(done_row + 1, 0));
  const std::string& out = t.output();
  // The first line break after the last message must also be the last two bytes of the output, so
  // nothing may follow it, not even an escape sequence.
  EXPECT_EQ(out.find("\r\n", out.rfind("termdemo: done")), out.size() - 2);
  EXPECT_NE(out.find("\x1b[?7h"), std::string::npos);  // autowrap back on
}

TEST_F(TermDemo, BellIsRateLimited) {
  t.send_text("b");
  ASSERT_TRUE(t.wait_idle());
  // The second b follows at once and must stay silent, yet it still has to produce an idle mark,
  // or the wait below would time out. After the 350 ms pause the bell may ring again.
  t.send_text("b");
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.bells(), 1);
  ::usleep(350 * 1000);
  t.send_text("b");
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.bells(), 2);
}

TEST_F(TermDemo, CursorFollowsTheScreen) {
  // The key c switches the cursor on and a second c switches it off again.
  t.send_text("c");
  ASSERT_TRUE(t.wait_idle());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.cursor(), std::make_pair(16, 12));
  t.send_text("c");
  ASSERT_TRUE(t.wait_idle());
  EXPECT_FALSE(t.cursor_visible());
}

TEST_F(TermDemo, SignalsEndInOrder) {
  // Each signal ends its program, so each gets a new one. Status 0 means the program caught the
  // signal and left by itself; one killed by SIGTERM would give 128 + 15 = 143.
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    e2e::VTermHarness h;
    ASSERT_TRUE(h.start({kDemo}));
    ASSERT_TRUE(h.wait_idle());
    h.kill_program(sig);
    EXPECT_EQ(h.wait_exit(), 0);
    EXPECT_FALSE(h.alt_screen());
    EXPECT_NE(h.screen_text().find("termdemo: ended"), std::string::npos);
  }
}

// kill -HUP with the terminal still there gives it back as the other end
// signals do; a terminal that really hung up gets nothing and the program
// still ends at once.
TEST_F(TermDemo, HangupGivesBackATerminalStillThereAndACrashStillRestores) {
  t.kill_program(SIGHUP);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.line_mode_at_end(), true);

  e2e::VTermHarness gone;
  ASSERT_TRUE(gone.start({kDemo}));
  ASSERT_TRUE(gone.wait_idle());
  gone.hang_up();
  EXPECT_EQ(gone.wait_exit(3000), 0);

  e2e::VTermHarness h;
  ASSERT_TRUE(h.start({kDemo}));
  ASSERT_TRUE(h.wait_idle());
  h.kill_program(SIGSEGV);
  EXPECT_EQ(h.wait_exit(), 128 + SIGSEGV);  // the crash is still reported
  EXPECT_FALSE(h.alt_screen());
  EXPECT_TRUE(h.cursor_visible());
}

TEST_F(TermDemo, StopAndResumeGiveBackAndRetakeTheScreen) {
  size_t before = t.output().size();
  t.kill_program(SIGTSTP);
  // The retake is awaited before SIGCONT is sent. The program leads its own session in the
  // pseudo-terminal, so its process group is orphaned, and there the default action of SIGTSTP
  // does not stop a process.
  ASSERT_TRUE(
      t.wait_until([&] { return t.output().find("\x1b[?1049h", before) != std::string::npos; }));
  t.kill_program(SIGCONT);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.output().find("\x1b[?1049l", before), std::string::npos);  // given back first
  EXPECT_TRUE(t.alt_screen());
  EXPECT_EQ(t.row_text(0).substr(0, 19), " KORV terminal demo");
  // A key read correctly afterwards shows that the input mode was taken back along with the
  // screen.
  t.send_key(VTERM_KEY_FUNCTION(2));
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(key_row(t).substr(0, 9), "  Key: -1");
}

TEST_F(TermDemo, ResizeSmallerLargerAnd24Rows) {
  t.resize(20, 70);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.row_text(0).find("needs an 80x25 terminal"), std::string::npos);
  EXPECT_NE(t.row_text(0).find("this one is 70x20"), std::string::npos);
  t.send_text("x");  // not for the hidden screen
  // Here the timeout is the expected result: the key must cause no new settled screen. The limit
  // is short because the test waits it out in full.
  EXPECT_FALSE(t.wait_idle(300));

  t.resize(24, 80);  // every row but row 1
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.cell(1, 2).ch, U'┌');  // screen row 2 on terminal row 1
  // The key row is now on terminal row 15, since screen rows from 2 on move up by one. It must
  // still be empty: the x typed at the hidden screen was dropped, not saved up.
  EXPECT_EQ(t.row_text(15).find("Key:"), std::string::npos);
  t.send_text("x");
  ASSERT_TRUE(t.wait_idle());
  // The same key counts again now that the screen is visible; 120 is the character code of x.
  EXPECT_EQ(t.row_text(15).substr(0, 10), "  Key: 120");
  EXPECT_EQ(t.cell(23, 0).ch, U'E');

  t.resize(30, 100);  // larger: the top left
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.cell(2, 2).ch, U'┌');
  EXPECT_EQ(t.cell(24, 0).ch, U'E');
  // This cell lies outside the 80x25 area. Attribute 0x07 means it was painted explicitly, as
  // attr() would return -1 for the terminal's default colours.
  EXPECT_EQ(t.cell(26, 90).ch, U' ');
  EXPECT_EQ(t.attr(26, 90), 0x07);
}

TEST(TermDemoKitty, HeldModifiersFromPressAndRelease) {
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kDemo}));
  // The test itself plays a terminal that knows the kitty keyboard protocol, reporting that no
  // flags are set yet. The program must then push its flags, 31 being all five bits (1 + 2 + 4 + 8
  // + 16).
  t.send_raw("\x1b[?0u");  // answers the protocol query before the device attributes do
  ASSERT_TRUE(t.wait_idle());
  ASSERT_NE(t.output().find("\x1b[>31u"), std::string::npos) << "flags pushed";
  t.send_raw("\x1b[57443u");  // Left Alt down
  ASSERT_TRUE(t.wait_text("Held: Alt"));
  // The second number is 1 plus the modifier bits, with Shift 1 and Alt 2, so 3 says that Alt is
  // already held.
  t.send_raw("\x1b[57441;3u");  // Left Shift down
  ASSERT_TRUE(t.wait_text("Held: Shift Alt"));
  // Event type 3, after the colon, is a release. Alt goes up with 4 = 1 + Shift + Alt, then Shift
  // with 2 = 1 + Shift.
  t.send_raw("\x1b[57443;4:3u\x1b[57441;2:3u");  // both up
  // Checks for blanks after the label, because waiting for the label alone would succeed while
  // names still stood there.
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(18).substr(0, 10) == "  Held:   "; }));
  t.send_raw("\x1b[1;3P");  // Alt-F1 in the protocol
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(key_row(t).substr(0, 10), "  Key: -30");
  t.send_raw("\x1b[27u");  // Esc, no timeout needed
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_NE(t.output().find("\x1b[<u"), std::string::npos) << "flags popped";
}

}  // namespace

namespace {

// A single-byte locale of the user: text goes out and comes in in its
// character set. The locale is built in a temporary folder (LOCPATH).
TEST(TermDemoLocale, Koi8rTerminal) {
  // mkdtemp writes the folder's name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/korv_loc_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string cmd = "localedef -i ru_RU -f KOI8-R " + dir + "/ru_RU.KOI8-R >/dev/null 2>&1";
  // A system without the sources for this locale skips the test instead of failing it, after
  // removing the folder.
  if (std::system(cmd.c_str()) != 0) {
    std::system(("rm -rf " + dir).c_str());
    GTEST_SKIP() << "localedef cannot build ru_RU.KOI8-R here";
  }
  e2e::VTermHarness t;
  // An empty LC_ALL counts as unset. Without it a value inherited from the tester's environment
  // would override LANG.
  ASSERT_TRUE(t.start({kDemo}, "", {"LOCPATH=" + dir, "LANG=ru_RU.KOI8-R", "LC_ALL="}));
  ASSERT_TRUE(t.wait_idle());
  // "Жёлтый" in KOI8-R, and the frame characters of the first box.
  EXPECT_NE(t.output().find("\xf6\xa3\xcc\xd4\xd9\xca"), std::string::npos);
  // The checks read the raw bytes, since libvterm is set to UTF-8 here and could not show KOI8-R
  // text. The UTF-8 spelling must be absent.
  EXPECT_EQ(t.output().find("Жёлтый"), std::string::npos);
  EXPECT_NE(t.output().find("\x82\x80\x80"), std::string::npos);  // ┌──
  t.send_raw("\xd6");                                             // ж typed in KOI8-R
  ASSERT_TRUE(t.wait_idle());
  // The byte gives 166, the same code as the UTF-8 letter in the key test, so programs see one
  // code whatever the terminal's character set. The blank at the end rules out further digits.
  EXPECT_EQ(t.row_text(16).substr(0, 11), "  Key: 166 ");
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

namespace {

// Without a terminal and with no input at all the program ends in order
// instead of waiting for keys that cannot come.
TEST(TermDemoNoTty, EndOfInputEndsInOrder) {
  char tmpl[] = "/tmp/korv_notty_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string out = dir + "/out";
  // The harness would supply a terminal, so the shell starts the demo here. If the demo waited for
  // keys, timeout would end it with status 124 and the status check would fail.
  std::string cmd = "timeout 10 " + kDemo + " </dev/null >" + out + " 2>&1";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // The closing message must be there, with \r\n even though the output is a file.
  EXPECT_NE(text.find("termdemo: ended\r\n"), std::string::npos);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
