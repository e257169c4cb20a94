// Station: the whole program, headless. One Station is one user at one
// workstation: a directory (its current directory, drive C), a FakeEnv over
// it (real files, fake clock, recording printer), a HeadlessTerminal that
// plays a key script, and a runtime::Runtime. `run()` calls core::KORV with
// command-line words and plays the script; afterwards the screen model,
// tones, line output and files tell what the program did.
//
//   fake::Station st;                                  // fresh temp dir
//   st.put("PEOPLE", fake::TableBuilder().field("NAME", 'C', 10).row({"ANN"}));
//   st.key(runtime::key::Up)
//     .check([](const runtime::Screen& s) { EXPECT_NE(s.row_text(0).find("TOP"), npos); })
//     .key(runtime::key::Esc);
//   EXPECT_EQ(st.run({"PEOPLE"}), 0);
//   EXPECT_EQ(st.tones().front(), (fake::Tone{125, 2}));   // windows sound tones too
//
// Two users on one table: `fake::Station b(a.dir());` works in the same
// directory (it does not remove it). Locks are open-file-description locks,
// so b's opens conflict with a's as another process's would. b need not run
// the program: `b.hold_table("PEOPLE.DBF", true)` keeps the table open
// exclusively in b's work area until `b.release_table()`, and `then()`
// runs such a step at a chosen point of a's script.
//
// The script: keys are read in order as the program asks for them, by
// waiting reads and by polls alike; idle(n) makes the next n polls find
// nothing. The grid engine polls once before it calls the browse procedure
// idle, so a bare key() is a key typed ahead (read by the engine itself:
// Alt-F10 is then ignored), while press() = idle(1) + key() is a key pressed
// while the program sits in its idle wait (read there, and put back as one
// character: F2 as 255). The idle wait counts its empty polls toward the
// blanker (SHUTTIME, 20000); hold()/release() set the held Shift/Ctrl/Alt
// from that point on; check() and then() run when the script reaches them,
// i.e. when the program asks for the next key after them. A script that runs
// out while the program waits for a key fails the test (the screen is shown
// in the failure) and run() returns -1.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app.h"
#include "runtime/engines/runtime.h"
#include "runtime/fake/headless.h"
#include "runtime/term/screen.h"
#include "support/screen_text.h"
#include "support/table_builder.h"

namespace fake {

class Station {
 public:
  Station();                                 // a fresh temporary directory, removed at the end
  explicit Station(const std::string& dir);  // another user in an existing directory
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const;  // host path of a file of the directory

  // --- Files of the directory (host names as given) ------------------------
  // Copies a file of the fixtures (e.g. "alltypes.dbf"), under `as`.
  void copy_fixture(const std::string& fixture, const std::string& as = "");
  // Copies a fixture table with its .dbt when there is one: "alltypes" ->
  // ALLTYPES.DBF/.DBT (or `as`.DBF/.DBT).
  void copy_table(const std::string& fixture, const std::string& as = "");
  void put(const std::string& name, const std::string& bytes);
  // NAME.DBF, and NAME.DBT when the table has memo fields.
  void put(const std::string& name, const TableBuilder& table);
  std::string get(const std::string& name) const;
  bool has(const std::string& name) const;

  // --- The script ----------------------------------------------------------
  Station& key(int code);
  Station& keys(std::initializer_list<int> codes);
  Station& press(int code) { return idle(1).key(code); }
  Station& press(std::initializer_list<int> codes) {
    for (int c : codes) press(c);
    return *this;
  }
  Station& type(std::string_view utf8);
  Station& idle(long polls);
  Station& hold(runtime::Modifiers m);
  Station& hold_alt() { return hold({false, false, true}); }
  Station& release() { return hold({}); }
  Station& check(std::function<void(const runtime::Screen&)> f);
  // check() once the program sits in the browse's idle wait again, after
  // the grid engine's idle call has updated the status line and scroll bar:
  // the way to look at the outcome of the keys before it.
  Station& at_idle(std::function<void(const runtime::Screen&)> f) {
    return idle(1).check(std::move(f));
  }
  Station& then(std::function<void()> f);

  // --- Running -------------------------------------------------------------
  // core::KORV with these words; the exit status, or -1 when the script ran
  // out (the test has failed then).
  int run(const std::vector<std::string>& args);
  bool exhausted() const { return exhausted_; }

  // --- What the program did ------------------------------------------------
  // The program's screen model (after the end: the user's screen given back,
  // with the banner).
  const runtime::Screen& screen() const { return rt.screen; }
  std::string row(int r) const;                 // UTF-8
  std::string text(int r, int c, int n) const;  // UTF-8 of n cells
  uint8_t attr(int r, int c) const { return rt.screen.at(r, c).attr; }
  uint8_t ch(int r, int c) const { return rt.screen.at(r, c).ch; }
  const std::vector<Tone>& tones() const { return term.tones(); }
  std::string console() const;  // line output as UTF-8

  // --- Playing another station ---------------------------------------------
  // Opens a table in this station's own work area (shared or exclusive) and
  // keeps it open; not ok when refused.
  runtime::Status hold_table(const std::string& dosname, bool exclusive);
  bool lock_record(uint32_t rec);  // RLOCK on the held table
  void release_table();

  FakeEnv env;
  HeadlessTerminal term;
  runtime::Runtime rt;

 private:
  std::string dir_;
  bool owned_ = false;
  bool exhausted_ = false;
};

// The program after its start-up, for tests that call procedures directly:
// the globals of core::startup for these command-line words (the screen
// taken, colours chosen), and with open() the table of DB_FILE opened as
// the main loop opens it (NETUSE, the index of NTX_FILE, ARFLD/ARHEAD, the
// first record), without the main screen or the grid engine.
class Program {
 public:
  Program(Station& st, const std::vector<std::string>& args);
  bool started() const { return started_; }
  int status() const { return status_; }
  // Opens DB_FILE (and NTX_FILE); not ok when it cannot (refused: Busy).
  runtime::Status open();

  core::Globals g;
  core::App app;

 private:
  bool started_ = false;
  int status_ = 0;
};

// Text of `n` cells of a screen as UTF-8, and a check that a row holds a text.
using support::cells;
bool row_has(const runtime::Screen& s, int r, std::string_view utf8);
bool screen_has(const runtime::Screen& s, std::string_view utf8);

// The attribute of a colour string ("N/BG" -> 0x30).
uint8_t attr_of(std::string_view colour);

}  // namespace fake
