// Placeholders for procedures of this folder that are not written yet, so
// that the program links while they are built. Each is removed from here in
// the commit that lands the real one.
#include "edit/edit.h"

namespace edit {

void ED_REC(core::App&, browse::BrowseCall&) {}
void FORMREC(core::App&, browse::BrowseCall&) {}
int SCATTER(core::App&, std::vector<runtime::Value>&) { return 0; }
int GATHER(core::App&, const std::vector<runtime::Value>&) { return 0; }

}  // namespace edit
