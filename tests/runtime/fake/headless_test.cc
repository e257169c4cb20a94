/*
 * Exercises the scripted terminal and the recording printer that stand in for real devices. A test
 * queues keys, idle polls, modifier states and screen checks; read_key then works through the
 * queue in order, returning a key or, on an idle step, nothing. Output is kept for the test to
 * inspect: console text, tones, screens and printed data.
 */
#include "runtime/fake/headless.h"

#include <gtest/gtest.h>

#include "runtime/term/keys.h"

namespace fake {
namespace {

TEST(HeadlessTerminal, ScriptStepsInOrder) {
  HeadlessTerminal t;
  std::vector<std::string> seen;
  t.key('a');
  t.hold({.shift = false, .ctrl = false, .alt = true});
  t.idle(2);
  t.check([&](const runtime::Screen& s) { seen.push_back(s.row_text(0).substr(0, 2)); });
  // The text arrives one key per character: Ж is read below as the single code 0x86.
  t.type("Жx");
  t.hold({});
  t.key(runtime::key::Esc);

  runtime::Screen s;
  s.say(0, 0, "hi");
  t.show(s);
  // Queued modifiers take effect only once read_key reaches their step.
  EXPECT_FALSE(t.held().alt);
  EXPECT_EQ(t.read_key(0), 'a');
  EXPECT_EQ(t.read_key(10), std::nullopt);  // hold, then the first idle poll
  EXPECT_TRUE(t.held().alt);
  EXPECT_EQ(t.read_key(0), std::nullopt);
  EXPECT_EQ(t.read_key(-1), 0x86);  // the check ran first
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "hi");
  EXPECT_EQ(t.read_key(-1), 'x');
  EXPECT_EQ(t.read_key(-1), runtime::key::Esc);
  EXPECT_FALSE(t.held().alt);
  EXPECT_TRUE(t.script_done());
  // Reading past the script throws even with a zero timeout, so a program that asks for too many
  // keys fails instead of seeing an idle poll.
  EXPECT_THROW(t.read_key(0), ScriptExhausted);
}

TEST(HeadlessTerminal, IdlePollsAdvanceTheClock) {
  HeadlessTerminal t;
  uint64_t now = 0;
  t.on_wait([&](uint64_t ms) { now += ms; });
  t.idle(3);
  t.idle(1);
  t.key('k');
  EXPECT_EQ(t.read_key(10), std::nullopt);
  EXPECT_EQ(t.read_key(200), std::nullopt);
  EXPECT_EQ(t.read_key(0), std::nullopt);
  // Three of the four queued polls are used, each adding its own timeout: 10 + 200 + 0.
  EXPECT_EQ(now, 210u);
  EXPECT_EQ(t.read_key(-1), 'k');  // skips the last idle step
}

// Keys and checks the program never read are reported when the terminal
// goes away (the tests' main makes that a failure); idle and hold steps are
// not.
std::vector<std::string> unread_reports;
TEST(HeadlessTerminal, UnreadKeysAndChecksAreReported) {
  auto old = set_unfinished_script_handler(
      [](const std::string& what) { unread_reports.push_back(what); });
  unread_reports.clear();
  {
    HeadlessTerminal t;
    t.key('a');
    t.key(runtime::key::Esc);
    t.check([](const runtime::Screen&) { ADD_FAILURE() << "never runs"; });
    t.idle(3);
    EXPECT_EQ(t.read_key(-1), 'a');
  }
  {
    HeadlessTerminal t;
    t.check([](const runtime::Screen&) {});
    t.key('b');
    t.idle(2);
    t.hold({.shift = true, .ctrl = false, .alt = false});
    // Reaching 'b' runs the check first, so only idle and hold steps remain and nothing is
    // reported.
    EXPECT_EQ(t.read_key(-1), 'b');
    EXPECT_EQ(t.unread(), "");
  }
  // Restored before the ASSERT below, which could leave the test early with this handler still
  // installed.
  set_unfinished_script_handler(old);
  ASSERT_EQ(unread_reports.size(), 1u);
  const std::string& r = unread_reports[0];
  EXPECT_EQ(r.substr(0, r.find('\n')),
            "the script ended with 1 key(s) never read (27) and 1 check(s) never reached");
  EXPECT_NE(r.find("the screen:"), std::string::npos);
}

TEST(HeadlessTerminal, RecordsWhatTheProgramDid) {
  HeadlessTerminal t;
  t.set_color(false);
  t.set_bios_attr(0x1E);
  EXPECT_FALSE(t.is_color());
  EXPECT_EQ(t.bios_attr(), 0x1E);
  t.console_write("Usage");
  t.enter();
  t.tone(125, 2, true);
  t.tone(280, 1, false);
  t.leave();
  // The second leave has no enter to match and is not counted.
  t.leave();
  t.console_write("\r\nbanner");
  EXPECT_EQ(t.console(), "Usage\r\nbanner");
  EXPECT_EQ(t.enter_count(), 1);
  EXPECT_EQ(t.leave_count(), 1);
  EXPECT_FALSE(t.is_entered());
  EXPECT_EQ(t.bells(), 1);
  ASSERT_EQ(t.tones().size(), 2u);
  EXPECT_EQ(t.tones()[1], (Tone{280, 1, false}));
}

TEST(HeadlessTerminal, AttachedScreenIsTheLiveModel) {
  HeadlessTerminal t;
  runtime::Screen live;
  t.attach(&live);
  // Drawn after attach and without show: the terminal reads the caller's screen, not a copy.
  live.say(5, 0, "live");
  EXPECT_EQ(t.screen().row_text(5).substr(0, 4), "live");
}

TEST(RecordingPrinter, FailsTheNextWrites) {
  RecordingPrinter p;
  p.fail_next = 1;
  EXPECT_FALSE(p.write("a").is_ok());
  EXPECT_TRUE(p.write("b").is_ok());
  EXPECT_TRUE(p.finish().is_ok());
  // The failed write leaves no data behind.
  EXPECT_EQ(p.data, "b");
  EXPECT_EQ(p.jobs, 1);
}

}  // namespace
}  // namespace fake
