// Index selection: the header reader NTX_KEY and the index menu
// CHOOSE_NDX, which also converts dBASE and FoxBase indexes into NTX files
// with the same key expression and uniqueness.
#include <cstddef>
#include <vector>

#include "core/core.h"
#include "maint/maint.h"
#include "maint/maint_internal.h"
#include "runtime/base/codepage.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace maint {

namespace internal {

// A failure of the engines themselves (a full disk, a damaged index) is a
// run-time error: the program ends in order with one line naming the file.
// The engines replace a file only when the new one is complete, so nothing
// is left half-written.
void report(core::App& app, const runtime::Status& s) {
  (void)app;
  std::string text = s.message().empty() ? std::string("Operation failed") : s.message();
  throw runtime::ProgramEnd{text, 1, false};
}

void attach_index(core::App& app, Attach how) {
  auto& db = app.rt.db;
  db.close_order();
  if (!app.g.NTX_FILE.empty()) {
    runtime::Status s =
        runtime::ntx_set_index(db, app.g.NTX_FILE, app.rt.eval_ctx(), how == Attach::ToRebuild);
    if (s.is_ok()) {
      (void)db.go_top();
    } else {
      const bool refused = how == Attach::Chosen && s.code() == runtime::Code::Invalid;
      if (!refused) report(app, s);
      core::ERRMESS(app, "Can't maintain this index");
      db.close_order();
      app.g.NTX_FILE.clear();
    }
  }
  // A read-only index turns editing off, as a read-only table does.
  core::note_read_only(app);
}

}  // namespace internal

namespace {

using internal::trim_right;

constexpr size_t kHeaderSize = 512;

struct HeaderLayout {
  const char* ext;
  size_t key_at, unique_at;
};
constexpr HeaderLayout kLayouts[] = {
    {"NTX", 22, 278},
    {"NDX", 24, 23},
    {"IDX", 16, 14},
};

std::string ext_of(const std::string& name) {
  std::string t = trim_right(name);
  return runtime::upper866(t.size() >= 3 ? t.substr(t.size() - 3) : t);
}

bool is_index_ext(const std::string& ext) {
  for (const auto& l : kLayouts)
    if (ext == l.ext) return true;
  return false;
}

std::string num3(int n) { return runtime::str_num(runtime::Value::num(n), 3, 0); }

}  // namespace

std::string NTX_KEY(core::App& app, const std::string& FILENAME, const std::string& F_EXT) {
  auto& env = app.rt.env;
  if (!env.exists(FILENAME)) return "";
  const HeaderLayout* layout = nullptr;
  for (const auto& l : kLayouts)
    if (F_EXT == l.ext) layout = &l;
  if (layout == nullptr) return "";
  auto file = env.open(FILENAME, runtime::Access::Read, runtime::Share::DenyNone);
  if (!file.is_ok()) {
    app.g.X_UNIQ = false;
    return "< FError # " + num3(file.status().dos_error()) + " >";
  }
  // Bytes past the end of a short file stay blanks; the count is not tested.
  std::string buf(kHeaderSize, ' ');
  auto got = (*file)->read(0, buf.data(), buf.size());
  (void)got;
  std::string key;
  size_t nul = buf.find('\0', layout->key_at);
  if (nul != std::string::npos) key = trim_right(buf.substr(layout->key_at, nul - layout->key_at));
  file.value().reset();
  app.g.X_UNIQ = static_cast<unsigned char>(buf[layout->unique_at]) == 1;
  return key;
}

void CHOOSE_NDX(core::App& app, browse::BrowseCall& call) {
  auto& db = app.rt.db;
  auto& g = app.g;
  std::vector<std::string> listed = app.rt.env.list("*.??X");
  if (listed.empty()) return;
  std::vector<std::string> FILAR;
  for (const auto& name : listed)
    if (is_index_ext(ext_of(name))) FILAR.push_back(name);
  // Names like DATA.BAX match the mask but are no index: with nothing to
  // offer the command changes nothing, as when nothing matches at all.
  if (FILAR.empty()) return;
  db.close_order();

  std::vector<std::string> FILPROM;
  for (const auto& name : FILAR) {
    std::string key = runtime::upper866(NTX_KEY(app, name, ext_of(name)));
    FILPROM.push_back(ui::PAD(runtime::upper866(name), 12) + " : " + ui::PAD(key, 40) + " : " +
                      (g.X_UNIQ ? "UNQ" : "   "));
  }
  int choice = ui::XMENU(app, ui::kCentre, ui::kCentre, FILPROM, "Choose Index");

  auto no_index = [&] {
    db.close_order();
    g.NTX_FILE.clear();
  };
  if (choice == 0) {
    no_index();
  } else if (FILPROM[static_cast<size_t>(choice - 1)][15] == '<') {
    no_index();
  } else {
    const std::string& name = FILAR[static_cast<size_t>(choice - 1)];
    const std::string& line = FILPROM[static_cast<size_t>(choice - 1)];
    std::string ext = ext_of(name);
    std::string t = trim_right(name);
    std::string base = runtime::upper866(t.substr(0, t.size() >= 4 ? t.size() - 4 : 0));
    std::string key = NTX_KEY(app, name, ext);
    g.NTX_FILE = base + ".NTX";
    std::string type = runtime::TYPE(key, app.rt.eval_ctx());
    if (type != "C" && type != "N" && type != "D" && type != "L") {
      core::ERRMESS(app, "Can't maintain this index");
      no_index();
    } else {
      bool unique = line.substr(line.size() - 3) == "UNQ";
      g.X_UNIQ = unique;
      app.rt.set.unique = unique;
      if (ext == "NTX") {
        internal::attach_index(app, internal::Attach::Chosen);
      } else {
        std::string question = ext == "NDX" ? "DBASE Index. Convert?" : "Foxbase Index. Convert?";
        if (ui::YNBOX(app, ui::kCentre, ui::kCentre, question)) {
          // The engine writes the new file beside the old one and renames it
          // over an existing file of that name only when it is complete, and
          // not while another station has that file open: it would go on
          // using the old one.
          runtime::Status s;
          for (;;) {
            runtime::Image SAVSCR = app.rt.screen.save();
            ui::WAITBOX(app, ui::kCentre, ui::kCentre, "", "Convertin' index...");
            s = runtime::ntx_index_on(db, key, g.NTX_FILE, app.rt.set.unique, app.rt.eval_ctx());
            app.rt.screen.restore(SAVSCR);
            if (s.code() != runtime::Code::Busy ||
                !ui::YNBOX(app, ui::kCentre, ui::kCentre, "File in use. Retry?"))
              break;
          }
          if (s.code() == runtime::Code::Busy) {
            no_index();
          } else {
            if (!s.is_ok()) internal::report(app, s);
            (void)db.go_top();
          }
        } else {
          no_index();
        }
      }
    }
  }
  core::note_read_only(app);
  call.RET_VAL = 2;
  app.rt.kb.push(runtime::key::CtrlPgUp);
}

}  // namespace maint
