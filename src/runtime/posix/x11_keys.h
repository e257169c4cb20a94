// The X server's keyboard state: which of Shift, Ctrl and Alt are held, for
// terminals that cannot tell (neither the Linux console nor the kitty
// keyboard protocol). One XQueryKeymap over a connection to $DISPLAY.
//
// libX11 is loaded at run time (dlopen), so neither the build nor the
// program needs X: without the library, a DISPLAY, or a server that answers,
// open() gives nothing and the program works as before. The state is the
// whole keyboard's, whichever window has the focus.
//
// Only local displays are asked (":0", "unix:0", "localhost:10" as ssh
// forwards them): connecting to another host could keep the program waiting.
// A lost connection (the server ended) makes held() all false from then on;
// libX11 is kept from ending the program over it.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/term/terminal.h"

namespace runtime::posix {

class X11Keyboard {
 public:
  // nullptr when there is no display to ask.
  static std::unique_ptr<X11Keyboard> open();
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  // The modifiers held now (asked at most every few milliseconds: the idle
  // wait polls far more often than a key can change).
  Modifiers held();

  struct Impl;

 private:
  explicit X11Keyboard(std::unique_ptr<Impl> p);
  std::unique_ptr<Impl> p_;
};

// Whether a DISPLAY value names a display on this machine.
bool x11_display_is_local(const char* display);

}  // namespace runtime::posix
