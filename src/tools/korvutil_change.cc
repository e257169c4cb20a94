// korvutil's commands that change files: pack, index and reindex, each
// replacing its files only once the new ones are complete.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/ntx/ntx.h"
#include "tools/korvutil.h"
#include "tools/korvutil_progress.h"

namespace korvutil {

namespace {

using runtime::Status;
using runtime::WorkArea;

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The unique flag of an index's header, read before the index is opened
// (an exclusive table holds its indexes deny-all).
bool is_unique(Context& c, const std::string& ntx) {
  auto info = runtime::ntx_read_info(c.env, ntx);
  return info && info->unique;
}

// "<ntx>: N records indexed on KEY", with " (unique)" for a unique index.
void say_indexed(Context& c, WorkArea& db, const std::string& ntx, const std::string& key,
                 bool unique) {
  c.out << shown(ntx) << ": " << db.lastrec() << " records indexed on " << text(key)
        << (unique ? " (unique)" : "") << "\n";
}

// After a pack that removed records, the indexes beside the table that it
// did not rebuild name the old record numbers: each whose key evaluates on
// the table is named on standard error with the command that mends it.
void name_stale_indexes(Context& c, WorkArea& db, const std::string& table,
                        const std::vector<std::string>& rebuilt) {
  const std::filesystem::path tp(table);
  const std::filesystem::path dir = tp.parent_path();
  std::error_code ec;
  std::vector<std::string> stale;
  for (const auto& e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
    std::error_code fe;
    if (!e.is_regular_file(fe) || fe) continue;
    const std::string file = e.path().filename().string();
    if (file.size() < 4 || !runtime::ascii::iequal(file.substr(file.size() - 4), ".ntx")) continue;
    const std::string path = (dir / file).string();
    if (std::any_of(rebuilt.begin(), rebuilt.end(),
                    [&](const std::string& r) { return same_file(r, path); }))
      continue;
    auto info = runtime::ntx_read_info(c.env, path);
    if (!info) continue;  // not an index that can be read: nothing to say of it
    const std::string key = runtime::ascii::trim_right(info->key_expr, " \t");
    const std::string type = runtime::TYPE(key, eval_context(db));
    if (type == "C" || type == "N" || type == "D" || type == "L") stale.push_back(path);
  }
  std::sort(stale.begin(), stale.end());
  for (const std::string& p : stale)
    c.err << "korvutil: " << shown(p) << " needs a reindex (korvutil reindex " << shown(table)
          << " " << shown(p) << ")\n";
}

int run_pack(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  WorkArea db(c.env);
  if (!open_table(c, db, pos[0], true)) return 2;
  const std::string table = host_file(c, pos[0], ".dbf");
  // The indexes given are rebuilt from their headers' keys in the replace
  // that writes the new table.
  std::vector<std::unique_ptr<runtime::Order>> indexes;
  std::vector<std::string> names;
  std::vector<bool> unique;
  for (size_t i = 1; i < pos.size(); ++i) {
    const std::string ntx = host_file(c, pos[i], ".ntx");
    if (index_over_table(c, db, ntx)) return 2;
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return same_file(n, ntx); }))
      continue;
    unique.push_back(is_unique(c, ntx));
    auto o = runtime::ntx_open(db, ntx, eval_context(db), true);
    if (!o) return fail(c, o.status().message());
    if ((*o)->read_only()) return fail(c, ntx + ": index file is read-only");
    indexes.push_back(std::move(*o));
    names.push_back(ntx);
  }
  std::vector<runtime::Order*> also;
  for (auto& o : indexes) also.push_back(o.get());
  const uint32_t before = db.lastrec();
  ProgressLine line(c, "pack", before);
  if (Status s = db.pack(also); !s) return fail(c, s.message());
  line.stop();
  const uint32_t after = db.lastrec();
  c.out << shown(db.dosname()) << ": " << after << " records kept, " << (before - after)
        << " deleted removed\n";
  for (size_t i = 0; i < indexes.size(); ++i)
    say_indexed(c, db, names[i], indexes[i]->key_expr(), unique[i]);
  if (before != after) name_stale_indexes(c, db, table, names);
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
  const bool unique = is_unique(c, host_file(c, pos[1], ".ntx"));
  // Rebuilt from the key and unique flag of its header, whatever its
  // entries hold: this is the command that mends an index gone stale.
  if (!open_indexed(c, db, pos[0], pos[1], true, ntx, true)) return 2;
  ProgressLine line(c, "reindex", db.lastrec());
  if (Status s = runtime::ntx_reindex(db); !s) return fail(c, s.message());
  line.stop();
  say_indexed(c, db, ntx, db.indexkey(), unique);
  return 0;
}

Register pack_cmd{{"pack", "pack TABLE [NTX...]",
                   "remove the deleted records, rebuild the indexes given (needs exclusive use)", 1,
                   100, run_pack}};
Register index_cmd{{"index", "index TABLE NTX \"KEY\" [--unique]",
                    "build an index (replaces the file once the new one is complete)", 3, 3,
                    run_index, "--unique"}};
Register reindex_cmd{{"reindex", "reindex TABLE NTX",
                      "rebuild an index from its key and unique flag (needs exclusive use)", 2, 2,
                      run_reindex}};

}  // namespace

}  // namespace korvutil
