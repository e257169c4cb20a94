#include "runtime/posix/std_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace runtime::posix {

bool hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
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
  if (!::isatty(0)) return "standard input";
  if (!::isatty(1)) return "standard output";
  return "";
}

}  // namespace runtime::posix
