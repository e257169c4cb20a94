#include "runtime/posix/terminfo_caps.h"

#include <cstdlib>
// term.h defines many short macros; it is kept to this file.
#include <term.h>

namespace runtime::posix {

namespace {

std::string str_cap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return "";
  return s;
}

}  // namespace

TermCaps load_term_caps(int fd) {
  TermCaps c;
  const char* term = std::getenv("TERM");
  c.name = term ? term : "";
  int err = 0;
  if (c.name.empty() || setupterm(c.name.c_str(), fd, &err) != 0) {
    // No entry: the common xterm-like terminal.
    c.smcup = "\x1b[?1049h";
    c.rmcup = "\x1b[?1049l";
    c.civis = "\x1b[?25l";
    c.cnorm = "\x1b[?25h";
    return c;
  }
  c.known = true;
  int n = tigetnum("colors");
  c.colors = n > 0 ? n : 0;
  c.smcup = str_cap("smcup");
  c.rmcup = str_cap("rmcup");
  c.civis = str_cap("civis");
  c.cnorm = str_cap("cnorm");
  if (c.civis.empty()) c.civis = "\x1b[?25l";
  if (c.cnorm.empty()) c.cnorm = "\x1b[?25h";
  c.blink = !str_cap("blink").empty();
  del_curterm(cur_term);
  return c;
}

}  // namespace runtime::posix
