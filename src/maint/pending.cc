// Placeholders for procedures of this folder that are not written yet, so
// that the program links while they are built. Each is removed from here in
// the commit that lands the real one.
#include "maint/maint.h"

namespace maint {

std::string NTX_KEY(core::App&, const std::string&, const std::string&) { return ""; }
void CHOOSE_NDX(core::App&, browse::BrowseCall&) {}
void INDEX_DBF(core::App&, browse::BrowseCall&) {}
void PACK_REC(core::App&, browse::BrowseCall&) {}
void ZAP_REC(core::App&, browse::BrowseCall&) {}
void INF(core::App&) {}
void DISP_STRU(core::App&) {}
void PRINTSTR(core::App&) {}
void CHOOSE_DBF(core::App&, browse::BrowseCall&) {}

}  // namespace maint
