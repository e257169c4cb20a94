/*
 * Checks and prepares descriptors 0 to 2 by direct system calls, without stdio.
 */
#include "runtime/posix/std_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace runtime::posix {

bool hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // A descriptor that is already open is left alone, whatever it refers to.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as those below it are open.
    const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got != fd) {
      if (got >= 0) ::close(got);
      return false;
    }
  }
  return true;
}

void limits_fail_writes() { ::signal(SIGXFSZ, SIG_IGN); }

bool output_is_terminal() { return ::isatty(1) != 0; }

std::string not_a_terminal() {
  // Input is tested first, so it is the one named when neither is a terminal.
  if (!::isatty(0)) return "standard input";
  if (!::isatty(1)) return "standard output";
  return "";
}

}  // namespace runtime::posix

namespace runtime::posix {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int stderr_columns() {
  struct winsize ws {};
  if (::ioctl(2, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

void write_stderr(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // write() may take only part of the bytes, so `at` advances by what it took; an interrupted
    // call is retried, any other failure drops the rest.
    const ssize_t n = ::write(2, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace runtime::posix
