// The table access helpers: ISDBF, NETUSE (with its retry questions),
// ERRMESS, RECLOCK, FILLOCK, ADDREC, and RecordLock, which asks "Record in
// use.Retry?" for the changes. The lock and append helpers only report.
#include <cstddef>
#include <string>

#include "core/core.h"
#include "runtime/base/value.h"
#include "ui/ui.h"

namespace core {

namespace {

// Opens the table in the work area. A share conflict is the NETERR() case
// and is reported as false; every other failure (missing memo file, a
// damaged header) is a run-time error that ends the program.
bool open_table(App& app, const std::string& name, bool exclusive) {
  runtime::Status s = app.rt.db.use(name, exclusive);
  if (s.is_ok()) return true;
  if (s.code() == runtime::Code::Busy || app.rt.db.neterr()) return false;
  runtime::must(s);
  return false;
}

}  // namespace

bool ISDBF(App& app, const std::string& FILESPEC) {
  bool RETL = false;
  // FOPEN(FILESPEC, 64): read only, other stations not restricted.
  auto HANDLE = app.rt.env.open(FILESPEC, runtime::Access::Read, runtime::Share::DenyNone);
  if (HANDLE.is_ok()) {
    std::byte BUFF{' '};
    auto READ = (*HANDLE)->read_at(0, std::span<std::byte>(&BUFF, 1));
    if (READ.is_ok() && *READ == 1) {
      const auto b = static_cast<unsigned char>(BUFF);
      if (b == 3 || b == 131) RETL = true;
    }
  } else if (HANDLE.status().code() == runtime::Code::NotATable) {
    // A FIFO, device or directory under that name: there is no first byte
    // to read, so it is no table (and nothing waits on it).
  } else {
    // The open is tried all the same: NETUSE deals with a share conflict.
    const int FERROR = HANDLE.status().dos_error();
    ui::MESSAGE(app, "FOPEN error # " + runtime::str_num(runtime::Value::num(FERROR), 3, 0));
    RETL = true;
  }
  return RETL;
}

bool NETUSE(App& app, const std::string& CDATABASE, bool LOPENMODE) {
  if (open_table(app, CDATABASE, LOPENMODE)) return true;
  for (;;) {
    if (ui::YNBOX(app, ui::kCentre, ui::kCentre, "File in use. Retry?")) {
      if (open_table(app, CDATABASE, LOPENMODE)) return true;
      continue;
    }
    if (!LOPENMODE) EXITPROC(app);
    // Exclusive use given up: settle for a shared open.
    if (open_table(app, CDATABASE, false)) return false;
    for (;;) {
      if (!ui::YNBOX(app, ui::kCentre, ui::kCentre, "File LOCKed.Retry?")) EXITPROC(app);
      if (open_table(app, CDATABASE, false)) break;
    }
    // Open shared now; asking again lets the user retry the exclusive open.
  }
}

bool ERRMESS(App& app, const std::string& HEAD) {
  return ui::message_box(app, HEAD, app.g.SYSERRCOL);
}

namespace {

// A lock another station holds is false (the caller asks to retry); the
// record that cannot be read again once locked is a run-time error, not a
// lock in use.
bool lock_result(const runtime::Status& s) {
  if (s.code() == runtime::Code::Busy || s.code() == runtime::Code::Invalid) return false;
  runtime::must(s);
  return true;
}

}  // namespace

bool RECLOCK(App& app) { return lock_result(app.rt.db.rlock()); }

bool FILLOCK(App& app) { return lock_result(app.rt.db.flock()); }

void note_read_only(App& app) {
  auto& db = app.rt.db;
  auto& g = app.g;
  const runtime::Order* order = db.order();
  std::string why;
  if (db.read_only())
    why = "Read-only table: no editing";
  else if (order && order->read_only())
    why = "Read-only index: no editing";
  g.IS_EDIT = g.EDIT_ASKED && why.empty();
  g.MEMO_EDIT = g.IS_EDIT && !db.memo_read_only();
  if (g.IS_EDIT && !g.MEMO_EDIT) why = "Read-only memo file: memos for viewing only";
  if (!g.EDIT_ASKED) why.clear();
  if (why != g.READ_ONLY) {
    g.READ_ONLY = why;
    g.READ_ONLY_TOLD = false;
  }
}

bool ADDREC(App& app) {
  runtime::Status s = app.rt.db.append_blank();
  if (s.is_ok()) return !app.rt.db.neterr();
  // A refused append lock is NETERR(); a write that failed (a full disk)
  // is a run-time error.
  if (s.code() == runtime::Code::Busy || app.rt.db.neterr()) return false;
  runtime::must(s);
  return false;
}

bool RecordLock::lock() {
  while (!RECLOCK(app_)) {
    if (!ui::YNBOX(app_, ui::kCentre, ui::kCentre, "Record in use.Retry?")) return false;
  }
  held_ = true;
  return true;
}

bool RecordLock::append() {
  while (!ADDREC(app_)) {
    if (!ui::YNBOX(app_, ui::kCentre, ui::kCentre, "NET APPEND ERROR. RETRY?")) return false;
  }
  held_ = true;
  return true;
}

void RecordLock::release() {
  if (held_) app_.rt.db.unlock();
  held_ = false;
}

}  // namespace core
