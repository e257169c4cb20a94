// Exploding and shrinking windows, the shadow, centring and padding.
#include <algorithm>

#include "ui/ui.h"

namespace ui {

namespace {

// Half the width difference less one, the fraction dropped towards zero:
// a difference of 1 gives INT(-0.5) = 0.
int first_step(int X1, int X2) {
  double half = (X2 - X1) / 2.0 - 1.0;
  return static_cast<int>(half);
}

}  // namespace

bool WEXPAND(core::App& app, int Y1, int X1, int Y2, int X2, const std::string& BRDR) {
  auto& scr = app.rt.screen;
  if (app.g.WNEXPAND) {
    // Frames are drawn as fast as they come; each is shown, none is waited for.
    for (int i = first_step(X1, X2); i >= 0; i -= 2) {
      scr.box(Y1, X1 + i, Y2, X2 - i, BRDR);
      app.rt.refresh();
    }
    app.rt.tone(280, 1, false);
  }
  scr.box(Y1, X1, Y2, X2, BRDR);
  if (app.g.WNSHADOW) WSHADOW(app, Y1, X1, Y2, X2);
  return true;
}

bool WSHRINK(core::App& app, int Y1, int X1, int Y2, int X2, const std::string& BRDR,
             const runtime::Image& SAVSCR) {
  auto& scr = app.rt.screen;
  scr.restore(SAVSCR);
  if (app.g.WNSHRINK) {
    int last = first_step(X1, X2);
    for (int i = 0; i <= last; i += 2) {
      scr.box(Y1, X1 + i, Y2, X2 - i, BRDR);
      app.rt.refresh();
      scr.restore(SAVSCR);
    }
    app.rt.tone(200, 1, false);
  }
  return true;
}

int WSHADOW(core::App& app, int Y1, int X1, int Y2, int X2) {
  auto& scr = app.rt.screen;
  // Only the attribute bytes change; the characters under the shadow stay.
  auto grey = [&scr](int top, int left, int bottom, int right) {
    if (top > bottom || left > right) return;
    std::string img = scr.savescreen(top, left, bottom, right);
    for (size_t k = 1; k < img.size(); k += 2) img[k] = 0x07;
    scr.restscreen(top, left, bottom, right, img);
  };
  const int last_row = runtime::kRows - 1, last_col = runtime::kCols - 1;
  int right = std::min(X2 + 1, last_col);
  grey(std::min(Y2 + 1, last_row), X1 + 1, std::min(Y2 + 1, last_row), right);
  grey(Y1 + 1, right, std::min(Y2 + 1, last_row), right);
  return 0;
}

int HCT(int LN) { return std::max(0, (runtime::kCols - LN) / 2); }

int VCT(int LN) { return std::max(0, (runtime::kRows - LN) / 2); }

std::string PAD(const std::string& S, int N) {
  if (N <= 0) return "";
  std::string r = S.substr(0, static_cast<size_t>(N));
  r.resize(static_cast<size_t>(N), ' ');
  return r;
}

std::string LPAD(const std::string& S, int N) {
  if (N <= 0) return "";
  size_t n = static_cast<size_t>(N);
  if (S.size() >= n) return S.substr(S.size() - n);
  return std::string(n - S.size(), ' ') + S;
}

}  // namespace ui
