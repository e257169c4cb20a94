/*
 * Checks the runtime object against a fake clock, a recording printer and a headless terminal, so
 * dates, tones, line output and printer failures can be read back as plain values. Each test sets
 * up the fakes, scripts keys and screen checks where a prompt is expected, then calls the runtime,
 * which consumes that script while it waits for an answer.
 */
#include "runtime/engines/runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "runtime/fake/headless.h"
#include "runtime/term/keys.h"

namespace runtime {
namespace {

// Member order matters: env is built from dir, and rt from env and term, so rt must stay last.
struct RuntimeTest : ::testing::Test {
  std::string dir = [] {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/korv_rt_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  fake::HeadlessTerminal term;
  fake::FakeEnv env{dir};
  Runtime rt{env, term};
  ~RuntimeTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(RuntimeTest, DateAndTimeTexts) {
  env.set_now({1991, 12, 31, 9, 5, 7, 0});
  EXPECT_EQ(rt.date_text(), "31.12.91");
  EXPECT_EQ(rt.time_text(), "09:05:07");
  EXPECT_EQ(rt.today(), Date::from_ymd(1991, 12, 31));
  env.set_now({2007, 3, 4, 23, 59, 59, 99});
  EXPECT_EQ(rt.date_text(), "04.03.07");
  // 99 hundredths plus 10 ms makes a full second, which carries through to midnight and the next
  // day.
  env.advance_ms(10);
  EXPECT_EQ(rt.date_text(), "05.03.07");
  EXPECT_EQ(rt.time_text(), "00:00:00");
  EXPECT_EQ(rt.eval_ctx().today, Date::from_ymd(2007, 3, 5));
  EXPECT_EQ(rt.eval_ctx().db, &rt.db);
}

TEST_F(RuntimeTest, TonesNeverWaitAndLowOnesAreSilent) {
  uint64_t t0 = env.monotonic_ms();
  rt.tone(125, 2, true);
  rt.tone(280, 1);
  rt.tone(10, 3);
  ASSERT_EQ(term.tones().size(), 2u);
  EXPECT_EQ(term.tones()[0], (fake::Tone{125, 2, true}));
  EXPECT_EQ(term.bells(), 1);
  EXPECT_EQ(env.monotonic_ms() - t0, 0u);
}

TEST_F(RuntimeTest, LineOutputGoesToConsoleScreenAndPrinter) {
  rt.print_line("Usage");  // before the screen is taken: the user's screen
  EXPECT_EQ(term.console(), "\r\nUsage");
  term.enter();
  // A line starts with its CR LF, so output from row 5 lands on row 6.
  rt.screen.set_pos(5, 0);
  rt.print_line("Name");
  rt.print_text(" C 10");
  EXPECT_EQ(rt.screen.row_text(6).substr(0, 10), "Name C 10 ");
  rt.set.console = false;
  rt.set_printer(true, "PRN_STR");
  rt.print_line("line");
  rt.set_printer(false);
  EXPECT_EQ(env.recording_printer().data, "\r\nline");
  EXPECT_EQ(env.recording_printer().jobs, 1);
  EXPECT_EQ(rt.screen.row_text(7).substr(0, 4), "    ");
}

TEST_F(RuntimeTest, PrinterNotReadyAsksOnRowZero) {
  term.enter();
  rt.screen.say(0, 0, "status line");
  // Two failures use up 'y' and let 'Y' succeed; 'x' costs no attempt.
  env.recording_printer().fail_next = 2;
  rt.set_printer(true, "PRN_STR");
  term.check([](const Screen& s) {
    EXPECT_EQ(s.row_text(0).substr(0, 40), "Proc PRN_STR line 0, printer not ready  ");
    EXPECT_EQ(s.row_text(0).substr(65, 12), "Retry? (Y/N)");
  });
  term.keys({'x', 'y', 'Y'});  // other keys are ignored; each Y retries
  rt.print_line("text");
  EXPECT_EQ(env.recording_printer().data, "\r\ntext");
  // The prompt leaves row 0 blank; the earlier status line is not put back.
  EXPECT_EQ(rt.screen.row_text(0), std::string(80, ' '));

  env.recording_printer().fail_next = 1;
  term.key('n');
  try {
    rt.print_text("more");
    FAIL() << "no end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.exit_status, 0);
    EXPECT_TRUE(e.banner);
    EXPECT_EQ(e.message, "");
  }
}

TEST_F(RuntimeTest, ColourFollowsTheTerminal) {
  fake::HeadlessTerminal mono;
  // Set before r2 is built, since the screen's colour is expected to match the terminal given to
  // the constructor.
  mono.set_color(false);
  Runtime r2{env, mono};
  EXPECT_FALSE(r2.screen.iscolor());
  EXPECT_TRUE(rt.screen.iscolor());
}

}  // namespace
}  // namespace runtime
