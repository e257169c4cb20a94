// Keyboard: the type-ahead buffer, INKEY, LASTKEY, KEYBOARD and the
// procedures bound to keys. Reading a key first shows the screen, so
// every wait for the user leaves the terminal up to date.
#pragma once

#include <deque>
#include <functional>
#include <map>

#include "runtime/term/screen.h"
#include "runtime/term/terminal.h"

namespace runtime {

class Keyboard {
 public:
  Keyboard(Terminal& term, Screen& screen);

  // INKEY(): a key or 0 without waiting for the user. When no key is there
  // it waits up to kIdlePollMs for one, so idle polling loops (the browse's
  // idle wait, the blanker) do not spin the processor.
  int inkey();
  // A key or 0, never waiting: for loops that work between polls (the text
  // search reads the keyboard once per record).
  int poll();
  static constexpr int kIdlePollMs = 10;
  // INKEY(0): waits for a key.
  int inkey_wait();
  // INKEY(seconds): waits at most that long; 0 when none came. As INKEY(0)
  // waits forever, so does inkey_for(0); a negative time is inkey().
  int inkey_for(double seconds);
  int lastkey() const { return last_; }
  void set_lastkey(int k) { last_ = k; }

  // KEYBOARD string: pending keys are discarded, then each byte is queued.
  void keyboard(std::string_view chars);
  // Puts one key at the end of the buffer as one character (code mod 256).
  void push(int code);
  void clear();  // CLEAR TYPEAHEAD
  // Drops the keys waiting in the buffer, then those typed ahead on the
  // terminal, while `drop` holds for them (Terminal::drop_typed).
  void drop_typed(const std::function<bool(int)>& drop);
  bool pending() const { return !buf_.empty(); }

  // Binds `proc` to the key `code`; an empty function removes the binding.
  void set_key(int code, std::function<void()> proc);
  // The procedure bound to `code` (direct or char form), or nullptr.
  const std::function<void()>* key_proc(int code) const;

  Terminal& terminal() { return term_; }

 private:
  int take(int timeout_ms);
  Terminal& term_;
  Screen& screen_;
  std::deque<int> buf_;
  int last_ = 0;
  std::map<int, std::function<void()>> procs_;
};

}  // namespace runtime
