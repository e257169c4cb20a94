// korvutil check: the table's header, count, end marker and memo
// references, and every index given with it (the index checker).
#include <ostream>
#include <vector>

#include "runtime/base/ascii.h"
#include "runtime/ntx/ntx.h"
#include "tools/korvutil.h"
#include "tools/korvutil_progress.h"

namespace korvutil {

namespace {

using runtime::WorkArea;

int run_check(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  std::vector<std::string> notes;
  ProgressLine line(c, "check", db.lastrec());
  std::vector<std::string> problems = db.check(&notes);
  bool error = false;
  for (size_t i = 1; i < pos.size(); ++i) {
    Checked how = Checked::NotMine;
    for (const CheckExtension& ext : check_extensions()) {
      how = ext(c, db, pos[i], problems);
      if (how != Checked::NotMine) break;
    }
    if (how == Checked::NotMine) {
      fail(c, pos[i] + ": no checker for this kind of file");
      error = true;
    }
    error |= how == Checked::Error;
  }
  line.stop();
  for (const std::string& p : problems) c.out << shown(p) << "\n";
  for (const std::string& n : notes) c.out << "note: " << shown(n) << "\n";
  if (error) return 2;
  if (!problems.empty()) return 1;
  c.out << shown(db.dosname()) << ": no problems found (" << db.lastrec() << " records)\n";
  return 0;
}

// An index given to check: its damage is what check reports (status 1); a
// file that cannot be read at all is an error (status 2).
Checked check_ntx(Context& c, runtime::WorkArea& db, const std::string& arg,
                  std::vector<std::string>& problems) {
  const std::string name = host_file(c, arg, ".ntx");
  if (name.size() < 4) return Checked::NotMine;
  if (!runtime::ascii::iequal(name.substr(name.size() - 4), ".NTX")) return Checked::NotMine;
  auto r = runtime::ntx_check(db, name, eval_context(db));
  if (!r) {
    switch (r.status().code()) {
      case runtime::Code::Corrupt:
      case runtime::Code::Invalid:
      case runtime::Code::NotSupported:
        problems.push_back(r.status().message());
        return Checked::Done;
      default:
        fail(c, r.status().message());
        return Checked::Error;
    }
  }
  for (const std::string& p : *r) problems.push_back(name + ": " + p);
  return Checked::Done;
}

Register check_cmd{{"check", "check TABLE [NTX...]",
                    "header, count, end marker and memo references; exit 1 on problems", 1, 100,
                    run_check}};
RegisterCheck ntx_check_ext{check_ntx};

}  // namespace

}  // namespace korvutil
