/*
 * Drives the fake environment's clock, file lookup and printer, then ties a scripted terminal to
 * the same clock.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "runtime/fake/headless.h"

namespace fake {
namespace {

TEST(FakeEnv, ClockFilesAndPrinter) {
  char tmpl[] = "/tmp/korv_fenv_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  { std::ofstream(dir + "/CLIENTS.DBF") << "x"; }
  {
    FakeEnv env(dir);
    env.set_now({1999, 12, 31, 23, 59, 59, 50});
    uint64_t m0 = env.monotonic_ms();
    env.sleep_ms(600);
    // 59.50 s plus 600 ms carries through every field to 00:00:00.10 on 1 January 2000.
    runtime::LocalTime t = env.now();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.hundredths, 10);
    EXPECT_EQ(env.monotonic_ms() - m0, 600u);
    env.set_free_kb(123);
    EXPECT_EQ(env.free_memory_kb(), 123);
    // The file on disk is CLIENTS.DBF, so the lookup must ignore case.
    EXPECT_TRUE(env.exists("clients.dbf"));
    EXPECT_FALSE(env.exists("other.dbf"));
    EXPECT_TRUE(env.printer().write("abc").is_ok());
    EXPECT_EQ(env.recording_printer().data, "abc");

    HeadlessTerminal term;
    term.use_clock(&env);
    term.idle(2);
    (void)term.read_key(10);
    (void)term.read_key(10);
    // 600 ms slept plus two idle polls of 10 ms each.
    EXPECT_EQ(env.monotonic_ms() - m0, 620u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fake
