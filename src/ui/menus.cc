// The scrolling pick list: a framed window with a heading and a scroll bar
// over the choice-list engine, whose callback XCHOICE gives it its keys.
#include <algorithm>

#include "runtime/engines/engines.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"
#include "ui/ui_internal.h"

namespace ui {

namespace {

// The state of the XMENU call that the callback reads.
struct MenuCall {
  core::ScrollBar SBAR{};
  int NUMOPTS = 0;
};

int XCHOICE(core::App& app, MenuCall& menu, int MODE, int ELEM, int /*POS*/) {
  auto& scr = app.rt.screen;
  std::string saved = scr.color();
  int result = 2;
  switch (MODE) {
    case 0:
      app.up.SBAR_PUT(app, menu.SBAR, menu.NUMOPTS, ELEM);
      break;
    case 1:
    case 2:
      app.rt.tone(125, 2, true);
      break;
    case 3: {
      int k = app.rt.kb.lastkey();
      namespace key = runtime::key;
      if (k == key::Enter)
        result = 1;
      else if (k == key::Right || k == key::Left || k == key::Esc)
        result = 0;
      break;
    }
    case 4:
      result = 0;
      break;
    default:
      break;
  }
  scr.setcolor(saved);
  return result;
}

}  // namespace

int XMENU(core::App& app, int Y, int X, const std::vector<std::string>& OPTARRAY,
          const std::string& HEAD) {
  auto& scr = app.rt.screen;
  MenuCall menu;
  int SELOPT = 1;
  menu.NUMOPTS = static_cast<int>(OPTARRAY.size());
  std::string head = internal::trim_right(HEAD);
  int WIDTH = static_cast<int>(head.size()) + 2;
  int HEIGHT = menu.NUMOPTS;
  if (menu.NUMOPTS + Y > 24) HEIGHT = 24 - Y;
  for (const auto& opt : OPTARRAY) {
    WIDTH = std::max(WIDTH, static_cast<int>(opt.size()) + 2);
    if (WIDTH > 81 - X) {
      WIDTH = 81 - X;
      break;
    }
  }
  WIDTH = std::min(WIDTH, 80);
  HEIGHT = std::min(HEIGHT, 18);
  // An explicit position keeps the whole window on the screen.
  if (Y >= 0) HEIGHT = std::max(0, std::min(HEIGHT, runtime::kRows - 2 - Y));
  if (X >= 0) WIDTH = std::max(2, std::min(WIDTH, runtime::kCols - X));
  // Centred on the list rows, not the window's: one row lower than exact.
  if (X < 0) X = HCT(WIDTH);
  if (Y < 0) Y = VCT(HEIGHT);
  menu.SBAR = {Y + 1, X + WIDTH - 1, HEIGHT - 2, 0};
  runtime::Image SAVSCR = scr.save();
  scr.setcolor(app.g.SYSWBDCOL);
  WEXPAND(app, Y, X, Y + HEIGHT + 1, X + WIDTH - 1, internal::frame(app));
  app.up.SBAR_PUT(app, menu.SBAR, menu.NUMOPTS, 1);
  scr.setcolor(app.g.SYSWHDCOL);
  internal::centred(app, Y, X, WIDTH, HEAD);
  scr.setcolor(app.g.SYSMLOCOL + "," + app.g.SYSMHICOL + ",,," + app.g.SYSMUNCOL);
  runtime::ChoiceUdf udf = [&app, &menu](int mode, int elem, int pos) {
    return XCHOICE(app, menu, mode, elem, pos);
  };
  SELOPT = runtime::choice_list(app.rt, Y + 1, X + 1, Y + HEIGHT, X + WIDTH - 2, OPTARRAY, true,
                                udf, SELOPT);
  scr.setcolor(app.g.SYSWBDCOL);
  WSHRINK(app, Y, X, Y + HEIGHT + 1, X + WIDTH - 1, internal::frame(app), SAVSCR);
  return SELOPT;
}

}  // namespace ui
