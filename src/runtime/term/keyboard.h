// Keyboard: the type-ahead buffer, INKEY, LASTKEY, KEYBOARD and the
// procedures bound to keys. Reading a key first shows the screen, so
// every wait for the user leaves the terminal up to date.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "runtime/term/keys.h"
#include "runtime/term/screen.h"
#include "runtime/term/terminal.h"

namespace runtime {

// A mouse report as the keyboard hands it to a handler.
struct MouseEvent {
  key::Mouse what = key::Mouse::Click;
  int row = 0, col = 0;  // the screen cell
};
// What a mouse report means to the reader now waiting: the keys it stands
// for, as if typed (empty: nothing), or nullopt: not this one's, the next
// handler down decides.
using MouseHandler = std::function<std::optional<std::vector<int>>(const MouseEvent&)>;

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

  // Mouse reports are turned into keys by the handlers of the scopes alive
  // when they are read, the innermost first, then by the base handler; a
  // report nobody takes is dropped (a read with a time limit then returns
  // 0). The keys come one by one to the next reads, ahead of the terminal
  // and behind the type-ahead buffer (KEYBOARD does not drop them, as it
  // does not drop what the user has typed). A scope is meant to live
  // around the reads of the one reader it speaks for, so that a box opened
  // by a command never gets keys meant for the screen under it.
  class MouseScope {
   public:
    MouseScope(Keyboard& kb, MouseHandler h);
    ~MouseScope();
    MouseScope(const MouseScope&) = delete;
    MouseScope& operator=(const MouseScope&) = delete;

   private:
    Keyboard& kb_;
  };
  void set_mouse_base(MouseHandler h) { base_ = std::move(h); }
  // The handler of an engine for the reads of its idle callback (the
  // browse grid's, while the grid runs): set by the engine, taken up by
  // the callback's own MouseScope. Returns the one it replaces.
  MouseHandler lend_mouse(MouseHandler h);
  const MouseHandler& lent_mouse() const { return lent_; }

 private:
  int take(int timeout_ms);
  // The keys a mouse report stands for (empty: dropped).
  std::vector<int> mouse_keys(int code);
  Terminal& term_;
  Screen& screen_;
  std::deque<int> buf_;
  std::deque<int> mouse_typed_;      // keys of a mouse report still to come
  std::deque<MouseHandler> scopes_;  // the innermost last
  MouseHandler base_, lent_;
  int last_ = 0;
  std::map<int, std::function<void()>> procs_;
};

}  // namespace runtime
