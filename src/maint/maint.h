// Table and index maintenance: index selection and conversion, reindex,
// pack and zap, file information and structure listing and printing, table
// selection. The commands that end the browse set RET_VAL in the caller's
// frame and stuff Ctrl-PgUp (31) into the keyboard.
#pragma once

#include <string>

#include "browse/browse.h"
#include "core/state/app.h"

namespace maint {

std::string NTX_KEY(core::App& app, const std::string& FILENAME, const std::string& F_EXT);
void CHOOSE_NDX(core::App& app, browse::BrowseCall& call);

void INDEX_DBF(core::App& app, browse::BrowseCall& call);
void PACK_REC(core::App& app, browse::BrowseCall& call);
void ZAP_REC(core::App& app, browse::BrowseCall& call);

void INF(core::App& app);
void DISP_STRU(core::App& app);
void PRINTSTR(core::App& app);

void CHOOSE_DBF(core::App& app, browse::BrowseCall& call);

}  // namespace maint
