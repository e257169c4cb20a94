/*
 * Gathers the procedures of browse, core, edit and maint into one constant table, through which
 * code such as the dialog boxes calls them as `app.up` without including their headers.
 */
#include "tools/program.h"

#include "browse/browse.h"
#include "core/core.h"
#include "edit/edit.h"
#include "maint/maint.h"

namespace program {

const core::EntryPoints& entry_points() {
  // Built on the first call and kept until exit, so callers may hold the reference.
  static const core::EntryPoints up{
      .STAT_WAIT = browse::STAT_WAIT,
      .SBAR_PUT = browse::SBAR_PUT,
      .GETPIC = edit::GETPIC,
      .ANYLEN = edit::ANYLEN,
      .SHUT_SCR = core::SHUT_SCR,
      .SAYPIC = edit::SAYPIC,
      .ED_REC = edit::ED_REC,
      .FORMREC = edit::FORMREC,
      .GOTO_REC = edit::GOTO_REC,
      .SEEK_REC = edit::SEEK_REC,
      .SEARCH_REC = edit::SEARCH_REC,
      .DEL_REC = edit::DEL_REC,
      .DISP_STRU = maint::DISP_STRU,
      .INF = maint::INF,
      .PRINTSTR = maint::PRINTSTR,
      .CHOOSE_DBF = maint::CHOOSE_DBF,
      .CHOOSE_NDX = maint::CHOOSE_NDX,
      .INDEX_DBF = maint::INDEX_DBF,
      .PACK_REC = maint::PACK_REC,
      .ZAP_REC = maint::ZAP_REC,
  };
  return up;
}

}  // namespace program
