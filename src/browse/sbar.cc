// The one-column scroll bar: arrows at both ends, a track, and a thumb that
// moves with the current item. Only changed cells are written.
#include <cmath>

#include "browse/browse.h"

namespace browse {

namespace {

constexpr char kUp = 24, kDown = 25;
constexpr char kTrack = static_cast<char>(176);  // ░
constexpr char kThumb = static_cast<char>(219);  // █

}  // namespace

bool SBAR_PUT(core::App& app, core::ScrollBar& SBAR_NAME, long TOTAL, long VALUE) {
  const int Y = SBAR_NAME[0], X = SBAR_NAME[1], LENGTH = SBAR_NAME[2];
  const int POS = SBAR_NAME[3];
  if (LENGTH <= 1) return true;
  if (TOTAL < 1) TOTAL = 1;
  if (VALUE < 1) VALUE = 1;
  if (VALUE > TOTAL) VALUE = TOTAL;
  auto& scr = app.rt.screen;
  scr.set_cursor(false);
  if (POS == 0) {
    scr.setcolor(app.g.SYSWBDCOL);
    for (int r = Y + 1; r <= Y + LENGTH; ++r) scr.say(r, X, std::string(1, kTrack));
    scr.say(Y, X, std::string(1, kUp));
    scr.say(Y + LENGTH + 1, X, std::string(1, kDown));
  }
  // Halves round up; the first and last items pin the thumb to the ends,
  // the last rule winning when both hold (a single item).
  int pos = static_cast<int>(
      std::floor(static_cast<double>(VALUE) / static_cast<double>(TOTAL) * LENGTH + 0.5));
  if (pos < 1) pos = 1;
  if (VALUE == 1) pos = 1;
  if (VALUE >= TOTAL) pos = LENGTH;
  if (pos != POS) {
    if (POS != 0) {
      scr.setcolor(app.g.SYSWBDCOL);
      scr.say(Y + POS, X, std::string(1, kTrack));
    }
    scr.setcolor(app.g.SYSFHICOL);
    scr.say(Y + pos, X, std::string(1, kThumb));
  }
  SBAR_NAME[3] = pos;
  return true;
}

}  // namespace browse
