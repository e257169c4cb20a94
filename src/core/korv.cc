// KORV, the main procedure: start-up, the main screen, the main loop that
// opens DB_FILE and hands it to the grid engine with DBBROWSE, and the ways
// out (EXITPROC, "Not a .DBF file format", run-time errors).
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/core.h"
#include "core/core_internal.h"
#include "runtime/engines/engines.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace core {

namespace {

// The main window: rows 2 to 23, the whole width.
constexpr int kY = 2, kX = 0, kHeight = 22, kWidth = 80;

// Builds the main screen; returns its top frame line as drawn, before any
// title, so that each title is written on a clean line.
std::string build_main_screen(App& app) {
  runtime::Runtime& rt = app.rt;
  Globals& g = app.g;
  rt.screen.setcolor(g.SYSSCRCOL);
  rt.screen.clear();
  rt.entry.pending = false;  // no entry fields pending
  browse::STAT_INIT(app);
  browse::CLEAR_FKEY(app);
  browse::SHOW_FKEYS(app, g.KEYSET_DB);
  g.SHOW_BAR = 0;
  rt.screen.setcolor(g.SYSWBDCOL);
  ui::WEXPAND(app, kY, kX, kY + kHeight - 1, kX + kWidth - 1, g.WNBORDER + g.WNBACKGR);
  // Only the main frame has the scheme's frame colour.
  g.SYSWBDCOL = "N/W";
  return rt.screen.savescreen(kY, kX, kY, kX + kWidth - 1);
}

// The title: DB_FILE centred on the top frame line.
void draw_title(App& app, const std::string& frame_top) {
  runtime::Runtime& rt = app.rt;
  Globals& g = app.g;
  // A shorter title than the last one must not leave its ends behind.
  rt.screen.restscreen(kY, kX, kY, kX + kWidth - 1, frame_top);
  const int pad = (60 - static_cast<int>(g.DB_FILE.size())) / 2;
  const std::string blanks(pad > 0 ? pad : 0, ' ');
  std::string HEAD = blanks + g.DB_FILE + blanks;
  // A path longer than the frame is wide (host directories are deep) keeps
  // the frame's corners and its end, the table's name: "..." + the end.
  const int inside = kWidth - 2;
  if (static_cast<int>(HEAD.size()) > inside) {
    HEAD = g.DB_FILE;
    if (static_cast<int>(HEAD.size()) > inside)
      HEAD = "..." + HEAD.substr(HEAD.size() - (inside - 3));
  }
  const int col = kX + (kWidth + 1 - static_cast<int>(HEAD.size())) / 2;
  rt.screen.setcolor(g.SYSWHDCOL);
  rt.screen.say(kY, col, HEAD);
}

// One pass of the main loop for the table in DB_FILE; returns when the
// grid engine stops.
void browse_table(App& app, const std::string& frame_top) {
  runtime::Runtime& rt = app.rt;
  Globals& g = app.g;

  // The Ctrl-PgUp that the table list and the zap leave for the browse
  // must not answer the boxes of the opening (a new browse starts on the
  // first record anyway).
  rt.db.close();
  rt.kb.clear();

  // Not a table: the error box, the user's screen back, no banner.
  if (!ISDBF(app, g.DB_FILE)) {
    ERRMESS(app, "Not a .DBF file format '" + g.DB_NAME + "'");
    rt.screen.restore(g.MAIN_SCR);
    rt.screen.set_pos(g.SAV_Y, g.SAV_X);
    rt.db.close();
    if (rt.term.entered()) rt.term.leave();
    throw runtime::ProgramEnd{"", 1, false};
  }

  // With /L a shared open is not browsed.
  if (!NETUSE(app, g.DB_FILE, g.IS_EXCL)) EXITPROC(app);

  // The index named on the command line or chosen later.
  if (!g.NTX_FILE.empty()) {
    rt.db.close_order();
    runtime::must(runtime::ntx_set_index(rt.db, g.NTX_FILE, rt.eval_ctx()));
    runtime::must(rt.db.go_top());
  }
  note_read_only(app);

  // One column per field.
  g.ARFLD.clear();
  g.ARHEAD.clear();
  for (int j = 1; j <= rt.db.fcount(); ++j) {
    g.ARFLD.push_back(rt.db.fieldname(j));
    g.ARHEAD.push_back(rt.db.fieldname(j));
  }

  // The title, in a colour that looks at the adapter only, not at /M.
  g.SYSWHDCOL = rt.screen.iscolor() ? "N/BG" : "W+/N";
  draw_title(app, frame_top);
  g.SYSWHDCOL = "N/W";

  // The first record on the scroll bar, append mode off; an empty table
  // opens on its blank row (a Down typed ahead for the grid engine).
  runtime::must(rt.db.go_top());
  browse::SBAR_PUT(app, g.MAIN_SBAR, rt.db.lastrec(), rt.db.recno());
  g.IS_APPEND = g.ANY_APPEND = false;
  if (rt.db.lastrec() == 0) rt.kb.keyboard(std::string(1, static_cast<char>(runtime::key::Down)));
  browse::STAT_MEM(app);

  // The grid engine over the main window, DBBROWSE its user procedure.
  rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFLOCOL);
  runtime::dbedit(
      rt, 3, 1, 22, 78, g.ARFLD,
      [&app](int mode, int column) { return browse::DBBROWSE(app, mode, column); }, g.ARHEAD,
      runtime::utf8_to_cp866("═"), runtime::utf8_to_cp866("│ "));
}

}  // namespace

void give_screen_back(App& app) {
  runtime::Runtime& rt = app.rt;
  rt.db.close();
  rt.screen.setcolor(app.g.SAV_COL);
  rt.screen.restore(app.g.MAIN_SCR);
  rt.screen.set_pos(app.g.SAV_Y, app.g.SAV_X);
  if (rt.term.entered()) rt.term.leave();
}

void EXITPROC(App& app) {
  give_screen_back(app);
  line_out(app, app.g.COPY_RIGHT, false);
  throw runtime::ProgramEnd{"", 0, false};
}

int KORV(runtime::Runtime& rt, const EntryPoints& up, const std::vector<std::string>& args) {
  Globals g;
  App app{rt, g, {}, up};
  try {
    int status = 0;
    if (!startup(app, args, status)) return status;
    // A click on the key bar is its key, wherever the program waits.
    struct KeyBar {
      runtime::Keyboard& kb;
      ~KeyBar() { kb.set_mouse_base({}); }
    } keybar{rt.kb};
    rt.kb.set_mouse_base([&app](const runtime::MouseEvent& e) -> std::optional<std::vector<int>> {
      if (e.what != runtime::key::Mouse::Click || e.row != app.g.KEYROW) return std::nullopt;
      if (auto k = browse::keybar_key(app, e.col)) return std::vector<int>{*k};
      return std::nullopt;
    });
    const std::string frame_top = build_main_screen(app);
    for (;;) {
      browse_table(app, frame_top);
      // A blank DB_FILE is the quit request; anything else is opened next.
      if (g.DB_FILE.empty() || g.DB_FILE[0] == ' ') EXITPROC(app);
      g.ARFLD.clear();
      g.ARHEAD.clear();
    }
  } catch (const runtime::ProgramEnd& end) {
    // The exits that have not given the screen back yet: run-time errors
    // and the end asked for deep inside the run time.
    const bool had_screen = rt.term.entered();
    if (had_screen) give_screen_back(app);
    rt.db.close();
    if (!end.message.empty()) {
      line_out(app, "KORV: " + end.message, false);
    } else if (end.banner && had_screen) {
      // An end asked for while the program had the screen (a signal, the
      // end of input) is an orderly exit; during the usage screen it is not.
      line_out(app, g.COPY_RIGHT, false);
    }
    return end.exit_status;
  }
}

}  // namespace core
