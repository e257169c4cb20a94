// DBBROWSE, the procedure the grid engine calls back: the mode branches
// (idle, top, bottom, empty, command key), append mode, the key dispatch to
// the command procedures, and the idle wait between two keys (blanker timer,
// Alt key bar). TOG_INS, the insert switch. The commands, the blanker and
// the display picture live in folders above the browse and are reached
// through app.up.
#include <optional>
#include <string>

#include "browse/browse.h"
#include "native/native.h"
#include "runtime/base/ascii.h"
#include "runtime/engines/say.h"
#include "runtime/expr/picture.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace browse {

namespace {

namespace key = runtime::key;

bool blank_db_file(const core::Globals& g) { return g.DB_FILE.empty() || g.DB_FILE[0] == ' '; }

// The type of field `pos` ('\0' when there is none).
char field_type(runtime::WorkArea& db, int pos) {
  if (pos < 1 || pos > db.fcount()) return '\0';
  return db.fields()[pos - 1].type;
}

}  // namespace

int column_field(core::App& app, int column) {
  const std::vector<std::string>& names = app.g.ARFLD;
  if (column < 1 || column > static_cast<int>(names.size()) || !app.rt.db.used()) return 0;
  // The k-th column of a name the table repeats is its k-th field, as the
  // grid engine finds it.
  int nth = 0;
  for (int i = 0; i < column; ++i)
    nth += runtime::ascii::iequal(names[i], names[column - 1]) ? 1 : 0;
  const int pos = app.rt.db.field_pos(names[column - 1], nth);
  return pos > 0 ? pos : app.rt.db.field_pos(names[column - 1]);
}

namespace {

void boundary_tone(core::App& app) { app.rt.tone(125, 2, true); }

void mode_idle(core::App& app, BrowseCall& call) {
  core::Globals& g = app.g;
  // LASTCHR keeps only record movement keys: after a command the last key
  // is whatever closed its dialog, which must not be replayed after an edit.
  const int c = key::as_char(call.KEY);
  if (call.KEY >= -39 && call.KEY <= 255 &&
      g.MOVE_CHRS.find(static_cast<char>(c)) != std::string::npos)
    g.LASTCHR = static_cast<char>(c);
  if (!g.IS_APPEND) STAT_STAT(app, "");
  STAT_UPDTE(app);
  SBAR_PUT(app, g.MAIN_SBAR, app.rt.db.lastrec(), app.rt.db.recno());
}

void mode_top(core::App& app, BrowseCall& call) {
  core::Globals& g = app.g;
  if (g.IS_APPEND) {
    call.RET_VAL = g.ANY_APPEND ? 2 : 3;
    g.IS_APPEND = g.ANY_APPEND = false;
  } else if (!app.rt.db.eof()) {
    STAT_STAT(app, "TOP");
    boundary_tone(app);
  }
}

void mode_bottom(core::App& app, BrowseCall& call) {
  core::Globals& g = app.g;
  runtime::WorkArea& db = app.rt.db;
  if (g.IS_APPEND) {
    if (call.KEY == key::Down && !db.eof()) {
      call.RET_VAL = 3;  // the next blank row after an appended record
    } else if (call.KEY == key::CtrlPgDn) {
      call.RET_VAL = g.ANY_APPEND ? 2 : 3;
      g.IS_APPEND = g.ANY_APPEND = false;
    } else {
      STAT_STAT(app, "BOTTOM");
      STAT_UPDTE(app);
      boundary_tone(app);
    }
  } else if (call.KEY == key::Down) {
    call.RET_VAL = 3;
    g.IS_APPEND = true;
    STAT_STAT(app, "NEW REC");
  } else if (!db.eof()) {
    STAT_STAT(app, "BOTTOM");
    boundary_tone(app);
  }
}

void mode_empty(core::App& app, BrowseCall& call) {
  if (call.KEY == key::Down) {
    call.RET_VAL = 3;
    app.g.IS_APPEND = true;
    STAT_STAT(app, "NEW REC");
  } else {
    STAT_STAT(app, "EMPTY");
    STAT_UPDTE(app);
  }
}

// The grid goes on from the first record after a maintenance command.
void to_top(runtime::WorkArea& db) {
  if (db.used()) runtime::must(db.go_top());
}

// Runs a command that may move the record pointer: 2 when it did.
void moving_command(core::App& app, BrowseCall& call, void (*proc)(core::App&)) {
  const uint32_t before = app.rt.db.recno();
  proc(app);
  call.RET_VAL = app.rt.db.recno() == before ? 1 : 2;
}

void mode_key(core::App& app, BrowseCall& call) {
  core::Globals& g = app.g;
  runtime::Runtime& rt = app.rt;
  runtime::WorkArea& db = rt.db;
  const int k = call.KEY;
  // Function keys come straight from the keyboard (negative codes) or back
  // through the type-ahead buffer as one character (code + 256).
  auto is = [k](int code) { return key::is(k, code); };

  if (k == key::F1) {
    ui::HELPFORM(app);
  } else if (k == key::Esc || is(key::F(10)) || k == key::as_char(key::AltF(10))) {
    // Alt-F10 only in its buffered form: typed ahead during a command it
    // is ignored.
    g.DB_FILE.assign(1, ' ');
    db.close();
    call.RET_VAL = 0;
  } else if (is(key::F(2))) {
    app.up.DISP_STRU(app);
  } else if (is(key::AltF(1))) {
    app.up.INF(app);
  } else if (is(key::AltF(2))) {
    app.up.PRINTSTR(app);
  } else if (is(key::AltF(3))) {
    app.up.CHOOSE_DBF(app, call);
  } else if (is(key::AltF(4))) {
    app.up.CHOOSE_NDX(app, call);
  } else if (is(key::AltF(5))) {
    moving_command(app, call, app.up.SEEK_REC);
  } else if (is(key::AltF(7))) {
    app.up.INDEX_DBF(app, call);
    to_top(db);
    call.RET_VAL = 2;
  } else if (is(key::AltF(8))) {
    if (g.IS_EDIT) {
      app.up.PACK_REC(app, call);
      to_top(db);
      call.RET_VAL = 2;
    } else {
      ui::tell_read_only(app);
    }
  } else if (is(key::AltF(9))) {
    if (g.IS_EDIT) {
      app.up.ZAP_REC(app, call);
      if (call.RET_VAL != 0) {
        to_top(db);
        call.RET_VAL = 2;
      }
    } else {
      ui::tell_read_only(app);
    }
  } else if (is(key::F(4))) {
    const uint32_t before = db.recno();
    app.up.FORMREC(app, call);
    if (call.RET_VAL != 0 && db.used() && db.recno() != before) call.RET_VAL = 2;
  } else if (is(key::F(5))) {
    moving_command(app, call, app.up.GOTO_REC);
  } else if (is(key::F(7))) {
    moving_command(app, call, app.up.SEARCH_REC);
  } else if (is(key::F(8))) {
    if (!db.eof() && db.lastrec() != 0 && g.IS_EDIT)
      app.up.DEL_REC(app);
    else if (!g.IS_EDIT)
      ui::tell_read_only(app);
  } else if (k == key::Ins) {
    TOG_INS(app);
  } else if (k == key::Enter) {
    const bool editable = g.IS_EDIT && (g.IS_APPEND || (!db.eof() && db.lastrec() != 0));
    if (editable || field_type(db, call.CURFIELD) == 'M')
      app.up.ED_REC(app, call);
    else if (!g.IS_EDIT)
      ui::tell_read_only(app);
  }
}

// Writes the current cell again in the current-cell colour.
void redraw_cell(core::App& app, BrowseCall& call) {
  runtime::Runtime& rt = app.rt;
  rt.screen.setcolor(app.g.SYSFLOCOL);
  if (blank_db_file(app.g) || !rt.db.used()) return;
  if (field_type(rt.db, call.CURFIELD) == 'M') {
    rt.screen.say(call.SAV_ROW, call.SAV_COL + 2, "<Memo>");
  } else if (call.CURFIELD > 0) {
    const runtime::Value v = runtime::must(rt.db.get(call.CURFIELD));
    runtime::say_value(rt.screen, call.SAV_ROW, call.SAV_COL, v, app.up.SAYPIC(v, call.SAV_COL),
                       rt.set.eval, &rt.db.codepage());
  }
}

}  // namespace

int DBBROWSE(core::App& app, BrowseCall& call) {
  core::Globals& g = app.g;
  runtime::Runtime& rt = app.rt;
  call.SAV_ROW = rt.screen.row();
  call.SAV_COL = rt.screen.col();
  call.RET_VAL = 1;
  call.KEY = rt.kb.lastkey();
  call.CURVAR = call.FIELDNO >= 1 && call.FIELDNO <= static_cast<int>(g.ARFLD.size())
                    ? g.ARFLD[call.FIELDNO - 1]
                    : "";
  call.CURFIELD = column_field(app, call.FIELDNO);

  switch (call.MODE) {
    case 0:
      mode_idle(app, call);
      break;
    case 1:
      mode_top(app, call);
      break;
    case 2:
      mode_bottom(app, call);
      break;
    case 3:
      mode_empty(app, call);
      break;
    case 4:
      mode_key(app, call);
      break;
    default:
      break;
  }

  // The engine leaves its append mode on a full redraw: so does the browse,
  // or a command that moved away from the blank row (F5, Alt-F5, a declined
  // reindex ...) would leave it claiming a new record.
  if (call.RET_VAL == 2 && g.IS_APPEND) {
    g.IS_APPEND = g.ANY_APPEND = false;
    STAT_STAT(app, "");
  }

  if (call.RET_VAL == 1) {
    // After a command the row shows the record as it is now (another
    // station may have changed it while it held the lock), before the wait
    // rather than after the next key.
    if (call.MODE == 4 && rt.grid_row_refresh && !blank_db_file(g)) {
      rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFLOCOL);
      rt.grid_row_refresh();
    }
    redraw_cell(app, call);
    {
      // Mouse reports are the grid's while the browse waits for its keys.
      std::optional<runtime::Keyboard::MouseScope> grid_mouse;
      if (rt.kb.lent_mouse()) grid_mouse.emplace(rt.kb, rt.kb.lent_mouse());
      call.KEY = idle_wait(app, call.WORK);
    }
    // Back to the engine as one character, its next key.
    rt.kb.keyboard(std::string(1, static_cast<char>(key::as_char(call.KEY))));
  }
  rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFLOCOL);
  return call.RET_VAL;
}

int DBBROWSE(core::App& app, int MODE, int FIELDNO) {
  BrowseCall call;
  call.MODE = MODE;
  call.FIELDNO = FIELDNO;
  return DBBROWSE(app, call);
}

namespace {

// A key the program has a code for. Keys without one are not keys to the
// waits: put back modulo 256 they could read as an ordinary key.
bool program_key(int k) { return k >= -39 && k <= 255 && k != 0; }

void show_normal_labels(core::App& app, void (*normal_labels)(core::App&)) {
  SHOW_FKEYS(app, app.g.KEYSET_DB);
  if (normal_labels) normal_labels(app);
  app.g.SHOW_BAR = 0;
}

}  // namespace

int idle_wait(core::App& app, long& WORK, void (*normal_labels)(core::App&)) {
  core::Globals& g = app.g;
  runtime::Runtime& rt = app.rt;
  WORK = 0;
  g.SHOW_BAR = 0;
  int k = rt.kb.inkey();
  while (!program_key(k)) {
    if (++WORK > g.SHUTTIME) {
      app.up.SHUT_SCR(app);
      WORK = 0;
    }
    const bool alt = native::ISALTON(rt.term);
    if (alt && g.SHOW_BAR != 3) {
      SHOW_FKEYS(app, g.ALTSET_DB);
      g.SHOW_BAR = 3;
    } else if (!alt && g.SHOW_BAR != 0) {
      show_normal_labels(app, normal_labels);
    }
    k = rt.kb.inkey();
  }
  if (g.SHOW_BAR != 0) show_normal_labels(app, normal_labels);
  return k;
}

void TOG_INS(core::App& app) {
  runtime::Screen& s = app.rt.screen;
  const int row = s.row(), col = s.col();
  app.rt.entry.insert = !app.rt.entry.insert;
  STAT_INS(app);
  s.set_pos(row, col);
}

}  // namespace browse
