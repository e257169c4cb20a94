// The mouse and the window title in real terminals: libvterm reporting
// clicks and the wheel in the mode korv asks for, tmux (its panes' mouse
// modes and titles, reports sent in as bytes) and xterm under an X server
// (the pointer clicked through the server).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "e2e/e2e_util.h"
#include "e2e/korv_e2e.h"
#include "support/xvfb.h"

namespace {

// PEOPLE with a deleted second record, so that a pack shows it ran.
fake::TableBuilder people() {
  return e2e::people().row({"Dan", "Pärnu"}).deleted().row({"Eve", "Narva"});
}

bool on_record(e2e::VTermHarness& t, int rec) {
  const std::string want = "Rec:    " + std::to_string(rec) + "/";
  return t.wait_until([&] { return t.row_text(0).substr(0, want.size()) == want; }) &&
         t.wait_idle();
}

// The screen cell where `text` starts, (-1, -1) when it is not shown.
std::pair<int, int> where(const e2e::VTermHarness& t, const std::string& text) {
  for (int r = 0; r < t.rows(); ++r) {
    const std::string row = t.row_text(r);
    const size_t at = row.find(text);
    if (at == std::string::npos) continue;
    int col = 0;  // columns, not bytes
    for (size_t i = 0; i < at; ++i)
      if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++col;
    return {r, col};
  }
  return {-1, -1};
}

TEST(Mouse, ClicksAndTheWheelInTheGridTheFormAndAMenu) {
  fake::Station dir;
  dir.put("PEOPLE", people());
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({e2e::kKorv, "people"}, dir.dir()));
  ASSERT_TRUE(e2e::browsing(t));
  EXPECT_EQ(t.mouse_mode(), VTERM_PROP_MOUSE_CLICK);
  EXPECT_EQ(t.title(), "KORV " + dir.path("PEOPLE.DBF") + ": 5 records");

  t.send_mouse(7, 16, 1);  // record 3, CITY: as Down Down Right
  ASSERT_TRUE(on_record(t, 3));
  t.send_mouse(12, 40, 4);  // the wheel up: as Up
  ASSERT_TRUE(on_record(t, 2));
  t.send_mouse(12, 40, 5);
  t.send_mouse(12, 40, 5);
  ASSERT_TRUE(on_record(t, 4));
  t.send_mouse(3, 5, 1);   // the headings: nothing
  t.send_mouse(14, 5, 1);  // below the last record: nothing (no blank row)
  t.send_mouse(6, 5, 1);   // record 2
  ASSERT_TRUE(on_record(t, 2));
  EXPECT_EQ(t.row_text(0).find("NEW REC"), std::string::npos);

  // The key bar's "Form" is F4; in the form the wheel moves to the next
  // field, and the form's own "Browse" label leaves it.
  t.send_mouse(24, 27, 1);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(24).find("Browse") != std::string::npos; }));
  ASSERT_TRUE(t.wait_idle());
  const auto before = t.cursor();
  t.send_mouse(10, 10, 5);
  ASSERT_TRUE(t.wait_until([&] { return t.cursor() != before; })) << t.screen_text();
  auto [r, c] = where(t, "Browse");
  ASSERT_GE(r, 0);
  t.send_mouse(r, c + 1, 1);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(24).find("Form") != std::string::npos; }))
      << t.screen_text();
  ASSERT_TRUE(t.wait_idle());

  // Alt-F8 asks whether to pack; a click on YES chooses it.
  t.send_fkey(8, VTERM_MOD_ALT);
  ASSERT_TRUE(t.wait_until([&] { return where(t, "YES").first >= 0; })) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  std::tie(r, c) = where(t, "YES");
  t.send_mouse(r, c + 1, 1);
  // The box that tells it is done waits for a key; a click on its Ok will do.
  ASSERT_TRUE(t.wait_until([&] { return where(t, "Packed").first >= 0; })) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  std::tie(r, c) = where(t, "Ok ");
  t.send_mouse(r, c, 1);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 15) == "Rec:    1/    4"; }))
      << t.screen_text();
  ASSERT_TRUE(t.wait_until([&] {
    return t.title() == "KORV " + dir.path("PEOPLE.DBF") + ": 4 records";
  })) << t.title();

  // The key bar's "Quit": the end, the mouse given back to the terminal.
  ASSERT_TRUE(t.wait_idle());
  t.send_mouse(24, 76, 1);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(t.mouse_mode(), VTERM_PROP_MOUSE_NONE);
}

// --no-mouse and KORV_MOUSE=0 leave the mouse to the terminal; an end by a
// signal gives it back too.
TEST(Mouse, LeftToTheTerminalWhenAskedAndGivenBackOnASignal) {
  const struct {
    const char* what;
    std::vector<std::string> args, env;
  } cases[] = {
      {"--no-mouse", {e2e::kKorv, "--no-mouse", "people"}, {}},
      {"KORV_MOUSE=0", {e2e::kKorv, "people"}, {"KORV_MOUSE=0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(c.args, dir.dir(), c.env));
    ASSERT_TRUE(e2e::browsing(t));
    EXPECT_EQ(t.mouse_mode(), VTERM_PROP_MOUSE_NONE);
    t.send_raw("\x1b[<0;10;8M\x1b[<0;10;8m");  // a report sent all the same: ignored
    t.send_key(VTERM_KEY_DOWN);
    ASSERT_TRUE(on_record(t, 2));
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  for (int sig : {SIGTERM, SIGUSR1}) {
    SCOPED_TRACE(sig);
    fake::Station dir;
    dir.put("PEOPLE", people());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({e2e::kKorv, "people"}, dir.dir()));
    ASSERT_TRUE(e2e::browsing(t));
    ASSERT_EQ(t.mouse_mode(), VTERM_PROP_MOUSE_CLICK);
    t.kill_program(sig);
    EXPECT_EQ(t.wait_exit(), 128 + sig);
    EXPECT_EQ(t.mouse_mode(), VTERM_PROP_MOUSE_NONE);
  }
}

// tmux: the pane asks for SGR reports while korv runs and not after; the
// title names the table and comes back as it was (tmux keeps a title
// stack); reports typed into the pane move the grid.
TEST(Mouse, InTmuxModesTitleAndReports) {
  if (e2e::run("command -v tmux") != 0) GTEST_SKIP() << "tmux not installed";
  fake::Station dir;
  dir.put("PEOPLE", people());
  dir.put("tmux.conf", "set -g status off\nset -sg escape-time 10\nset -g remain-on-exit on\n");
  const std::string sock = "korv-mouse-" + dir.dir().substr(dir.dir().rfind('-') + 1);
  const std::string tmux = "tmux -L " + sock + " ";
  const std::string start =
      tmux + "-f " + dir.path("tmux.conf") + " new-session -d -s t -x 80 -y 25 \"cd '" + dir.dir() +
      "' && printf '\\033]2;the shell\\007' && sleep 0.2 && TERM=tmux-256color '" +
      KORV_BINARY_DIR + "/korv' people; sleep 30\"";
  ASSERT_EQ(e2e::run(start), 0);
  auto ask = [&](const std::string& format) {
    std::string out;
    e2e::run(tmux + "display -t t -p '" + format + "'", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto until = [&](const std::string& format, const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      if (ask(format) == want) return true;
      usleep(50000);
    }
    return false;
  };
  EXPECT_TRUE(until("#{mouse_sgr_flag}#{mouse_standard_flag}", "11"));
  EXPECT_TRUE(until("#{pane_title}", "KORV " + dir.path("PEOPLE.DBF") + ": 5 records"))
      << ask("#{pane_title}");
  auto first_row = [&] {
    std::string out;
    e2e::run(tmux + "capture-pane -t t -p -S 0 -E 0", &out);
    return out;
  };
  // A click on record 3 (row 8, column 5 from 1), then the wheel down.
  e2e::run(tmux + "send-keys -t t -H 1b 5b 3c 30 3b 35 3b 38 4d 1b 5b 3c 30 3b 35 3b 38 6d");
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i, usleep(50000))
    moved = first_row().rfind("Rec:    3/", 0) == 0;
  EXPECT_TRUE(moved) << first_row();
  e2e::run(tmux + "send-keys -t t -H 1b 5b 3c 36 35 3b 35 3b 38 4d");
  moved = false;
  for (int i = 0; i < 100 && !moved; ++i, usleep(50000))
    moved = first_row().rfind("Rec:    4/", 0) == 0;
  EXPECT_TRUE(moved) << first_row();
  e2e::run(tmux + "send-keys -t t Escape");
  EXPECT_TRUE(until("#{mouse_any_flag}#{mouse_sgr_flag}", "00"));
  EXPECT_TRUE(until("#{pane_title}", "the shell")) << ask("#{pane_title}");
  e2e::run(tmux + "kill-server");
}

}  // namespace

namespace {

// xterm under an X server of the test's own, the pointer moved and clicked
// through the X server as a user's hand would: xterm reports the clicks in
// the mode korv asks for, shows its title, and has its own title back at
// the end (its title stack).
TEST(Mouse, InXtermClicksAndTitle) {
  if (!support::Xvfb::available() || e2e::run("command -v xterm >/dev/null") != 0)
    GTEST_SKIP() << "Xvfb, xdotool or xterm not installed";
  fake::Station dir;
  dir.put("PEOPLE", people());
  support::Xvfb x;
  ASSERT_NE(x.display(), ":");
  const std::string env = "DISPLAY=" + x.display() + " ";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // 6x13 cells and a 2-pixel border: the font "fixed".
    ::execlp("xterm", "xterm", "-geometry", "80x25", "-fn", "fixed", "-T", "the shell", "-e", "sh",
             "-c",
             ("cd '" + dir.dir() + "' && '" + KORV_BINARY_DIR + "/korv' people; sleep 20").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto window_name = [&] {
    std::string out;
    e2e::run(env + "xdotool search --name . getwindowname 2>/dev/null", &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto until_name = [&](const std::string& want) {
    for (int i = 0; i < 100; ++i) {
      if (window_name() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const std::string title = "KORV " + dir.path("PEOPLE.DBF") + ": 5 records";
  EXPECT_TRUE(until_name(title)) << window_name();
  auto click = [&](int row, int col) {
    const std::string cmd = env + "xdotool search --name . mousemove --window %1 " +
                            std::to_string(2 + 6 * col + 3) + " " +
                            std::to_string(2 + 13 * row + 6) + " click 1 2>/dev/null";
    EXPECT_EQ(e2e::run(cmd), 0) << cmd;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  click(7, 3);    // record 3
  click(24, 59);  // the key bar's "Delete": F8 on record 3
  click(24, 76);  // "Quit"
  EXPECT_TRUE(until_name("the shell")) << window_name();
  ::kill(pid, SIGTERM);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::string dump;
  e2e::run(std::string(KORV_BINARY_DIR) + "/korvutil dump " + dir.path("PEOPLE.DBF"), &dump);
  EXPECT_NE(dump.find("      3 * Cat"), std::string::npos) << dump;
  EXPECT_NE(dump.find("      1   Ann"), std::string::npos) << dump;
}

}  // namespace
