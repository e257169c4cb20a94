#include "runtime/posix/tty_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace runtime::posix::tty {

namespace {

volatile sig_atomic_t g_end_signal = 0;  // SIGTERM, SIGHUP, SIGQUIT, SIGINT
volatile sig_atomic_t g_hup = 0;         // the terminal is gone: write nothing
// SIGHUP came: the terminal may be gone (a hangup) or still there (kill
// -HUP). Told apart when next written to (resolve_hangup).
volatile sig_atomic_t g_hup_seen = 0;
volatile sig_atomic_t g_hup_resolved = 0;
int g_out_hup = -1;  // the terminal after SIGHUP, on a description of our own that never blocks
volatile sig_atomic_t g_winch = 0;
volatile sig_atomic_t g_resumed = 0;  // back from SIGTSTP
volatile sig_atomic_t g_raw = 0;      // the tty is in our raw mode
volatile sig_atomic_t g_alt = 0;      // the program's screen is up
volatile sig_atomic_t g_need_nl = 0;  // line output did not end with a line break
int g_in = 0, g_out = 1;
struct termios g_saved {};
struct termios g_rawios {};
bool g_have_saved = false;
constexpr size_t kSeqMax = 256;
char g_restore[kSeqMax];  // gives the user's screen back
size_t g_restore_len = 0;
char g_enter[kSeqMax];  // takes it again after SIGTSTP
size_t g_enter_len = 0;
bool g_handlers = false;
bool g_atexit = false;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Signals whose default also ends the process at once (kill -USR1, a CPU
// limit): they give the terminal back the same way, where the program was
// started with their default (one ignored or handled by the parent stays so).
constexpr int kFatalSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                 SIGTRAP, SIGSYS,  SIGPWR,  SIGSTKFLT, SIGIO};
bool g_fatal_set[NSIG] = {};
// The crash handlers run on a stack of their own: a stack overflow leaves
// none on the thread's.
alignas(64) char g_crash_stack[64 * 1024];
stack_t g_old_stack{};
bool g_own_stack = false;

// After SIGHUP: a terminal that hung up reports it to poll; one that is
// still there (kill -HUP) is written to through a description of its own
// opened non-blocking, so that the writes that give it back cannot hang on
// a terminal that stopped reading. Async-signal-safe (poll, open).
void resolve_hangup() {
  if (!g_hup_seen || g_hup_resolved) return;
  g_hup_resolved = 1;
  struct pollfd p {
    g_out, POLLOUT, 0
  };
  if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    g_hup = 1;
    return;
  }
  char path[32] = "/proc/self/fd/";
  size_t n = std::strlen(path);
  char digits[12];
  size_t k = 0;
  for (unsigned v = static_cast<unsigned>(g_out); k == 0 || v > 0; v /= 10)
    digits[k++] = static_cast<char>('0' + v % 10);
  while (k > 0) path[n++] = digits[--k];
  path[n] = '\0';
  g_out_hup = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// After SIGHUP the tty mode comes back without waiting for output to drain.
int set_mode_how() { return g_hup_seen ? TCSANOW : TCSADRAIN; }

// The terminal as the user had it: screen, colours, cursor, tty mode.
void restore_now() {
  resolve_hangup();
  if (g_alt) {
    if (!g_hup) write_all(g_out, g_restore, g_restore_len);
    g_alt = 0;
  }
  if (g_raw && g_have_saved) {
    ::tcsetattr(g_in, set_mode_how(), &g_saved);
    g_raw = 0;
  }
}

void on_end(int sig) {
  g_end_signal = sig;
  if (sig == SIGHUP) g_hup_seen = 1;
}

void on_winch(int) { g_winch = 1; }

void set_handler(int sig, void (*fn)(int)) {
  struct sigaction sa {};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: poll() returns EINTR and the flag is seen at once
  ::sigaction(sig, &sa, nullptr);
}

void on_tstp(int) {
  int saved_errno = errno;
  resolve_hangup();
  bool alt = g_alt, raw = g_raw;
  if (alt && !g_hup) write_all(g_out, g_restore, g_restore_len);
  if (raw && g_have_saved) ::tcsetattr(g_in, TCSADRAIN, &g_saved);
  set_handler(SIGTSTP, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  set_handler(SIGTSTP, on_tstp);
  if (raw) ::tcsetattr(g_in, TCSADRAIN, &g_rawios);
  if (alt && !g_hup) write_all(g_out, g_enter, g_enter_len);
  g_resumed = 1;
  errno = saved_errno;
}

// Gives the terminal back, then dies of the same signal as without the
// handler (its status, a core where the user allows one). The handler was
// reset on entry (SA_RESETHAND), so a fault inside it ends the process too.
void on_crash(int sig) {
  // Whatever was being written when it died (half an escape sequence) is
  // cut off before the restore sequence.
  if (g_alt && !g_hup) write_all(g_out, "\x18", 1);
  restore_now();
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  ::raise(sig);
  // A fault raised by the hardware comes back when the handler returns.
}

void set_crash_handler(int sig) {
  struct sigaction sa {};
  sa.sa_handler = on_crash;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  ::sigaction(sig, &sa, nullptr);
}

void on_terminate() {
  restore_now();
  std::abort();
}

// Stores a sequence for the handlers with the signals held off meanwhile.
void store_seq(char* buf, size_t& len, const std::string& s) {
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  len = std::min(s.size(), kSeqMax);
  std::memcpy(buf, s.data(), len);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void write_all(int fd, const char* p, size_t n) {
  // After SIGHUP: nothing to a terminal that is gone, and to one still there
  // at most a second of waiting for it to take the bytes.
  int waits = -1;
  if (g_hup_seen && (fd == g_out || fd == g_in)) {
    resolve_hangup();
    if (g_hup) return;
    if (g_out_hup >= 0) fd = g_out_hup;
    waits = 10;
  }
  while (n > 0) {
    if (waits >= 0) {
      struct pollfd pf {
        fd, POLLOUT, 0
      };
      if (::poll(&pf, 1, 100) <= 0 || (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        if (--waits <= 0 || (pf.revents & (POLLHUP | POLLERR | POLLNVAL))) {
          g_hup = 1;
          return;
        }
        continue;
      }
    }
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd pf {
          fd, POLLOUT, 0
        };
        ::poll(&pf, 1, 100);
        if (waits >= 0 && --waits <= 0) {
          g_hup = 1;
          return;
        }
        continue;
      }
      if (waits >= 0) g_hup = 1;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void init(int in, int out) {
  g_in = in;
  g_out = out;
  if (::isatty(in) && ::tcgetattr(in, &g_saved) == 0) g_have_saved = true;
}

bool have_saved_mode() { return g_have_saved; }

void install_handlers() {
  if (g_handlers) return;
  g_handlers = true;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) set_handler(s, on_end);
  set_handler(SIGWINCH, on_winch);
  set_handler(SIGTSTP, on_tstp);
  stack_t ss{};
  ss.ss_sp = g_crash_stack;
  ss.ss_size = sizeof g_crash_stack;
  g_own_stack = ::sigaltstack(&ss, &g_old_stack) == 0;
  for (int s : kCrashSignals) set_crash_handler(s);
  for (int s : kFatalSignals) {
    struct sigaction now {};
    g_fatal_set[s] = ::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
                     !(now.sa_flags & SA_SIGINFO);
    if (g_fatal_set[s]) set_crash_handler(s);
  }
  std::set_terminate(on_terminate);
  if (!g_atexit) {
    g_atexit = true;
    std::atexit(finish_output);
  }
}

void remove_handlers() {
  if (!g_handlers) return;
  g_handlers = false;
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGWINCH, SIGTSTP}) set_handler(s, SIG_DFL);
  for (int s : kCrashSignals) set_handler(s, SIG_DFL);
  for (int s : kFatalSignals)
    if (g_fatal_set[s]) set_handler(s, SIG_DFL);
  if (g_own_stack) {
    ::sigaltstack(&g_old_stack, nullptr);
    g_own_stack = false;
  }
}

void raw_on() {
  if (!g_have_saved || g_raw) return;
  g_rawios = g_saved;
  ::cfmakeraw(&g_rawios);
  g_rawios.c_cc[VMIN] = 1;
  g_rawios.c_cc[VTIME] = 0;
  ::tcsetattr(g_in, TCSADRAIN, &g_rawios);
  g_raw = 1;
}

void raw_off(bool discard) {
  if (!g_have_saved || !g_raw) return;
  ::tcsetattr(g_in, g_hup_seen ? TCSANOW : discard ? TCSAFLUSH : TCSADRAIN, &g_saved);
  g_raw = 0;
}

bool raw() { return g_raw; }

void set_sequences(const std::string& restore, const std::string& enter) {
  store_seq(g_restore, g_restore_len, restore);
  store_seq(g_enter, g_enter_len, enter);
}

void write_restore() { write_all(g_out, g_restore, g_restore_len); }
void set_screen_up(bool up) { g_alt = up ? 1 : 0; }
void set_need_newline(bool need) { g_need_nl = need ? 1 : 0; }

void finish_output() {
  restore_now();
  if (g_need_nl && !g_hup) write_all(g_out, "\r\n", 2);
  g_need_nl = 0;
}

int end_signal() { return g_end_signal; }
bool hung_up() {
  resolve_hangup();
  return g_hup;
}

bool take_resized() {
  if (!g_winch) return false;
  g_winch = 0;
  return true;
}

bool take_resumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

}  // namespace runtime::posix::tty
