// The real terminal: the controlling tty on stdin/stdout.
//
// Capabilities come from terminfo (the tinfo library: setupterm, tigetstr,
// tigetnum); the renderer (term_render.h) and the key decoder are ours.
// While entered the program's 80x25 screen is shown on the alternate screen
// with autowrap off; only cells that changed since the last frame are sent.
// The tty is in raw mode, so Ctrl-S, Ctrl-C, Ctrl-Z, Ctrl-V and Ctrl-\ are
// keys. Signals: tty_signals.h; the locale's character set:
// locale_charset.h. When input ends (end of file on stdin) the program ends
// in order.
//
// Held modifiers: on a Linux virtual console through TIOCLINUX 6; in
// terminals with the kitty keyboard protocol through its press and release
// events; elsewhere all false. Tones: term_tones.h.
//
// The mouse: reports of the left button's clicks and of the wheel reach
// the keyboard as mouse codes (keys.h) of the screen cell; Shift + drag is
// left to the terminal, which selects text. The window title (xterm's
// OSC 2, pushed on the title stack and popped at the end) is not sent to
// the Linux console, which would print it.
#pragma once

#include <functional>
#include <memory>

#include "runtime/term/terminal.h"

namespace runtime {

struct PosixTerminalOptions {
  // Called when the program waits for the user (Terminal::idle(), which
  // polls without waiting do not call) after a change (a key read, output,
  // a resize) and the terminal has sent nothing for 25 ms: the screen has
  // settled. The real-terminal test harness marks it in the output.
  std::function<void()> on_settled;
  // Mouse reports (SGR 1006: clicks and the wheel) are asked for while the
  // program's screen is up, and turned off on every way out; false leaves
  // the mouse to the terminal.
  bool mouse = true;
};

std::unique_ptr<Terminal> make_posix_terminal(PosixTerminalOptions options = {});

}  // namespace runtime
