// GOTO_REC, SEEK_REC, SEARCH_REC, DEL_REC, INDEXVAL, CONCAT_ALL: the
// commands that move the record pointer or flip the deleted mark. None of
// them redraws; the browse and the form compare RECNO() before and after.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "browse/browse.h"
#include "core/core.h"
#include "edit/edit.h"
#include "edit/search.h"
#include "native/native.h"
#include "runtime/dbf/table_scan.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace edit {

using runtime::Value;

namespace {

// The input box with Ins switching the insert mode as in every entry: the
// status line shows the mode in force while the box is open and after it
// closed (closing puts back the screen from before).
Value ask(core::App& app, const Value& v, const std::string& head, const std::string& prompt) {
  app.rt.kb.set_key(runtime::key::Ins, [&app] { browse::TOG_INS(app); });
  // The value is the table's: a seek key, a search text.
  Value got = ui::INBOX(app, ui::kCentre, ui::kCentre, v, head, prompt, &app.rt.db.codepage());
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
// In index order: the entries tried one by one before the pass in record
// order, and the matches that pass keeps.
constexpr int kNearby = 4096;
constexpr size_t kCandidates = 256;

enum class Outcome { Found, NotFound, Stopped, More };

// From the current record on in the work area's order; More when `limit`
// records were tried.
Outcome walk(core::App& app, RecordSearch& search, const std::string& key, int limit = -1) {
  auto& db = app.rt.db;
  for (int n = 0; limit < 0 || n < limit; n += kRecordsPerPoll) {
    if (db.eof()) return Outcome::NotFound;
    if (esc_typed(app)) return Outcome::Stopped;
    auto step = search.scan(key, kRecordsPerPoll);
    if (step == RecordSearch::Step::Found) return Outcome::Found;
    if (step == RecordSearch::Step::End) return Outcome::NotFound;
  }
  return db.eof() ? Outcome::NotFound : Outcome::More;
}

// The search only looks at the records: each block is read in pieces that
// stay in the processor's cache.
runtime::BlockScan::Options scan_options() {
  runtime::BlockScan::Options o;
  o.piece_bytes = 64 << 10;
  return o;
}

// The same in natural order from the current record to the end, the
// table read and searched in blocks by one thread per processor: the first
// match in record order is the one a single thread finds. The keyboard is
// looked at after each block and while waiting for one; Esc leaves the
// pointer on the first record not tested. Records another station appends
// meanwhile are tested on the caller's thread. A table too small for two
// blocks is walked as above.
Outcome walk_natural(core::App& app, RecordSearch& search, const std::string& key) {
  auto& db = app.rt.db;
  if (db.eof()) return Outcome::NotFound;
  runtime::BlockScan scan(db, scan_options());
  const uint32_t from = db.recno(), last = db.lastrec();
  if (last < from || scan.threads_for(uint64_t{last} - from + 1) < 2) return walk(app, search, key);
  search.set_key(key);
  std::vector<RecordSearch::Scratch> scratch(static_cast<size_t>(scan.threads_for(last)));
  uint32_t found = 0, at = from;
  bool stopped = false;
  auto esc = [&] {
    stopped = esc_typed(app);
    return !stopped;
  };
  runtime::must(scan.run(
      from, last,
      [&](runtime::BlockScan::Block& b, int w) {
        if (b.marks.empty())  // the block's first match is all that counts
          search.find_in(b.records, b.first, false, b.marks, scratch[static_cast<size_t>(w)]);
      },
      [&](runtime::BlockScan::Block& b) {
        if (!b.marks.empty()) {
          found = static_cast<uint32_t>(b.marks.front());
          return false;
        }
        return esc();
      },
      esc, &at));
  if (found) {
    runtime::must(db.go_to(found));
    return Outcome::Found;
  }
  runtime::must(db.go_to(at));
  if (stopped) return Outcome::Stopped;
  return walk(app, search, key);
}

bool before(const runtime::NtxEntry& a, const runtime::NtxEntry& b) {
  int c = a.key.compare(b.key);
  return c < 0 || (c == 0 && a.rec < b.rec);
}

// The search in index order. A visit in key order costs a random read of
// the table (and an index lock under shared use), so only the entries near
// the current one are tried that way; past them one pass in record order
// finds the records that hold the text, and the first of them after the
// current record in key order is looked up in the index.
Outcome search_in_order(core::App& app, RecordSearch& search, const std::string& key) {
  auto& db = app.rt.db;
  runtime::Order& order = *db.order();
  if (db.eof()) return Outcome::NotFound;
  auto start_key = runtime::ntx_entry_key(order);
  if (!start_key) {
    runtime::must(db.skip(1));
    return walk(app, search, key);
  }
  const runtime::NtxEntry from{db.recno(), *start_key};
  runtime::must(db.skip(1));
  Outcome near = walk(app, search, key, kNearby);
  if (near != Outcome::More) return near;
  const uint32_t reached = db.recno();

  // The matches after `from` in key order, the kCandidates first kept (a
  // heap with the greatest on top).
  std::vector<runtime::NtxEntry> best;
  bool stopped = false;
  {
    struct Natural {
      runtime::WorkArea& db;
      std::unique_ptr<runtime::Order> held;
      explicit Natural(runtime::WorkArea& d) : db(d), held(d.take_order()) {
        db.set_read_ahead(true);
      }
      ~Natural() {
        db.set_read_ahead(false);
        db.set_order(std::move(held));
      }
    } natural(db);
    // A match: kept when it is among the first after `from` in key order.
    auto keep = [&](uint32_t rec) {
      runtime::NtxEntry e{rec, runtime::must(runtime::ntx_entry_key(order))};
      if (before(from, e) && (best.size() < kCandidates || before(e, best.front()))) {
        best.push_back(std::move(e));
        std::push_heap(best.begin(), best.end(), before);
        if (best.size() > kCandidates) {
          std::pop_heap(best.begin(), best.end(), before);
          best.pop_back();
        }
      }
    };
    runtime::BlockScan scan(db, scan_options());
    const uint32_t last = db.lastrec();
    if (scan.threads_for(last) > 1) {
      // The pass in blocks over the processors; the matches come in record
      // order, as the one thread finds them.
      search.set_key(key);
      std::vector<RecordSearch::Scratch> scratch(static_cast<size_t>(scan.threads_for(last)));
      auto esc = [&] {
        stopped = esc_typed(app);
        return !stopped;
      };
      runtime::must(scan.run(
          1, last,
          [&](runtime::BlockScan::Block& b, int w) {
            search.find_in(b.records, b.first, true, b.marks, scratch[static_cast<size_t>(w)]);
          },
          [&](runtime::BlockScan::Block& b) {
            for (uint64_t rec : b.marks) {
              runtime::must(db.go_to(static_cast<uint32_t>(rec)));
              keep(static_cast<uint32_t>(rec));
            }
            return esc();
          },
          esc));
      // Records appended meanwhile, on this thread.
      if (!stopped) runtime::must(db.go_to(last + 1));
    } else {
      runtime::must(db.go_top());
    }
    uint32_t poll_at = 0;  // matches close together are not a reason to poll
    while (!stopped && !db.eof()) {
      if (db.recno() >= poll_at) {
        if (esc_typed(app)) {
          stopped = true;
          break;
        }
        poll_at = db.recno() + kRecordsPerPoll;
      }
      auto step = search.scan(key, kRecordsPerPoll);
      if (step == RecordSearch::Step::End) break;
      if (step != RecordSearch::Step::Found) continue;
      keep(db.recno());
      runtime::must(db.skip(1));
    }
  }
  if (stopped) {
    runtime::must(db.go_to(reached));
    return Outcome::Stopped;
  }
  std::sort_heap(best.begin(), best.end(), before);
  const size_t i = runtime::must(runtime::ntx_first_held(order, best));
  if (i < best.size()) {
    runtime::must(db.go_to(best[i].rec));
    return Outcome::Found;
  }
  if (best.size() == kCandidates) {
    // All kept matches are later duplicates of a unique key: the rest is
    // walked in key order.
    runtime::must(db.go_to(reached));
    return walk(app, search, key);
  }
  return Outcome::NotFound;
}

}  // namespace

void SEARCH_REC(core::App& app) {
  auto& rt = app.rt;
  auto& db = rt.db;
  std::string saved = rt.screen.setcolor(app.g.SYSWBDCOL);
  uint32_t start = db.recno();
  Value got = ask(app, Value::chr(ui::PAD(app.g.SEARCHKEY, 40)), "Enter search string:", "");
  std::string text = got.is_char() ? got.str() : std::string();
  while (!text.empty() && text.back() == ' ') text.pop_back();
  app.g.SEARCHKEY = native::translate(text, search_fold(app));
  rt.screen.set_cursor(false);
  if (rt.kb.lastkey() != runtime::key::Esc) {
    browse::STAT_WAIT(app);
    rt.refresh();
    RecordSearch search(app);
    Outcome out;
    if (db.order()) {
      out = search_in_order(app, search, app.g.SEARCHKEY);
    } else {
      db.set_read_ahead(true);
      runtime::must(db.skip(1));
      out = walk_natural(app, search, app.g.SEARCHKEY);
      db.set_read_ahead(false);
    }
    browse::STAT_STAT(app, "");
    if (out == Outcome::NotFound) {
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
