// Switching to another table of the current directory.
#include <string>
#include <vector>

#include "maint/maint.h"
#include "native/native.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace maint {

void CHOOSE_DBF(core::App& app, browse::BrowseCall& call) {
  auto& g = app.g;
  std::vector<std::string> FILAR = app.rt.env.list("*.DBF");
  // A single table is the open one: nothing to choose.
  if (FILAR.size() <= 1) return;
  int choice = ui::XMENU(app, ui::kCentre, ui::kCentre, FILAR, "Select DBF");
  if (choice == 0) return;
  const std::string& name = FILAR[static_cast<size_t>(choice - 1)];
  if (name == g.DB_NAME) return;
  g.DB_NAME = name;
  // The path comes from the current directory, not the old table's.
  std::string dir = app.rt.env.current_dir();
  g.DB_FILE = native::CURDRIVE(app.rt.env) + ":\\" + (dir.empty() ? "" : dir + "\\") + g.DB_NAME;
  call.RET_VAL = 0;
  g.NTX_FILE.clear();
  app.rt.kb.push(runtime::key::CtrlPgUp);
}

}  // namespace maint
