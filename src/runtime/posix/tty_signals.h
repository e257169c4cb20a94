// The process's terminal state as the signal handlers see it, and the
// handlers themselves.
//
// SIGTERM, SIGHUP, SIGQUIT and SIGINT set a flag (end_signal()); the terminal
// turns it into the program's orderly end at its next key read. After SIGHUP
// a terminal that hung up gets nothing more (hung_up()); one that is still
// there (kill -HUP) is given back like after the others, without ever
// waiting long for it to take the bytes. SIGTSTP gives the terminal
// back, stops, and on resume takes it again (resumed()). Crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, also a stack overflow: their
// handler has a stack of its own), the other signals whose default ends
// the process (SIGUSR1, SIGALRM, SIGXCPU ...) and std::terminate give the
// terminal back with the precomputed restore sequence, then die of the
// signal as they would have. SIGWINCH sets a flag (resized()).
//
// Everything a handler touches is written before the handler can run and
// read by it with async-signal-safe calls only (write, tcsetattr,
// sigaction, sigprocmask, raise). One terminal per process.
#pragma once

#include <cstddef>
#include <string>

namespace runtime::posix::tty {

// The terminal's descriptors; saves the tty mode when `in` is a tty.
void init(int in, int out);
bool have_saved_mode();

void install_handlers();
void remove_handlers();

// Raw mode (cfmakeraw, reads of one byte). `discard`: unread input is
// dropped when the saved mode comes back.
void raw_on();
void raw_off(bool discard = false);
bool raw();

// The sequences that give the user's screen back and take it again (after
// SIGTSTP), stored for the handlers.
void set_sequences(const std::string& restore, const std::string& enter);
void write_restore();         // the restore sequence, now
void set_screen_up(bool up);  // the program's screen is shown
void set_need_newline(bool);  // line output did not end with a line break
// Restores screen and tty mode, and ends an unfinished line (also at exit).
void finish_output();

// Flags of the handlers. The take_ forms clear what they report.
int end_signal();
bool hung_up();
bool take_resized();
bool take_resumed();

// Writes all of `p` to `fd`, through EINTR and EAGAIN.
void write_all(int fd, const char* p, size_t n);

}  // namespace runtime::posix::tty
