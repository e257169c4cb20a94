// FORMREC, SHOWFORM, ED_FREC, SCATTER, GATHER, CHECK_MEMO: the paged form
// view of one record. The form's state lives in a FormCall shared by these
// procedures; RET_VAL is the browse call's.
#include <cstdio>
#include <string>

#include "browse/browse.h"
#include "core/core.h"
#include "edit/edit.h"
#include "maint/maint.h"
#include "runtime/base/codepage.h"
#include "runtime/engines/entry.h"
#include "runtime/expr/expr.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace edit {

namespace key = runtime::key;
using runtime::Value;

namespace {

void beep(core::App& app) { app.rt.tone(125, 2, true); }

void form_labels(core::App& app) {
  browse::SHOW_1KEY(app, 4, "Browse");
  browse::SHOW_1KEY(app, 6, "Append");
}

std::string label_of(const std::string& name) {
  if (name.empty()) return name;
  return name.substr(0, 1) + runtime::lower866(name.substr(1));
}

// Display width of a field by its type: a memo counts 0.
int field_len(core::App& app, int i, const Value& v) {
  if (app.rt.db.fields()[i - 1].type == 'M') return 0;
  return ANYLEN(v);
}

bool CHECK_MEMO(core::App& app, FormCall& f, const std::string& PAGE, const std::string& FLD) {
  auto& rt = app.rt;
  if (runtime::upper866(rt.entry.readvar) == "_MEMO") {
    // The key that left the entry, not the one that closed the window,
    // is what the read goes on with.
    int left_with = rt.kb.lastkey();
    int n = std::atoi(PAGE.c_str());
    if (n >= 1 && n <= static_cast<int>(f.ARVAL.size())) {
      if (f.saved.size() < f.ARVAL.size()) f.saved.resize(f.ARVAL.size());
      // The memo as stored in the record, or the copy saved earlier in this
      // edit, which is what will be written.
      Value shown = f.saved[n - 1] ? f.ARVAL[n - 1] : runtime::must(rt.db.get(n));
      // A memo file that cannot be written shows its memos, no more.
      if (app.g.IS_EDIT && !app.g.MEMO_EDIT) ui::tell_read_only(app);
      auto text = MEMOBOX(app, 5, 10, shown, FLD, 15, 60, app.g.MEMO_EDIT);
      if (text) {
        f.ARVAL[n - 1] = Value::memo(*text);
        // A memo saved in its window is a change of the record.
        if (rt.kb.lastkey() == key::CtrlW && app.g.MEMO_EDIT) {
          f.memo_saved = true;
          f.saved[n - 1] = true;
        }
      }
    }
    rt.kb.set_lastkey(left_with);
    f.MEMO_ = Value::chr("<Memo>");
  }
  return true;
}

void SHOWFORM(core::App& app, FormCall& f, runtime::EntryList& entries) {
  auto& rt = app.rt;
  auto& sc = rt.screen;
  f.MEMO_ = Value::chr("<Memo>");
  int I = 4;
  sc.clear_rect(3, 1, 22, 79);
  // A value wrapping to column 0 wrote over the frame.
  if (!f.frame_left.empty()) sc.restscreen(3, 0, 22, 0, f.frame_left);
  char page[16];
  std::snprintf(page, sizeof page, "Page %2d", f.XPAGE);
  sc.say(3, 65, page);
  SCATTER(app, f.ARVAL);
  int count = rt.db.fcount();
  while (I <= 22 && f.PAGE <= count) {
    const auto& fi = rt.db.fields()[f.PAGE - 1];
    std::string label = label_of(fi.name);
    int L = field_len(app, f.PAGE, f.ARVAL[f.PAGE - 1]);
    if (!(I + (L + 14) / 79.0 < 22)) break;
    sc.say(I, 2, ui::LPAD(label, 10));
    int n = f.PAGE;
    if (fi.type != 'M') {
      runtime::EntryField g;
      g.row = I;
      g.col = 13;
      g.name = "ARVAL";
      g.get = [&f, n] { return f.ARVAL[n - 1]; };
      g.set = [&f, n](const Value& v) { f.ARVAL[n - 1] = v; };
      g.page = &rt.db.codepage();
      entries.add(rt, std::move(g));
    } else {
      // The label reaches CHECK_MEMO as data: a field name read from a
      // damaged file can hold quotes, and must never become expression text.
      std::string page_text = std::to_string(n);
      entries.add(rt, runtime::entry_var(I, 13, "_MEMO", f.MEMO_, "", [&app, &f, page_text, label] {
                    return CHECK_MEMO(app, f, page_text, label);
                  }));
    }
    I = sc.row() + 1;
    ++f.PAGE;
  }
}

void ED_FREC(core::App& app, FormCall& f) {
  auto& rt = app.rt;
  auto& db = rt.db;
  auto& g = app.g;
  core::RecordLock lock(app);
  if (!db.eof() && !lock.lock()) {
    // The station that holds the record may have changed it meanwhile: the
    // page is drawn again from the record as read again.
    runtime::must(db.skip(0));
    f.PAGE = f.OLDPAGE;
    f.REDISP = 1;
    return;
  }
  browse::STAT_STAT(app, db.eof() ? "APPEND" : "EDIT");
  rt.screen.set_cursor(true);
  rt.kb.set_key(key::Ins, [&app] { browse::TOG_INS(app); });
  f.PAGE = f.OLDPAGE;
  rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFHICOL + ",,," + g.SYSFLOCOL);
  runtime::EntryList entries;
  entries.set_exit_keys({key::F(2)});  // F2 saves the page from any entry
  f.memo_saved = false;
  f.saved.assign(f.ARVAL.size(), false);
  SHOWFORM(app, f, entries);
  entries.read(rt);
  int last = rt.kb.lastkey();
  entries.clear(rt);
  rt.kb.set_key(key::Ins, {});
  rt.screen.set_cursor(false);
  browse::STAT_STAT(app, "");
  // What was typed and not written must not stay on the screen as if it
  // were the record: the page is drawn again from the record.
  auto show_record = [&f] {
    f.PAGE = f.OLDPAGE;
    f.REDISP = 1;
  };
  if ((last != key::Esc && (rt.entry.updated || f.memo_saved)) || last == key::F(2)) {
    if (db.eof()) {
      if (!lock.append()) {
        show_record();
        return;
      }
      browse::STAT_UPDTE(app);
    }
    GATHER(app, f.ARVAL, f.saved);
  } else if (last == key::Esc) {
    show_record();
  }
}

}  // namespace

int SCATTER(core::App& app, std::vector<Value>& ARRAY) {
  auto& db = app.rt.db;
  int n = db.fcount();
  if (static_cast<int>(ARRAY.size()) < n) ARRAY.resize(n);
  for (int i = 1; i <= n; ++i) ARRAY[i - 1] = runtime::must(db.get(i));
  return 0;
}

int GATHER(core::App& app, const std::vector<Value>& ARRAY, const std::vector<bool>& saved) {
  auto& db = app.rt.db;
  int n = db.fcount();
  for (int i = 1; i <= n && i <= static_cast<int>(ARRAY.size()); ++i) {
    bool memo_saved = i <= static_cast<int>(saved.size()) && saved[i - 1];
    if (!memo_saved && ARRAY[i - 1] == runtime::must(db.get(i))) continue;
    runtime::must(db.put(i, ARRAY[i - 1]));
  }
  return 0;
}

void FORMREC(core::App& app, browse::BrowseCall& call) {
  auto& rt = app.rt;
  auto& db = rt.db;
  auto& g = app.g;
  FormCall f;
  f.ARVAL.resize(db.fcount());
  f.REDISP = 1;
  f.XPAGE = 1;
  f.PAGE = 1;
  runtime::Image SAVSCR = rt.screen.save();
  f.frame_left = rt.screen.savescreen(3, 0, 22, 0);
  form_labels(app);

  for (;;) {
    if (f.REDISP == 1) {
      f.OLDPAGE = f.PAGE;
      rt.screen.setcolor(g.SYSFLDCOL + "," + g.SYSFLOCOL + ",,," + g.SYSFLOCOL);
      runtime::EntryList shown;
      SHOWFORM(app, f, shown);
      shown.clear(rt);
      browse::STAT_UPDTE(app);
      const char* word = db.lastrec() == 0 ? "EMPTY" : db.eof() ? "NEW REC" : db.bof() ? "TOP" : "";
      browse::STAT_STAT(app, word);
    }
    // The browse's idle wait, the form's F4 and F6 labels with the normal ones.
    {
      // The wheel moves as Up and Down while the form waits for its keys.
      runtime::Keyboard::MouseScope wheel(
          app.rt.kb, [](const runtime::MouseEvent& e) -> std::optional<std::vector<int>> {
            if (e.what == runtime::key::Mouse::Click) return std::nullopt;
            return std::vector<int>{e.what == runtime::key::Mouse::WheelUp ? key::Up : key::Down};
          });
      f.KEY = browse::idle_wait(app, f.WORK, form_labels);
    }
    f.REDISP = 0;
    f.OLDREC = db.recno();
    const int page_before = f.PAGE;
    bool first_page = false;  // the key puts back the record's first page
    bool leave = false;
    int k = f.KEY;

    if (k == key::PgUp || k == key::Up) {
      if (!db.bof()) {
        runtime::must(db.skip(-1));
      } else {
        beep(app);
      }
      f.PAGE = 1;
      first_page = true;
    } else if (k == key::PgDn) {
      if (f.PAGE <= db.fcount()) {
        f.REDISP = 1;
        ++f.XPAGE;
      } else if (!db.eof()) {
        runtime::must(db.skip(1));
      } else {
        beep(app);
      }
    } else if (k == key::Down) {
      if (!db.eof()) {
        runtime::must(db.skip(1));
      } else {
        beep(app);
      }
    } else if (k == key::CtrlPgUp) {
      runtime::must(db.go_top());
      f.PAGE = 1;
      first_page = true;
    } else if (k == key::CtrlPgDn) {
      runtime::must(db.go_bottom());
      f.PAGE = 1;
      first_page = true;
    } else if (k == key::F1) {
      ui::HELPFORM(app);
    } else if (k == key::Esc || k == key::F(10) || k == 247 || k == 217) {
      call.RET_VAL = 0;
      g.DB_FILE = " ";
      rt.kb.keyboard(std::string(1, static_cast<char>(key::Esc)));
      leave = true;
    } else if (k == key::F(2) || k == 255) {
      maint::DISP_STRU(app);
    } else if (k == key::AltF(1) || k == 226) {
      maint::INF(app);
    } else if (k == key::AltF(2) || k == 225) {
      maint::PRINTSTR(app);
    } else if (k == key::AltF(3) || k == 224) {
      maint::CHOOSE_DBF(app, call);
      leave = call.RET_VAL == 0;
    } else if (k == key::AltF(4) || k == 223) {
      maint::CHOOSE_NDX(app, call);
    } else if (k == key::AltF(5) || k == 222) {
      SEEK_REC(app);
    } else if (k == key::AltF(7) || k == 220) {
      maint::INDEX_DBF(app, call);
      leave = call.RET_VAL == 0;
    } else if ((k == key::AltF(8) || k == 219) && g.IS_EDIT) {
      maint::PACK_REC(app, call);
      leave = call.RET_VAL == 0;
    } else if ((k == key::AltF(9) || k == 218) && g.IS_EDIT) {
      maint::ZAP_REC(app, call);
      leave = call.RET_VAL == 0;
    } else if (k == key::F(4)) {
      leave = true;
    } else if (k == key::F(5)) {
      GOTO_REC(app);
    } else if (k == key::F(6) && g.IS_EDIT) {
      runtime::must(db.go_bottom());
      runtime::must(db.skip(1));
      // Another station's append in between puts the skip on its new
      // record: the empty record is past that one.
      if (!db.eof()) runtime::must(db.go_to(0));
      ED_FREC(app, f);
    } else if (k == key::F(7)) {
      SEARCH_REC(app);
    } else if (k == key::F(8) && !db.eof() && db.lastrec() != 0 && g.IS_EDIT) {
      DEL_REC(app);
    } else if (k == key::Ins) {
      browse::TOG_INS(app);
    } else if (k == key::Enter && g.IS_EDIT) {
      ED_FREC(app, f);
    } else if (!g.IS_EDIT && (k == key::Enter || k == key::F(6) || k == key::F(8) ||
                              k == key::AltF(8) || k == 219 || k == key::AltF(9) || k == 218)) {
      ui::tell_read_only(app);
    }
    if (leave) break;

    if (db.recno() != f.OLDREC) {
      f.PAGE = 1;
      f.XPAGE = 1;
      f.REDISP = 1;
      call.RET_VAL = 2;
    } else if (first_page && f.OLDPAGE != 1) {
      // A later page was on the screen: the record's first page comes back.
      f.REDISP = 1;
    } else if (first_page && f.REDISP == 0) {
      // The first page is still the one shown: PgDn must go on from it.
      f.PAGE = page_before;
    }
    if (f.PAGE == 1) f.XPAGE = 1;
  }
  rt.screen.restore(SAVSCR);
  browse::STAT_INS(app);  // the screen put back shows the mode from before
}

}  // namespace edit
