// The few terminal capabilities the renderer takes from terminfo.
#pragma once

#include <string>

namespace runtime::posix {

struct TermCaps {
  bool known = false;  // terminfo had an entry for TERM
  std::string name;    // TERM
  int colors = 8;
  std::string smcup, rmcup;  // alternate screen (may be empty: the linux entry)
  std::string civis, cnorm;  // cursor off / on
  std::string cup;           // cursor addressing (the known entries' own)
  bool blink = true;         // SGR 5 is shown (else blink becomes a bright background)
};

// Reads the entry of $TERM for the terminal on `fd`.
TermCaps load_term_caps(int fd);

// Why the terminal on `fd` cannot show the program's screen, in one line
// naming the capability it lacks ("" when it can): its terminfo entry has
// no cursor addressing (TERM=dumb), or one that is not the ANSI form every
// screen is drawn with. A TERM without an entry is taken for the common
// ANSI terminal.
std::string unusable_terminal(int fd);

}  // namespace runtime::posix
