// GOTO_REC, SEEK_REC, SEARCH_REC, DEL_REC, INDEXVAL, CONCAT_ALL: the
// commands that move the record pointer or flip the deleted mark. None of
// them redraws; the browse and the form compare RECNO() before and after.
#include <cstring>
#include <string>

#include "browse/browse.h"
#include "core/core.h"
#include "edit/edit.h"
#include "edit/search.h"
#include "native/native.h"
#include "runtime/expr.h"
#include "runtime/keys.h"
#include "ui/ui.h"

namespace edit {

using runtime::Value;

namespace {

// The input box with Ins switching the insert mode as in every entry: the
// status line shows the mode in force while the box is open and after it
// closed (closing puts back the screen from before).
Value ask(core::App& app, const Value& v, const std::string& head, const std::string& prompt) {
  app.rt.kb.set_key(runtime::key::Ins, [&app] { browse::TOG_INS(app); });
  Value got = ui::INBOX(app, ui::kCentre, ui::kCentre, v, head, prompt);
  app.rt.kb.set_key(runtime::key::Ins, {});
  browse::STAT_INS(app);
  return got;
}

}  // namespace

void GOTO_REC(core::App& app) {
  auto& db = app.rt.db;
  Value n = Value::num(db.recno(), 7, 0);
  Value got = ask(app, n, "", "RECNO to GO TO:");
  if (got.is_num()) {
    double v = got.num();
    uint32_t rec = v < 1 || v > 4294967295.0 ? 0 : static_cast<uint32_t>(v);
    runtime::must(db.go_to(rec));
  }
  app.rt.screen.set_cursor(false);
}

Value INDEXVAL(core::App& app) {
  std::string key = app.rt.db.indexkey();
  if (key.empty()) return Value::chr("");
  auto v = runtime::eval_text(key, app.rt.eval_ctx());
  if (!v.is_ok()) return Value::chr("");
  return *v;
}

void SEEK_REC(core::App& app) {
  auto& db = app.rt.db;
  std::string key = db.indexkey();
  if (key.empty()) return;
  Value cur = INDEXVAL(app);
  Value got = ask(app, cur, "Enter seek key:", "Index:<" + key + ">");
  app.rt.screen.set_cursor(false);
  if (got != INDEXVAL(app)) runtime::must(db.seek(got));
}

std::string CONCAT_ALL(core::App& app) {
  std::string e;
  for (const auto& f : app.rt.db.fields()) {
    switch (f.type) {
      case 'C':
        e += "+' '+" + f.name;
        break;
      case 'N':
        e += "+' '+STR(" + f.name + ")";
        break;
      case 'D':
        e += "+' '+DTOS(" + f.name + ")";
        break;
      case 'L':
        e += "+' '+IF(" + f.name + ",'T','F')";
        break;
      default:
        break;
    }
  }
  if (!e.empty()) e.erase(0, 1);
  return e;
}

namespace {

// Esc typed during the search. The keyboard is looked at without waiting,
// one key every few hundred records so the pass stays at disk speed; a key
// other than Esc is used up.
bool esc_typed(core::App& app) { return app.rt.kb.poll() == runtime::key::Esc; }
constexpr int kRecordsPerPoll = 512;

}  // namespace

void SEARCH_REC(core::App& app) {
  auto& rt = app.rt;
  auto& db = rt.db;
  std::string saved = rt.screen.setcolor(app.g.SYSWBDCOL);
  uint32_t start = db.recno();
  Value got = ask(app, Value::chr(ui::PAD(app.g.SEARCHKEY, 40)), "Enter search string:", "");
  std::string text = got.is_char() ? got.str() : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  app.g.SEARCHKEY = native::translate(text, app.g.TAB_USEFUL);
  rt.screen.set_cursor(false);
  if (rt.kb.lastkey() != runtime::key::Esc) {
    browse::STAT_WAIT(app);
    rt.refresh();
    RecordSearch search(app);
    db.set_read_ahead(true);
    runtime::must(db.skip(1));
    bool stopped = false;
    for (;;) {
      if (db.eof()) break;
      if (esc_typed(app)) {
        stopped = true;
        break;
      }
      if (search.scan(app.g.SEARCHKEY, kRecordsPerPoll) != RecordSearch::Step::More) break;
    }
    db.set_read_ahead(false);
    browse::STAT_STAT(app, "");
    if (!stopped && db.eof()) {
      runtime::must(db.go_to(start));
      core::ERRMESS(app, "String not found");
    }
  }
  rt.screen.setcolor(saved);
}

void DEL_REC(core::App& app) {
  auto& db = app.rt.db;
  core::RecordLock lock(app);
  if (!lock.lock()) return;
  if (db.deleted()) {
    runtime::must(db.recall());
  } else {
    runtime::must(db.del());
  }
  lock.release();
  browse::STAT_UPDTE(app);
}

}  // namespace edit
