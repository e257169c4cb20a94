// korvutil's bridge to other tools: create (a new empty table from a
// structure written as text), load (the rows of a CSV file appended) and
// sqlite (the table written into an SQLite database).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "runtime/base/progress.h"
#include "runtime/dbf/dbf_create.h"
#include "runtime/posix/sqlite_db.h"
#include "tools/korvutil.h"
#include "tools/korvutil_progress.h"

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

Register create_cmd{{"create", "create TABLE \"FIELDS\"",
                     "a new empty table (and its .dbt for memo fields); FIELDS as "
                     "\"NAME C(30); QTY N(8,2); BORN D; OK L; NOTES M\"",
                     2, 2, run_create}};

}  // namespace

}  // namespace korvutil

// --- sqlite --------------------------------------------------------------

namespace korvutil {

namespace {

using runtime::FieldInfo;
using runtime::Status;

// More significant digits than a double keeps (a REAL would change them),
// or an integer past 64 bits: such a column is declared without a type,
// so that SQLite keeps the stored text of those values as it is.
bool wide_number(const FieldInfo& f) { return f.dec == 0 ? f.len > 18 : f.len - 1 > 15; }

std::string column_type(const FieldInfo& f) {
  switch (f.type) {
    case 'N':
      if (wide_number(f)) return "";
      return f.dec == 0 ? " INTEGER" : " REAL";
    case 'L':
      return " INTEGER";
    default:
      return " TEXT";
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

int significant_digits(std::string_view s) {
  int n = 0;
  bool lead = true;
  for (char ch : s) {
    if (ch < '0' || ch > '9') continue;
    if (lead && ch == '0') continue;
    lead = false;
    ++n;
  }
  return n;
}

// One record's fields bound to the insert, from the stored bytes.
class RowBinder {
 public:
  RowBinder(runtime::WorkArea& db, runtime::posix::SqliteDb& out, int first)
      : db_(db), out_(out), first_(first) {}

  void bind() {
    const std::string_view rec = db_.record_view();
    const auto& fields = db_.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      const int col = first_ + static_cast<int>(i);
      const size_t at = static_cast<size_t>(1 + f.offset), len = static_cast<size_t>(f.len);
      const std::string_view raw =
          rec.size() >= at + len ? rec.substr(at, len) : std::string_view();
      switch (f.type) {
        case 'C':
          text_ = text(db_.codepage(), trimmed_right(raw));
          out_.bind_text(col, text_);
          break;
        case 'N':
          number(col, f, raw);
          break;
        case 'D':
          date(col, static_cast<int>(i + 1), raw);
          break;
        case 'L': {
          const char ch = raw.empty() ? ' ' : raw[0];
          if (ch == 'T' || ch == 't' || ch == 'Y' || ch == 'y')
            out_.bind_int(col, 1);
          else if (ch == 'F' || ch == 'f' || ch == 'N' || ch == 'n')
            out_.bind_int(col, 0);
          else
            out_.bind_null(col);
          break;
        }
        default:  // memos
          text_ = field_export_text(db_, static_cast<int>(i + 1));
          out_.bind_text(col, text_);
          break;
      }
    }
  }

 private:
  static std::string_view trimmed_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
  }

  // Blanks and the asterisks of a value that did not fit: no value. An
  // integer that 64 bits hold is an INTEGER, any other number a REAL,
  // unless a REAL would change its digits: then its stored text.
  void number(int col, const FieldInfo& f, std::string_view raw) {
    std::string_view t = trimmed(raw);
    if (t.find_first_of("0123456789") == std::string_view::npos) {
      if (t == "inf" || t == "-inf" || t == "nan") {
        if (t != "nan")
          out_.bind_real(col, t[0] == '-' ? -HUGE_VAL : HUGE_VAL);
        else
          out_.bind_null(col);
        return;
      }
      out_.bind_null(col);
      return;
    }
    std::string_view n = t;
    if (!n.empty() && n.front() == '+') n.remove_prefix(1);
    if (n.find_first_not_of("-0123456789") == std::string_view::npos) {
      int64_t v = 0;
      auto r = std::from_chars(n.data(), n.data() + n.size(), v);
      if (r.ec == std::errc() && r.ptr == n.data() + n.size()) {
        if (f.dec == 0) {
          out_.bind_int(col, v);
        } else {
          out_.bind_real(col, static_cast<double>(v));
        }
        return;
      }
    }
    if (significant_digits(n) > 15) {
      out_.bind_text(col, std::string(t));
      return;
    }
    double d = 0;
    auto r = std::from_chars(n.data(), n.data() + n.size(), d);
    if (r.ec == std::errc() && r.ptr == n.data() + n.size()) {
      out_.bind_real(col, d);
      return;
    }
    // Another form (NULs inside, a sign after blanks ...): the value the
    // table itself reads.
    auto v = db_.get(static_cast<int>(&f - db_.fields().data()) + 1);
    if (v && std::isfinite(v->num()))
      out_.bind_real(col, v->num());
    else
      out_.bind_null(col);
  }

  // ISO text; blank (and zeros, as other writers leave it) no value; an
  // impossible date its stored text.
  void date(int col, int field, std::string_view raw) {
    std::string_view t = trimmed(raw);
    if (t.empty() || t == "00000000") {
      out_.bind_null(col);
      return;
    }
    text_ = field_export_text(db_, field);
    out_.bind_text(col, text_);
  }

  runtime::WorkArea& db_;
  runtime::posix::SqliteDb& out_;
  const int first_;
  std::string text_;
};

std::string base_name(const std::string& path) {
  std::string b = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = b.rfind('.');
  if (dot != std::string::npos && dot > 0) b.resize(dot);
  return b;
}

int run_sqlite(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  const std::string table = c.value("--table", base_name(c.env.resolve(db.dosname())));
  if (table.empty()) return fail(c, "--table: an empty name");
  const bool with_deleted = c.has("--deleted");
  const std::string& file = pos[1];
  for (const std::string& own : {c.env.resolve(db.dosname()), db.memo_host_path()}) {
    std::error_code ec;
    if (!own.empty() && std::filesystem::equivalent(file, own, ec) && !ec)
      return fail(c, file + ": is the table's own file, not a database");
  }
  auto out = runtime::posix::SqliteDb::begin(file);
  if (!out) return fail(c, out.status().message());
  runtime::posix::SqliteDb& sq = **out;
  auto had = sq.has_table(table);
  if (!had) return fail(c, had.status().message());
  // A table of that name goes, in the same transaction: run again, the
  // export replaces the last one.
  if (*had) {
    if (Status s = sq.exec("DROP TABLE " + runtime::posix::SqliteDb::quoted(table)); !s)
      return fail(c, s.message());
  }
  std::string create = "CREATE TABLE " + runtime::posix::SqliteDb::quoted(table) + " (";
  std::string insert = "INSERT INTO " + runtime::posix::SqliteDb::quoted(table) + " VALUES (";
  int cols = 0;
  if (with_deleted) {
    create += "\"_deleted\" INTEGER";
    insert += "?";
    ++cols;
  }
  for (const FieldInfo& f : db.fields()) {
    create += std::string(cols ? ", " : "") +
              runtime::posix::SqliteDb::quoted(text(db.codepage(), f.name)) + column_type(f);
    insert += cols ? ", ?" : "?";
    ++cols;
  }
  create += ")";
  insert += ")";
  if (Status s = sq.exec(create); !s) return fail(c, s.message());
  if (Status s = sq.prepare(insert); !s) return fail(c, s.message());

  ProgressLine line(c, "sqlite", db.lastrec());
  runtime::progress::expect(db.lastrec());
  runtime::progress::Ticker tick;
  db.set_read_ahead(true);
  RowBinder row(db, sq, with_deleted ? 2 : 1);
  uint64_t rows = 0, left_out = 0;
  Status s = db.go_top();
  while (s && !db.eof()) {
    tick();
    const bool deleted = db.deleted();
    if (deleted && !with_deleted) {
      ++left_out;
    } else {
      if (with_deleted) sq.bind_int(1, deleted ? 1 : 0);
      row.bind();
      if (s = sq.step(); !s) break;
      ++rows;
    }
    s = db.skip();
  }
  tick.flush();
  if (s) s = sq.commit();
  line.stop();
  if (!s) return fail(c, s.message());
  c.out << shown(file) << ": table " << shown(table) << ", " << rows
        << (rows == 1 ? " row" : " rows");
  if (left_out) c.out << " (" << left_out << " deleted left out)";
  if (*had) c.out << ", replacing the table of that name";
  c.out << "\n";
  if (db.memo_missing())
    c.err << "korvutil: " << shown(db.problems().back()) << "; memos written empty\n";
  return 0;
}

Register sqlite_cmd{{"sqlite", "sqlite TABLE OUT.db [--table NAME] [--deleted]",
                     "the records into an SQLite database, one typed column per field", 2, 2,
                     run_sqlite, "--table= --deleted"}};

}  // namespace

}  // namespace korvutil
