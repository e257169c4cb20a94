// Placeholders for procedures of this folder that are not written yet, so
// that the program links while they are built. Each is removed from here in
// the commit that lands the real one.
#include "edit/edit.h"

namespace edit {

void ED_REC(core::App&, browse::BrowseCall&) {}
void FORMREC(core::App&, browse::BrowseCall&) {}
int SCATTER(core::App&, std::vector<runtime::Value>&) { return 0; }
int GATHER(core::App&, const std::vector<runtime::Value>&) { return 0; }
std::optional<std::string> MEMOBOX(core::App&, int, int, const runtime::Value&,
                                   const std::string&, int, int, bool) {
  return std::nullopt;
}
void GOTO_REC(core::App&) {}
void SEEK_REC(core::App&) {}
void SEARCH_REC(core::App&) {}
void DEL_REC(core::App&) {}
runtime::Value INDEXVAL(core::App&) { return runtime::Value::chr(""); }
std::string CONCAT_ALL(core::App&) { return ""; }

}  // namespace edit
