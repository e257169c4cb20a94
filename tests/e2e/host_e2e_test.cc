// korv as a user of a Unix host starts it, in a real terminal: host paths
// (absolute, relative, with blanks) on the command line, --help and
// --version without the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"
#include "support/station.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";  // korv with its settled screens marked
const std::string kProduct = KORV_BINARY_DIR "/korv";
const std::string kKorvutil = KORV_BINARY_DIR "/korvutil";

fake::TableBuilder people() {
  return fake::TableBuilder().field("NAME", 'C', 12).row({"Cat"}).row({"Ann"}).row({"Bob"});
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// DOS form of a host directory: /tmp/x -> C:\TMP\X.
std::string dos(const std::string& host) {
  std::string d = "C:";
  for (char c : upper(host)) d += c == '/' ? '\\' : c;
  return d;
}

struct Form {
  std::vector<std::string> args;
  std::string title;  // the table's DOS path on the frame
  std::string first;  // the first record shown (index order when one is given)
};

TEST(HostCommandLine, EachFormOpensItsTable) {
  fake::Station dir;
  fs::create_directories(dir.path("sub/deeper"));
  fs::create_directories(dir.path("with blank"));
  fs::create_directories(dir.path("Документы"));
  dir.put("sub/big.dbf", people().dbf());
  dir.put("with blank/my table.dbf", people().dbf());
  dir.put("Документы/таблица.dbf", people().dbf());
  // Case variants side by side: the one typed is the one opened.
  fs::create_directories(dir.path("case"));
  dir.put("case/ab.dbf", people().dbf());
  dir.put("case/AB.dbf", fake::TableBuilder().field("NAME", 'C', 12).row({"Zed"}).dbf());
  std::string out;
  ASSERT_EQ(
      e2e::run("cd '" + dir.dir() + "' && " + kKorvutil + " index sub/big.dbf big_name.ntx NAME",
               &out),
      0)
      << out;
  const std::string base = dir.dir().substr(dir.dir().rfind('/') + 1);
  const Form forms[] = {
      {{dir.path("sub/big")}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"sub/big"}, "SUB\\BIG.DBF", "Cat"},
      {{"sub/big", "big_name"}, "SUB\\BIG.DBF", "Ann"},  // the second word is the index
      {{"/n", "sub/big.dbf", "big_name.ntx"}, "SUB\\BIG.DBF", "Ann"},
      {{"./sub/big"}, "SUB\\BIG.DBF", "Cat"},
      {{"sub/deeper/../big"}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"../" + base + "/sub/big"}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"with blank/my table"}, "WITH BLANK\\MY TABLE.DBF", "Cat"},
      {{dir.path("with blank/my table.dbf")}, dos(dir.path("with blank/my table.dbf")), "Cat"},
      {{"Документы/таблица"}, "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", "Cat"},
      {{dir.path("Документы/таблица.dbf")}, dos(dir.path("")) + "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", "Cat"},
      {{"case/ab"}, "CASE\\AB.DBF", "Cat"},
      {{"case/AB.dbf"}, "CASE\\AB.DBF", "Zed"},
      {{dir.path("case/ab.dbf")}, dos(dir.path("case/ab.dbf")), "Cat"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.args[0] + (f.args.size() > 1 ? " " + f.args[1] : ""));
    std::vector<std::string> argv = {kKorv};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(argv, dir.dir()));
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
        << t.screen_text();
    ASSERT_TRUE(t.wait_idle());
    EXPECT_NE(t.row_text(2).find(f.title), std::string::npos) << t.row_text(2);
    EXPECT_EQ(t.row_text(5).substr(3, 3), f.first) << t.screen_text();  // after the frame line
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  // A host path that names nothing is looked for under its DOS name.
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "/nowhere/clients"}, dir.dir()));
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_NE(t.screen_text().find("Can't locate 'C:\\NOWHERE\\CLIENTS.DBF'"), std::string::npos)
      << t.screen_text();
}

// Cyrillic names show in the title, "Can't locate" and the index menu,
// whole (cut by characters, not bytes).
TEST(HostCommandLine, CyrillicNamesShowWhole) {
  fake::Station dir;
  fs::create_directories(dir.path("Отдел продаж"));
  dir.put("Отдел продаж/клиенты.dbf", people().dbf());
  std::string out;
  ASSERT_EQ(e2e::run("cd '" + dir.path("Отдел продаж") + "' && " + kKorvutil +
                         " index клиенты.dbf индекс.ntx NAME",
                     &out),
            0)
      << out;
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "клиенты"}, dir.path("Отдел продаж")));
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
      << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.row_text(2).find("\\ОТДЕЛ ПРОДАЖ\\КЛИЕНТЫ.DBF"), std::string::npos) << t.row_text(2);
  t.send_fkey(4, VTERM_MOD_SHIFT);  // Alt-F4: the index menu
  ASSERT_TRUE(t.wait_text("Choose Index")) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.screen_text().find("ИНДЕКС.NTX   : NAME"), std::string::npos) << t.screen_text();
  t.send_key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);

  e2e::VTermHarness missing;
  ASSERT_TRUE(missing.start({kKorv, "нет такой"}, dir.path("Отдел продаж")));
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_NE(missing.screen_text().find("\\ОТДЕЛ ПРОДАЖ\\НЕТ ТАКОЙ.DBF'"), std::string::npos)
      << missing.screen_text();
}

TEST(HostCommandLine, HelpAndVersionNeedNoTerminal) {
  std::string out;
  EXPECT_EQ(e2e::run(kProduct + " --version </dev/null", &out), 0);
  EXPECT_EQ(out, "KORV 3.12N\n");
  EXPECT_EQ(e2e::run(kProduct + " --help </dev/null", &out), 0);
  EXPECT_EQ(out.rfind("KORV 3.12N", 0), 0u) << out;
  EXPECT_NE(out.find("\nUsage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // plain text: no terminal sequences
  EXPECT_EQ(out.find("Press a key"), std::string::npos);
  EXPECT_EQ(e2e::run(kProduct + " --version >/dev/full", &out), 1);
}

// A standard stream closed by the caller is no place for a table: the first
// file opened would take its number, and output or key reads would hit the
// table. A closed output is an error; korv refuses input or output that is
// not a terminal (it would read keys from a file, or draw into one).
TEST(HostCommandLine, ClosedOrRedirectedStandardStreamsLeaveTheTableAlone) {
  e2e::Dir dir;
  dir.copy("big.dbf", "big.dbf");
  const auto contents = [&] {
    std::ifstream in(dir / "big.dbf", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = contents();
  struct Case {
    std::string command, redirections;
    int status;
    std::string said;  // on standard error
  };
  const std::string not_tty = "korv: standard input is not a terminal";
  const Case cases[] = {
      {kKorvutil + " dump big.dbf", ">&-", 2, "korvutil: standard output: "},
      {kKorvutil + " info big.dbf", ">&-", 2, "korvutil: standard output: "},
      {kKorvutil + " check big.dbf nothing.ntx", "2>&-", 2, ""},
      {kKorvutil + " check big.dbf", "<&-", 0, ""},
      {kProduct + " big", "<&-", 1, not_tty},
      {kProduct + " big", "</dev/null", 1, not_tty},
      {kProduct + " big", "<big.dbf", 1, not_tty},
      {kProduct, "</dev/null", 1, not_tty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.redirections);
    fs::remove(dir / "big.dbf");
    dir.copy("big.dbf", "big.dbf");
    std::string out;
    EXPECT_EQ(e2e::run("cd '" + dir.path + "' && { " + c.command + " 2>err " + c.redirections +
                           "; s=$?; cat err; exit $s; }",
                       &out),
              c.status);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_TRUE(contents() == before) << "the table changed";
  }
}

// A file-size limit (ulimit -f) makes a write past it fail, as a full disk
// does: a message and the files as they were, not death by SIGXFSZ with the
// terminal left raw and temporary files behind.
TEST(HostCommandLine, AFileSizeLimitIsAWriteError) {
  e2e::Dir dir;
  dir.copy("big.dbf", "big.dbf");  // 8562 bytes
  std::string out;
  EXPECT_EQ(e2e::run("cd '" + dir.path + "' && ulimit -f 4 && " + kKorvutil +
                         " index big.dbf big.ntx NAME",
                     &out),
            2);
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  EXPECT_EQ(
      e2e::run("cd '" + dir.path + "' && ulimit -f 4 && " + kKorvutil + " pack big.dbf", &out), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({"/bin/sh", "-c", "ulimit -f 8; exec '" + kKorv + "' big"}, dir.path));
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_DOWN);  // the blank row
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_idle());
  t.send_text("xyz");
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ENTER);
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_FALSE(t.alt_screen());
  EXPECT_NE(t.screen_text().find("File too large"), std::string::npos) << t.screen_text();
  EXPECT_EQ(fs::file_size(dir / "big.dbf"), 8562u);
}

}  // namespace

namespace {

// Runs korv through a shell that first writes a line of its own, so the
// user's screen has something to give back.
std::vector<std::string> after_a_line(const std::string& args) {
  return {"/bin/sh", "-c", "printf 'user line\\r\\n'; exec '" + kKorv + "' " + args};
}

// No alternate screen (vt100, vt220, ansi): at the end the program's screen
// is cleared and the banner stands on its first line, the prompt below it.
TEST(HostTerminal, WithoutAnAlternateScreenTheExitClearsIt) {
  for (const char* term : {"vt100", "vt220", "ansi"}) {
    SCOPED_TRACE(term);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(after_a_line("people"), dir.dir(), {std::string("TERM=") + term}));
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
        << t.screen_text();
    ASSERT_TRUE(t.wait_idle());
    EXPECT_FALSE(t.alt_screen());
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_EQ(t.row_text(0).substr(0, 10), "KORV 3.12N") << t.screen_text();
    const std::string all = t.screen_text();
    EXPECT_EQ(all.find_first_not_of('\n', all.find('\n')), std::string::npos)
        << all;  // nothing else
    EXPECT_EQ(t.cursor().first, 1);
    EXPECT_EQ(t.cursor().second, 0);
  }
}

// Started small, enlarged, then quit, inside tmux (which keeps rows of the
// alternate screen that the enlarged window added): the user's screen comes
// back without a row of the program's.
TEST(HostTerminal, EnlargedThenQuitLeavesNothingBehind) {
  if (e2e::run("command -v tmux") != 0) GTEST_SKIP() << "tmux not installed";
  fake::Station dir;
  dir.put("PEOPLE", people());
  dir.put("tmux.conf", "set -g status off\nset -sg escape-time 10\n");
  const std::string sock = "korv-e2e-" + dir.dir().substr(dir.dir().rfind('-') + 1);
  e2e::VTermHarness t(15, 60);
  ASSERT_TRUE(t.start({"/usr/bin/env", "tmux", "-L", sock, "-f", dir.path("tmux.conf"),
                       "new-session", "printf 'user line\\r\\n'; '" + kKorv + "' people; sleep 60"},
                      dir.dir()));
  ASSERT_TRUE(t.wait_text("80x25")) << t.screen_text();
  t.resize(25, 80);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
      << t.screen_text();
  ASSERT_TRUE(t.wait_text("Bob"));
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_TRUE(t.wait_text("KORV 3.12N  dBASE")) << t.screen_text();
  t.wait_until([] { return false; }, 300);  // the rest of tmux's redraw
  const std::string shown = t.screen_text();
  e2e::run("tmux -L " + sock + " kill-server");
  EXPECT_EQ(shown.find("Rec:"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xe2\x94\x82"), std::string::npos) << shown;  // │
  EXPECT_EQ(t.row_text(0).substr(0, 9), "user line") << shown;
}

// A signal that ends a process without asking (kill -USR1, a CPU limit)
// still gives the terminal back; the program dies of it as it would have.
TEST(HostTerminal, AnyFatalSignalGivesTheTerminalBack) {
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    SCOPED_TRACE(sig);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(after_a_line("people"), dir.dir()));
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }));
    ASSERT_TRUE(t.wait_idle());
    t.kill_program(sig);
    EXPECT_EQ(t.wait_exit(), 128 + sig);
    EXPECT_FALSE(t.alt_screen());
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.row_text(0).substr(0, 9), "user line");
  }
}

// Where the terminal cannot tell a held modifier, the X server's keyboard
// state shows the Alt labels while Alt is held.
TEST(HostTerminal, AltHeldUnderXShowsTheAltLabels) {
  if (!support::Xvfb::available()) GTEST_SKIP() << "Xvfb or xdotool not installed";
  support::Xvfb x;
  fake::Station dir;
  dir.put("PEOPLE", people());
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "people"}, dir.dir(), {"DISPLAY=" + x.display()}));
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }));
  ASSERT_TRUE(t.wait_idle());
  EXPECT_EQ(t.row_text(24).substr(0, 5), "1Help");
  x.key("keydown", "Alt_L");
  EXPECT_TRUE(t.wait_until([&] { return t.row_text(24).substr(0, 5) == "1Info"; }))
      << t.row_text(24);
  x.key("keyup", "Alt_L");
  EXPECT_TRUE(t.wait_until([&] { return t.row_text(24).substr(0, 5) == "1Help"; }))
      << t.row_text(24);
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
