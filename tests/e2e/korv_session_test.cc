// korv in a real terminal (libvterm in a pseudo-terminal; korv_e2e is the
// product with its settled screens marked): start, move, help, quit; the
// user's screen, cursor and the banner after the end; the usage screen; the
// ways out with an exit status; two korv processes on one table.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e/korv_e2e.h"

namespace {

using e2e::browsing;
using e2e::kKorv;
using e2e::people;

// Runs korv through a shell that first writes a line of its own, so the
// user's screen has something to give back.
std::vector<std::string> after_a_line(const std::string& args) {
  return {"/bin/sh", "-c", "printf 'user line\\r\\n'; exec '" + kKorv + "' " + args};
}

TEST(KorvSession, StartMoveHelpQuit) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start(after_a_line("people"), dir.dir()));
  ASSERT_TRUE(browsing(t));
  EXPECT_TRUE(t.alt_screen());
  EXPECT_EQ(t.row_text(0).substr(0, 15), "Rec:    1/    3");
  EXPECT_NE(t.row_text(2).find("PEOPLE.DBF"), std::string::npos);
  EXPECT_NE(t.row_text(3).find("NAME"), std::string::npos);
  EXPECT_NE(t.screen_text().find("Вильнюс"), std::string::npos);
  EXPECT_EQ(t.row_text(24).substr(0, 7), "1Help  ");
  EXPECT_EQ(t.attr(0, 0), 0x30);  // N/BG status line

  t.send_key(VTERM_KEY_DOWN);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 15) == "Rec:    2/    3"; }));
  t.send_key(static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
  ASSERT_TRUE(t.wait_text("Keyboard reference"));
  ASSERT_TRUE(t.wait_idle());
  t.send_char('x');
  ASSERT_TRUE(t.wait_until(
      [&] { return t.screen_text().find("Keyboard reference") == std::string::npos; }));
  ASSERT_TRUE(t.wait_idle());

  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  // The user's own screen: their line, the banner where the cursor stood.
  EXPECT_FALSE(t.alt_screen());
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.row_text(0).substr(0, 9), "user line");
  EXPECT_EQ(t.row_text(1).substr(0, 10), "KORV 3.12N");
  EXPECT_EQ(t.screen_text().find("Rec:"), std::string::npos);
  EXPECT_EQ(t.cursor().first, 2);  // one line break after the banner, for the shell
  EXPECT_EQ(t.cursor().second, 0);
}

TEST(KorvSession, QuitKeysAndTheShiftAlias) {
  const struct {
    VTermKey key;
    VTermModifier mod;
  } cases[] = {{static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)), VTERM_MOD_NONE},
               {static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)), VTERM_MOD_ALT},
               {static_cast<VTermKey>(VTERM_KEY_FUNCTION(10)),
                VTERM_MOD_SHIFT}};  // Shift-F10 works as Alt-F10
  for (const auto& c : cases) {
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "people"}, dir.dir()));
    ASSERT_TRUE(browsing(t));
    t.send_key(c.key, c.mod);
    EXPECT_EQ(t.wait_exit(), 0) << c.mod;
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(t.row_text(0).substr(0, 10), "KORV 3.12N");
  }
}

TEST(KorvSession, UsageScreen) {
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv}));
  ASSERT_TRUE(t.wait_text("Press a key"));
  EXPECT_FALSE(t.alt_screen());
  EXPECT_NE(t.screen_text().find("Usage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]"),
            std::string::npos);
  EXPECT_NE(t.screen_text().find("L - network sharing OFF"), std::string::npos);
  t.send_char('x');
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_NE(t.screen_text().find("KORV shows a dBASE table"), std::string::npos);
}

TEST(KorvSession, ExitStatusOfTheWaysOut) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  dir.put("TEXT.DBF", "just text\n");
  {
    // No such table.
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "nowhere"}, dir.dir()));
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_NE(t.screen_text().find("Can't locate '"), std::string::npos);
    EXPECT_NE(t.screen_text().find("NOWHERE.DBF'"), std::string::npos);
  }
  {
    // Not a table: the error box, then the user's screen without a banner.
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "text.dbf"}, dir.dir()));
    ASSERT_TRUE(t.wait_text("Not a .DBF file format 'TEXT.DBF'"));
    ASSERT_TRUE(t.wait_idle());
    t.send_key(VTERM_KEY_ENTER);
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(t.screen_text().find("KORV 3.12N"), std::string::npos);
  }
  {
    // A run-time error: an index that cannot be opened.
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, "people", "nosuch"}, dir.dir()));
    EXPECT_EQ(t.wait_exit(), 1);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_NE(t.screen_text().find("NOSUCH.NTX"), std::string::npos);
  }
}

TEST(KorvSession, TwoProcessesOnOneTable) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  // The first user has the table exclusively (/L).
  e2e::VTermHarness first;
  ASSERT_TRUE(first.start({kKorv, "/l", "people"}, dir.dir()));
  ASSERT_TRUE(browsing(first));

  // The second one cannot even read it, then is asked and gives up.
  e2e::VTermHarness second;
  ASSERT_TRUE(second.start({kKorv, "people"}, dir.dir()));
  ASSERT_TRUE(second.wait_text("FOPEN error #  32"));
  ASSERT_TRUE(second.wait_idle());
  second.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(second.wait_text("File in use. Retry?"));
  ASSERT_TRUE(second.wait_idle());
  second.send_char('Y');  // still held: asked again
  ASSERT_TRUE(second.wait_idle());
  EXPECT_NE(second.screen_text().find("File in use. Retry?"), std::string::npos);

  // The first user leaves; the retry opens the table.
  first.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(first.wait_exit(), 0);
  second.send_char('Y');
  ASSERT_TRUE(browsing(second));
  second.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(second.wait_exit(), 0);
}

TEST(KorvSession, ExclusiveWantedButSharedByAnother) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  e2e::VTermHarness first;
  ASSERT_TRUE(first.start({kKorv, "people"}, dir.dir()));
  ASSERT_TRUE(browsing(first));

  e2e::VTermHarness second;
  ASSERT_TRUE(second.start({kKorv, "/l", "people"}, dir.dir()));
  ASSERT_TRUE(second.wait_text("File in use. Retry?"));
  ASSERT_TRUE(second.wait_idle());
  second.send_char('N');  // opens shared, and ends rather than browsing shared
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_EQ(second.row_text(0).substr(0, 10), "KORV 3.12N");

  first.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(first.wait_exit(), 0);
}

// README's first command: scripts/demo opens the demo table with its name
// index (here with the programs of this build, in a temporary directory).
TEST(KorvSession, DemoScript) {
  fake::Station work;
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({"/bin/bash", KORV_SOURCE_DIR "/scripts/demo"}, "",
                      {"KORV_DEMO_BIN=" KORV_BINARY_DIR, "KORV_DEMO_WORK=" + work.dir()}));
  // The script runs the product itself, which marks no settled screens:
  // the grid's first rows tell that it is up.
  ASSERT_TRUE(t.wait_until(
      [&] {
        return t.row_text(0).substr(0, 4) == "Rec:" &&
               t.row_text(2).find("\\DEMO.DBF") != std::string::npos &&
               t.row_text(3).find("NAME") != std::string::npos;
      },
      20000))
      << t.screen_text();
  EXPECT_TRUE(work.has("DEMO.NTX"));
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_NE(t.screen_text().find("KORV 3.12N"), std::string::npos);
}

// A termination signal while browsing ends in order: the table closed (its
// locks released), the user's screen back, the banner; then the program
// ends of the signal, as its sender and the shell expect (SIGQUIT, whose
// default would write a core, as its status). kill -HUP alike, the
// terminal being still there.
TEST(KorvSession, TerminationSignalEndsInOrder) {
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(after_a_line("/l people"), dir.dir()));
    ASSERT_TRUE(browsing(t));
    t.kill_program(sig);
    EXPECT_EQ(t.wait_exit(), 128 + sig);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_EQ(t.row_text(0).substr(0, 9), "user line");
    EXPECT_EQ(t.row_text(1).substr(0, 10), "KORV 3.12N");
    fake::Station other(dir.dir());
    EXPECT_TRUE(other.hold_table("PEOPLE.DBF", true).is_ok());
  }
}

// The terminal hangs up (its window closed, the connection dropped): korv
// ends at once, nothing written to it, the table closed.
TEST(KorvSession, HangupEndsWithTheTableClosed) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start(after_a_line("/l people"), dir.dir()));
  ASSERT_TRUE(browsing(t));
  t.hang_up();
  EXPECT_EQ(t.wait_exit(3000), 128 + SIGHUP);
  fake::Station other(dir.dir());
  EXPECT_TRUE(other.hold_table("PEOPLE.DBF", true).is_ok());
}

}  // namespace
