// Reindex, pack and zap: each asks first, gets exclusive use of a shared
// table by reopening it, and leaves the index rebuilt. The engines replace
// files only when the new ones are complete, so a crash loses nothing.
#include "core/core.h"
#include "maint/maint.h"
#include "maint/maint_internal.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace maint {

namespace {

enum class Work { Reindex, Pack, Zap };

// Exclusive use of the table, reopened for it unless /L has it already.
// False when the user gave up; the table is then open shared again with its
// index attached.
bool get_exclusive(core::App& app, Work work) {
  auto& g = app.g;
  // Pack and zap carry the index along: its new file is written from the
  // new table before either file is replaced, so a crash never leaves the
  // new table beside the old index. A stale index does for that, and for
  // a reindex, which rebuilds it from its header's key whatever its
  // entries hold.
  const auto attach = internal::Attach::ToRebuild;
  if (g.IS_EXCL) {
    if (work != Work::Reindex) internal::attach_index(app, attach);
    return true;
  }
  if (!core::NETUSE(app, g.DB_FILE, true)) {
    if (!g.NTX_FILE.empty()) internal::attach_index(app);
    return false;
  }
  // Reopening closed the index.
  internal::attach_index(app, attach);
  return true;
}

// After pack or zap: the index again, rebuilt over what is left, unless
// the change carried it along.
void rebuild_index(core::App& app) {
  if (app.g.NTX_FILE.empty() || app.rt.db.order() != nullptr) return;
  internal::attach_index(app, internal::Attach::ToRebuild);
  runtime::Status s = runtime::ntx_reindex(app.rt.db);
  if (!s.is_ok()) internal::report(app, s);
}

void done(core::App& app, browse::BrowseCall& call) {
  call.RET_VAL = 0;
  app.rt.kb.push(runtime::key::CtrlPgUp);
}

}  // namespace

void INDEX_DBF(core::App& app, browse::BrowseCall& call) {
  if (app.g.NTX_FILE.empty()) return;
  if (!ui::YNBOX(app, ui::kCentre, ui::kCentre, "Reindex DBF ?")) return;
  if (!get_exclusive(app, Work::Reindex)) return;
  // A read-only table opens shared whatever was asked: no exclusive use
  // for the rebuild, and nothing the user does meanwhile is lost.
  const runtime::Order* order = app.rt.db.order();
  if (app.rt.db.read_only()) {
    ui::MESSAGE(app, "Read-only table: no reindex");
  } else if (order != nullptr && order->read_only()) {
    ui::MESSAGE(app, "Read-only index: no reindex");
  } else if (order != nullptr) {
    runtime::Image SAVSCR = app.rt.screen.save();
    ui::WAITBOX(app, ui::kCentre, ui::kCentre, "", "Rebuildin' index...");
    runtime::Status s = runtime::ntx_reindex(app.rt.db);
    app.rt.screen.restore(SAVSCR);
    if (!s.is_ok()) internal::report(app, s);
  }
  done(app, call);
}

void PACK_REC(core::App& app, browse::BrowseCall& call) {
  if (!ui::YNBOX(app, ui::kCentre, ui::kCentre, "Pack DBF ?")) return;
  if (!get_exclusive(app, Work::Pack)) return;
  runtime::Image SAVSCR = app.rt.screen.save();
  ui::WAITBOX(app, ui::kCentre, ui::kCentre, "", "Packing...");
  runtime::Status s = app.rt.db.pack();
  if (s.is_ok()) rebuild_index(app);
  app.rt.screen.restore(SAVSCR);
  if (!s.is_ok()) internal::report(app, s);
  ui::MESSAGE(app, "Packed");
  done(app, call);
}

void ZAP_REC(core::App& app, browse::BrowseCall& call) {
  if (!ui::YNBOX(app, ui::kCentre, ui::kCentre, "ZAP DBF!!! Are you sure?")) return;
  // Zap empties the memo file too: known to fail before anything is done.
  if (app.rt.db.memo_read_only()) {
    ui::MESSAGE(app, "Read-only memo file: no zap");
    return;
  }
  if (!get_exclusive(app, Work::Zap)) return;
  runtime::Status s = app.rt.db.zap();
  if (!s.is_ok()) internal::report(app, s);
  rebuild_index(app);
  app.rt.db.close();
  ui::MESSAGE(app, "Zapped");
  done(app, call);
}

}  // namespace maint
