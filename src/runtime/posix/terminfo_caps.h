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
  bool blink = true;         // SGR 5 is shown (else blink becomes a bright background)
};

// Reads the entry of $TERM for the terminal on `fd`.
TermCaps load_term_caps(int fd);

}  // namespace runtime::posix
