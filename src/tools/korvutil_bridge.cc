// korvutil's bridge to other tools: create (a new empty table from a
// structure written as text), load (the rows of a CSV file appended) and
// sqlite (the table written into an SQLite database).
#include <ostream>

#include "runtime/dbf/dbf_create.h"
#include "tools/korvutil.h"

namespace korvutil {

namespace {

// The memo file beside a new table: its extension in the case of the
// table's own.
std::string memo_name_for(const std::string& table) {
  const size_t slash = table.rfind('/');
  const size_t dot = table.rfind('.');
  std::string base = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                         ? table.substr(0, dot)
                         : table;
  const std::string ext = dot != std::string::npos ? table.substr(dot) : "";
  const bool upper =
      ext.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos && !ext.empty();
  return base + (upper ? ".DBT" : ".dbt");
}

int run_create(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  auto fields = runtime::parse_structure(pos[1]);
  if (!fields) return fail(c, fields.status().message());
  const std::string table = host_file(c, pos[0], ".dbf");
  if (runtime::Status s = runtime::create_table(c.env, table, memo_name_for(table), *fields); !s)
    return fail(c, s.message());
  int rec = 1;
  for (const runtime::FieldSpec& f : *fields) rec += f.len;
  c.out << shown(table) << ": created, " << fields->size()
        << (fields->size() == 1 ? " field" : " fields") << ", records of " << rec << " bytes\n";
  return 0;
}

Register create_cmd{{"create", "create TABLE \"NAME C(30); QTY N(8,2); BORN D; OK L; NOTES M\"",
                     "a new empty table (and its .dbt for memo fields)", 2, 2, run_create}};

}  // namespace

}  // namespace korvutil
