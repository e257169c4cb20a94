/*
 * Fills a TermCaps from the terminfo entry of $TERM, or with xterm-like sequences when there is no
 * entry. unusable_terminal() loads the same data and turns a missing or non-ANSI cup into a
 * one-line reason.
 */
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
  // With err given, setupterm returns its failure instead of printing a message and ending the
  // program.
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
  c.cup = str_cap("cup");
  if (c.civis.empty()) c.civis = "\x1b[?25l";
  if (c.cnorm.empty()) c.cnorm = "\x1b[?25h";
  c.blink = !str_cap("blink").empty();
  // Frees what setupterm allocated. It has to come last: the lookups above need cur_term, and
  // str_cap has already copied their strings.
  del_curterm(cur_term);
  return c;
}

std::string unusable_terminal(int fd) {
  const TermCaps c = load_term_caps(fd);
  if (!c.known) return "";
  std::string term;
  // TERM comes from the environment, so control bytes, blanks and non-ASCII bytes become '?'
  // before it is printed.
  for (char ch : c.name) term += (ch > 0x20 && ch < 0x7F) ? ch : '?';
  if (c.cup.empty())
    return "the terminal (TERM=" + term +
           ") cannot place the cursor: its terminfo entry has no cursor addressing (cup)";
  if (c.cup.rfind("\x1b[", 0) != 0)
    return "the terminal (TERM=" + term +
           ") has no ANSI cursor addressing: its terminfo cup is not ESC [ row ; column H";
  return "";
}

}  // namespace runtime::posix
