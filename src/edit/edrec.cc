// ED_REC: Enter on a grid cell edits that one field where it stands, under
// the record lock; on the blank row of append mode the record is added only
// when a value is written. The key that ended the edit decides how the
// browse moves on (the key is put back into the keyboard buffer).
#include "browse/browse.h"
#include "core/core.h"
#include "edit/edit.h"
#include "runtime/engines/entry.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace edit {

namespace key = runtime::key;

void ED_REC(core::App& app, browse::BrowseCall& call) {
  auto& rt = app.rt;
  auto& db = rt.db;
  auto& g = app.g;

  core::RecordLock lock(app);
  // A read-only table is only looked at (a memo): no lock to ask for.
  if (!db.eof() && !db.read_only() && !lock.lock()) return;
  call.INDEXVAL = INDEXVAL(app);
  browse::STAT_STAT(app, g.IS_APPEND ? "APPEND" : "EDIT");

  rt.screen.set_cursor(true);
  // The column's own field: the table may repeat its name.
  const int field = call.CURFIELD > 0 ? call.CURFIELD : db.field_pos(call.CURVAR);
  bool memo = field > 0 && db.fields()[field - 1].type == 'M';
  // What cannot be written is not offered for editing, so no typing is lost.
  const bool writable = memo ? g.MEMO_EDIT : g.IS_EDIT;
  if (memo && g.IS_EDIT && !writable) ui::tell_read_only(app);
  call.GET_DATA = runtime::must(db.get(field));
  rt.kb.set_key(key::Ins, [&app] { browse::TOG_INS(app); });
  rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFHICOL);
  runtime::EntryList entries;
  if (!rt.entry.readvar.empty()) entries.clear(rt);

  if (!memo) {
    runtime::EntryField get = runtime::entry_var(call.SAV_ROW, call.SAV_COL, "GET_DATA",
                                                 call.GET_DATA, GETPIC(call.GET_DATA));
    get.page = &db.codepage();
    entries.add(std::move(get));
    entries.read(rt);
    entries.clear(rt);
  } else {
    auto text = MEMOBOX(app, 5, 10, call.GET_DATA, call.CURVAR, 15, 60, writable);
    if (text) call.GET_DATA = runtime::Value::memo(*text);
  }

  call.KEY = rt.kb.lastkey();
  rt.kb.set_key(key::Ins, {});
  browse::STAT_STAT(app, "");

  if (call.KEY != key::Esc && (rt.entry.updated || memo) && writable) {
    if (g.IS_APPEND && db.eof()) {
      if (!lock.append()) {
        rt.screen.set_cursor(false);
        return;
      }
      g.ANY_APPEND = true;
      browse::STAT_UPDTE(app);
    }
    // Outside append mode the end of the table has no record to write to.
    if (!db.eof()) runtime::must(db.put(field, call.GET_DATA));
  }

  lock.release();
  rt.screen.set_cursor(false);

  if (!g.IS_APPEND && call.INDEXVAL != INDEXVAL(app)) call.RET_VAL = 2;
  if (call.RET_VAL == 2) return;

  auto replay = [&rt](int code) {
    rt.kb.keyboard(std::string(1, static_cast<char>(key::as_char(code))));
  };
  switch (call.KEY) {
    case key::Up:
    case key::PgUp:
      if (g.IS_APPEND) {
        call.RET_VAL = g.ANY_APPEND ? 2 : 3;
        g.IS_APPEND = g.ANY_APPEND = false;
        browse::STAT_STAT(app, "");
      } else {
        g.LASTCHR = key::Up;
        replay(key::Up);
      }
      break;
    case key::Down:
      g.LASTCHR = key::Down;
      replay(key::Down);
      break;
    case key::PgDn:
      if (!g.IS_APPEND) {
        g.LASTCHR = key::Down;
        replay(key::Down);
      }
      break;
    case key::Enter:
      replay(static_cast<unsigned char>(g.LASTCHR));
      break;
    default:
      break;
  }
}

}  // namespace edit
