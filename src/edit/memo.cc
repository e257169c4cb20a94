// MEMOBOX and MEMOEDUP: the memo window over the browse or the form. The
// editor itself is the run time's; MEMOEDUP switches word wrap off at the
// start, keeps the line and column display on the status line and gives F2
// (save) and F10 (abandon) their meaning.
#include <cstdio>

#include "browse/browse.h"
#include "edit/edit.h"
#include "runtime/base/ascii.h"
#include "runtime/engines/engines.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace edit {

namespace {

struct MemoState {
  int STATE = 0;
};

std::string num4(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4d", n);
  std::string s = buf;
  return s.size() > 4 ? std::string(4, '*') : s;
}

void show_line_col(core::App& app, int LINE, int COL) {
  auto& sc = app.rt.screen;
  sc.setcolor(app.g.SYSSTHCOL);
  sc.say(app.g.STATROW, 3, num4(LINE));
  sc.say(app.g.STATROW, 10, num4(COL));
}

int MEMOEDUP(core::App& app, MemoState& st, int MODE, int LINE, int COL) {
  auto& sc = app.rt.screen;
  if (MODE == 3) {
    if (st.STATE == 0) {
      st.STATE = 1;
      return 34;
    }
    sc.setcolor(app.g.SYSSTLCOL);
    sc.say(app.g.STATROW, 0, "L:     C:      ");
    show_line_col(app, LINE, COL);
    sc.setcolor(app.g.SYSWTXCOL);
    return 0;
  }
  if (MODE == 0) {
    show_line_col(app, LINE, COL);
    browse::STAT_INS(app);  // the editor switches insert mode on Ins itself
    sc.setcolor(app.g.SYSWTXCOL);
    return 0;
  }
  int k = app.rt.kb.lastkey();
  if (k == runtime::key::F(10)) app.rt.kb.push(runtime::key::Esc);
  if (k == runtime::key::F(2)) app.rt.kb.push(runtime::key::CtrlW);
  return 0;
}

}  // namespace

std::optional<std::string> MEMOBOX(core::App& app, int Y, int X, const runtime::Value& VAR,
                                   const std::string& HEAD, int R, int C, bool E) {
  auto& rt = app.rt;
  MemoState st;
  int height = 2 + (R == 0 ? 22 : R);
  int width = C == 0 ? 78 : C;
  if (X < 0) X = ui::HCT(width);
  if (Y < 0) Y = ui::VCT(height);
  runtime::Image saved = rt.screen.save();
  browse::STAT_MEM(app);
  std::string frame = app.g.WNBORDER + app.g.WNBACKGR;
  rt.screen.setcolor(app.g.SYSWBDCOL);
  ui::WEXPAND(app, Y, X, Y + height - 1, X + width - 1, frame);
  std::string title = runtime::ascii::trim_right(HEAD);
  rt.screen.setcolor(app.g.SYSWHDCOL);
  rt.screen.say(Y, X + (width + 1 - static_cast<int>(title.size())) / 2, title);
  if (!rt.db.used() || !VAR.is_char()) {
    rt.screen.restore(saved);
    return std::nullopt;
  }
  // A memo longer than the editor holds is shown in part, read-only, and
  // comes back whole and abandoned: no caller saves a part of it.
  const size_t most = rt.set.memo_edit_max;
  const bool too_long = VAR.str().size() > most;
  if (too_long) {
    ui::MESSAGE(app, "Memo of " + std::to_string(VAR.str().size()) +
                         " bytes, too long to edit: the first " + std::to_string(most) +
                         " shown, read-only");
    E = false;
  }
  browse::CLEAR_FKEY(app);
  browse::SHOW_1KEY(app, 10, "Quit");
  browse::SHOW_1KEY(app, 2, "Update");
  browse::STAT_STAT(app, "MEMO EDIT");
  rt.screen.setcolor(app.g.SYSWTXCOL);
  std::string result = runtime::memo_editor(
      rt, too_long ? VAR.str().substr(0, most) : VAR.str(), Y + 1, X + 1, Y + height - 2,
      X + width - 2, E,
      [&](int mode, int line, int col) { return MEMOEDUP(app, st, mode, line, col); }, 256,
      rt.db.codepage());
  rt.screen.setcolor(app.g.SYSWBDCOL);
  ui::WSHRINK(app, Y, X, Y + height - 1, X + width - 1, frame, saved);
  browse::STAT_INS(app);  // the screen put back shows the mode from before
  if (too_long) {
    rt.kb.set_lastkey(runtime::key::Esc);
    return VAR.str();
  }
  return result;
}

}  // namespace edit
