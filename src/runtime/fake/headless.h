// The headless terminal for tests: a Terminal that plays a key script and
// keeps the frames it was shown, with the fake Env (fake_env.h) whose clock
// its idle reads move on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/fake/fake_env.h"
#include "runtime/term/screen.h"
#include "runtime/term/terminal.h"

namespace fake {

// Thrown when the program asks for a key after the script has run out; the
// message holds the screen as text.
struct ScriptExhausted {
  std::string screen;
};

// Called when a terminal goes away with keys or checks of its script that
// the program never read; `what` names them and shows the last screen. The
// tests' main makes it a failure of the running test. Without a handler the
// text goes to standard error and the process aborts: a check that never ran
// must not pass unnoticed. Returns the previous handler.
using UnfinishedScriptHandler = void (*)(const std::string& what);
UnfinishedScriptHandler set_unfinished_script_handler(UnfinishedScriptHandler h);

struct Tone {
  int hz = 0, ticks = 0;
  bool warning = false;
  bool operator==(const Tone& o) const { return hz == o.hz && ticks == o.ticks; }
};

class HeadlessTerminal : public runtime::Terminal {
 public:
  HeadlessTerminal();
  ~HeadlessTerminal() override;

  // --- The script, played in order as the program asks for keys ----------
  void key(int code);
  void keys(std::initializer_list<int> codes);
  // Typed text: UTF-8 in the test source, each character sent as its code
  // page 866 code (Cyrillic included), or as its typed-character code.
  void type(std::string_view utf8);
  // The next `polls` reads that do not wait forever find no key (idle
  // polls of INKEY()); a read that waits forever skips what is left.
  void idle(long polls);
  void hold(runtime::Modifiers m);                            // modifiers from this point on
  void check(std::function<void(const runtime::Screen&)> f);  // runs on the current screen
  bool script_done() const;
  // Forgets what is left of the script: for a test in which the program
  // ends early on purpose (a fault that ends it).
  void drop_script();
  // The keys and checks not yet reached, as text; empty when there are none
  // (idle and hold steps do not count).
  std::string unread() const;
  // Idle reads advance this clock by their timeout (the fake time of a
  // FakeEnv); nullptr: no clock.
  void use_clock(FakeEnv* env);
  // The same for any clock: called with the timeout of each idle read.
  void on_wait(std::function<void(uint64_t ms)> advance);

  // --- What the program did -------------------------------------------------
  const runtime::Screen& screen() const;  // the last frame shown (or attached)
  void attach(const runtime::Screen* s);  // the program's screen model
  const std::vector<Tone>& tones() const;
  int bells() const;  // warning tones
  bool is_entered() const;
  int enter_count() const;
  int leave_count() const;
  const std::string& console() const;  // line output, code page 866
  long shows() const;
  void set_color(bool on);    // ISCOLOR()
  void set_bios_attr(int a);  // BIOSATTR()

  // runtime::Terminal
  void enter() override;
  void leave() override;
  bool entered() const override;
  void console_write(std::string_view cp866) override;
  void show(const runtime::Screen& s) override;
  std::optional<int> read_key(int timeout_ms) override;
  // Keys typed ahead are the key steps next in the script.
  void drop_typed(const std::function<bool(int)>& drop) override;
  runtime::Modifiers held() override;
  void tone(int hz, int ticks, bool warning) override;
  bool is_color() override;
  int bios_attr() override;
  void idle() override;  // counts idle waits
  long idle_waits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

inline void HeadlessTerminal::use_clock(FakeEnv* env) {
  if (env)
    on_wait([env](uint64_t ms) { env->advance_ms(ms); });
  else
    on_wait(nullptr);
}

}  // namespace fake
