// Terminal: shows finished 80x25 frames and hands out key codes. Knows no
// windows or tables. A real backend (posix/terminal_posix.cc: terminfo via
// tinfo, our renderer and key decoder) and a headless one (fake/).
//
// Modes: before enter() and after leave() output is line output on the
// user's own screen (the usage screen, "Can't locate", the banner); between
// them the program's screen is shown (the alternate screen on a real
// terminal) and show() renders only the cells that changed.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace runtime {

class Screen;

struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
};

class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  virtual ~Terminal() = default;

  virtual void enter() = 0;  // take the screen (alternate screen)
  virtual void leave() = 0;  // give the user's screen back
  virtual bool entered() const = 0;
  // Line output to the user's screen (only outside enter/leave); code page
  // 866 bytes, "\r\n" line breaks.
  virtual void console_write(std::string_view cp866) = 0;

  virtual void show(const Screen& s) = 0;
  // Waits up to timeout_ms (-1: forever, 0: just look) for one key; returns
  // the program's key code.
  virtual std::optional<int> read_key(int timeout_ms) = 0;
  // Drops keys typed ahead - those that have arrived, and the rest of a
  // paste that is still arriving - from the front while `drop` holds for
  // them; the first one it does not hold for stays for the next read. A
  // terminal that cannot tell what is typed ahead drops nothing.
  virtual void drop_typed(const std::function<bool(int)>& drop) { (void)drop; }
  // Held modifiers where the host can tell without waiting, else all false.
  virtual Modifiers held() = 0;
  // TONE(hz, ticks), ticks of 1/18.2 s. `warning` marks the boundary and
  // field-entry tones (the terminal bell where no real tone exists); window
  // tones are not warnings and stay silent there.
  virtual void tone(int hz, int ticks, bool warning) = 0;
  virtual bool is_color() = 0;  // ISCOLOR()
  virtual int bios_attr() = 0;  // BIOSATTR(): 7 unless the host can tell
  // The window title, where the terminal shows one (UTF-8; control
  // characters are never sent). The terminal's own title comes back when
  // the program leaves, where the terminal keeps a title stack.
  virtual void set_title(std::string_view utf8) { (void)utf8; }
  // Called by the keyboard each time the program enters an idle wait
  // (test builds mark it for the real-terminal harness).
  virtual void idle() {}
};

}  // namespace runtime
