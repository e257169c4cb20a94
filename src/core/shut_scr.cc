// SHUT_SCR, the idle screen blanker: a black sky with stars until a key or
// a held Shift, Ctrl or Alt, then the screen, colour and cursor exactly as
// they were. The key that ends it is consumed.
#include <string>

#include "core/core.h"
#include "native/native.h"
#include "runtime/term/screen.h"

namespace core {

bool SHUT_SCR(App& app) {
  runtime::Runtime& rt = app.rt;
  runtime::Screen& s = rt.screen;
  runtime::Terminal& term = rt.term;

  const int SAVX = s.col(), SAVY = s.row();
  const std::string SAVCOL = s.setcolor("b+/n");
  const runtime::Image SAVSCR = s.save();
  s.set_cursor(false);
  s.clear_eos(0, 0);
  rt.kb.clear();

  int K = 0;
  // A key read by an earlier wait of the same step is kept; the remaining
  // frames of that step are still drawn, without waiting.
  auto wait = [&](double seconds) {
    if (K == 0) K = rt.kb.inkey_for(seconds);
  };
  const std::string dot(1, static_cast<char>(250)), bullet(1, static_cast<char>(249)),
      sun(1, static_cast<char>(15));

  while (K == 0 && !native::ISALTON(term) && !native::ISCTRLON(term) && !native::ISSHIFTON(term)) {
    K = rt.kb.inkey();
    const double I = native::random0(app.rnd, 0, 120);
    const int Y = static_cast<int>(native::random0(app.rnd, 0, 24));
    const int X = static_cast<int>(native::random0(app.rnd, 0, 79));
    if (I < 7) {
      s.setcolor("BG+/N");
      s.say(Y, X, dot);
    } else if (I < 12) {
      s.setcolor("W+/N");
      s.say(Y, X, dot);
      wait(0.2);
      s.say(Y, X, " ");
    } else if (I < 14) {
      s.setcolor("W+/N");
      s.say(Y, X, bullet);
      wait(0.1);
      s.say(Y, X, "+");
      wait(0.1);
      s.say(Y, X, "*");
      wait(0.1);
      s.say(Y, X, sun);
      wait(0.2);
      s.say(Y, X, " ");
    } else {
      s.say(Y, X, " ");
    }
    s.setcolor("R+/N");
    s.say(12, 30, "Press a key ... ");
  }

  s.restore(SAVSCR);
  s.setcolor(SAVCOL);
  s.set_pos(SAVY, SAVX);
  return true;
}

}  // namespace core
