// The real terminal: the controlling tty on stdin/stdout.
//
// Capabilities come from terminfo (the tinfo library: setupterm, tigetstr,
// tigetnum); the renderer and the key decoder are ours. While entered the
// program's 80x25 screen is shown on the alternate screen with autowrap off;
// only cells that changed since the last frame are sent, as UTF-8 with
// explicit foreground and background SGR colours. The tty is in raw mode,
// so Ctrl-S, Ctrl-C, Ctrl-Z, Ctrl-V and Ctrl-\ are keys.
//
// Terminal size: larger than 80x25 shows the screen at the top left; exactly
// 24 rows shows every row but row 1; smaller shows a one-line request to
// enlarge until it is large enough.
//
// Signals: SIGTERM, SIGHUP, SIGQUIT and SIGINT set a flag; the next key read
// throws runtime::ProgramEnd{"", 0, true}, so the program ends in order (on
// SIGHUP nothing more is written to the gone terminal). SIGTSTP gives the
// terminal back, stops, and on resume takes it again and repaints. Crash
// signals and std::terminate write a precomputed restore string first.
// When input ends (end of file on stdin) the program also ends in order.
//
// Held modifiers: on a Linux virtual console through TIOCLINUX 6; in
// terminals with the kitty keyboard protocol through its press and release
// events; elsewhere all false. Tones: KDMKTONE on a Linux console; elsewhere
// the warning tones ring the bell (at most every 0.3 s), the others are
// silent.
//
// Test hook: with KORV_TEST_IDLE_MARK=1 in the environment, the terminal
// writes the private OSC "ESC ] 999;idle BEL" when the program waits for
// the user (Terminal::idle(), which polls without waiting do not call)
// after a change (a key read, output, a resize) and has sent nothing for
// 25 ms; the real-terminal harness waits for it.
#pragma once

#include <memory>

#include "runtime/terminal.h"

namespace runtime {

std::unique_ptr<Terminal> make_posix_terminal();

}  // namespace runtime
