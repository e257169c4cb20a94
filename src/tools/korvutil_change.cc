// korvutil's commands that change files: pack, index and reindex, each
// replacing its files only once the new ones are complete.
#include <filesystem>
#include <ostream>

#include "runtime/base/codepage.h"
#include "runtime/ntx/ntx.h"
#include "tools/korvutil.h"
#include "tools/korvutil_progress.h"

namespace korvutil {

namespace {

using runtime::Status;
using runtime::WorkArea;

int run_pack(Context& c) {
  WorkArea db(c.env);
  if (!open_table(c, db, c.positional()[0], true)) return 2;
  uint32_t before = db.lastrec();
  ProgressLine line(c, "pack", before);
  runtime::Status s = db.pack();
  line.stop();
  if (!s) return fail(c, s.message());
  uint32_t after = db.lastrec();
  c.out << shown(db.dosname()) << ": " << after << " records kept, " << (before - after)
        << " deleted removed\n";
  return 0;
}

int run_index(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  const bool unique = c.has("--unique");
  const std::string key = runtime::utf8_to_cp866(pos[2]);
  const std::string ntx = host_file(c, pos[1], ".ntx");
  if (index_over_table(c, db, ntx)) return 2;
  ProgressLine line(c, "index", db.lastrec());
  if (Status s = runtime::ntx_index_on(db, key, ntx, unique, eval_context(db)); !s)
    return fail(c, s.message());
  line.stop();
  c.out << shown(ntx) << ": " << db.lastrec() << " records indexed on " << text(key)
        << (unique ? " (unique)" : "") << "\n";
  return 0;
}

int run_reindex(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  std::string ntx;
  if (!open_indexed(c, db, pos[0], pos[1], true, ntx)) return 2;
  ProgressLine line(c, "reindex", db.lastrec());
  if (Status s = runtime::ntx_reindex(db); !s) return fail(c, s.message());
  line.stop();
  c.out << shown(ntx) << ": " << db.lastrec() << " records indexed on " << text(db.indexkey())
        << "\n";
  return 0;
}

Register pack_cmd{
    {"pack", "pack TABLE", "remove the deleted records (needs exclusive use)", 1, 1, run_pack}};
Register index_cmd{{"index", "index TABLE NTX \"KEY\" [--unique]",
                    "build an index (replaces the file once the new one is complete)", 3, 3,
                    run_index, "--unique"}};
Register reindex_cmd{{"reindex", "reindex TABLE NTX",
                      "rebuild an index from all records (needs exclusive use)", 2, 2,
                      run_reindex}};

}  // namespace

}  // namespace korvutil
