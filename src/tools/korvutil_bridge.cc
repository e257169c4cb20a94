// korvutil's bridge to other tools: create (a new empty table from a
// structure written as text), load (the rows of a CSV file appended) and
// sqlite (the table written into an SQLite database).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <string_view>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/base/field_text.h"
#include "runtime/base/progress.h"
#include "runtime/dbf/dbf_create.h"
#include "runtime/ntx/ntx.h"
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
          text_ = db_.codepage().to_utf8(trimmed_right(raw));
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

  // Blanks and the asterisks of a value that did not fit: no value. A
  // plain integer that 64 bits hold is an INTEGER, any other number a REAL,
  // unless a REAL would change its digits (more than 15 of them, an
  // exponent form): then its export text. Bytes that are no number keep
  // their text too.
  void number(int col, const FieldInfo& f, std::string_view raw) {
    const runtime::DecimalText x = runtime::parse_decimal(raw);
    switch (x.kind) {
      case runtime::DecimalText::Kind::Blank:
      case runtime::DecimalText::Kind::Overflow:
        out_.bind_null(col);
        return;
      case runtime::DecimalText::Kind::NotANumber:
        text_ = db_.codepage().to_utf8(runtime::number_export(raw, f.len, f.dec));
        out_.bind_text(col, text_);
        return;
      case runtime::DecimalText::Kind::Number:
        break;
    }
    const std::string digits = x.whole + x.frac;
    size_t lead = digits.find_first_not_of('0');
    const size_t significant = lead == std::string::npos ? 0 : digits.size() - lead;
    if (!x.exponent && x.frac.find_first_not_of('0') == std::string::npos && f.dec == 0) {
      int64_t v = 0;
      const std::string whole = x.whole.empty() ? "0" : x.whole;
      auto r = std::from_chars(whole.data(), whole.data() + whole.size(), v);
      if (r.ec == std::errc() && r.ptr == whole.data() + whole.size()) {
        out_.bind_int(col, x.neg ? -v : v);
        return;
      }
    }
    if (x.exponent || significant > 15) {
      text_ = runtime::number_export(raw, f.len, f.dec);
      out_.bind_text(col, text_);
      return;
    }
    const std::string t = (x.neg ? "-" : "") + (x.whole.empty() ? "0" : x.whole) +
                          (x.frac.empty() ? "" : "." + x.frac);
    double d = 0;
    std::from_chars(t.data(), t.data() + t.size(), d);
    out_.bind_real(col, d);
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

// --- load ----------------------------------------------------------------

namespace korvutil {

namespace {

// A CSV file record by record (RFC 4180: commas, double quotes around a
// value that holds them, a quote doubled inside; CR LF or LF line ends, line
// ends inside quotes kept), with the line each record starts on.
class CsvReader {
 public:
  explicit CsvReader(std::istream& in) : in_(in) {}

  // False at the end; an error (a quote left open) in *error.
  bool next(std::vector<std::string>& values, std::string& error) {
    values.clear();
    error.clear();
    for (;;) {
      if (!fill()) return false;
      line_ = at_line_;
      // Blank lines between records are no records.
      if (buf_[pos_] == '\n' || buf_[pos_] == '\r') {
        if (buf_[pos_] == '\n') ++at_line_;
        ++pos_;
        continue;
      }
      break;
    }
    std::string v;
    bool quoted = false, was_quoted = false;
    for (;;) {
      if (!fill()) {
        if (quoted) {
          error = "line " + std::to_string(line_) + ": a quoted value has no end";
          return false;
        }
        values.push_back(std::move(v));
        return true;
      }
      const char ch = buf_[pos_++];
      if (quoted) {
        if (ch == '"') {
          if (fill() && buf_[pos_] == '"') {
            v += '"';
            ++pos_;
          } else {
            quoted = false;
          }
        } else {
          if (ch == '\n') ++at_line_;
          v += ch;
        }
        continue;
      }
      if (ch == '"' && !was_quoted && v.empty()) {
        quoted = was_quoted = true;
      } else if (ch == ',') {
        values.push_back(std::move(v));
        v.clear();
        was_quoted = false;
      } else if (ch == '\n' || ch == '\r') {
        if (ch == '\r' && fill() && buf_[pos_] == '\n') ++pos_;
        ++at_line_;
        values.push_back(std::move(v));
        return true;
      } else {
        v += ch;
      }
    }
  }
  long line() const { return line_; }  // of the record last read
  uint64_t consumed() const { return consumed_ + pos_; }

 private:
  bool fill() {
    if (pos_ < buf_.size()) return true;
    consumed_ += buf_.size();
    buf_.resize(1 << 16);
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.resize(static_cast<size_t>(in_.gcount()));
    pos_ = 0;
    if (first_) {
      first_ = false;
      if (buf_.size() >= 3 && buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a BOM
    }
    return pos_ < buf_.size();
  }

  std::istream& in_;
  std::string buf_;
  size_t pos_ = 0;
  uint64_t consumed_ = 0;
  bool first_ = true;
  long line_ = 0, at_line_ = 1;
};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A CSV value as the bytes of its field (memos: the memo's text); "" and a
// reason when it does not fit.
struct Converted {
  std::string bytes;
  std::string why;  // not empty: refused
};

// UTF-8 into the table's code page; the first character it cannot hold is
// the reason.
bool to_page(const runtime::CodePage& page, std::string_view utf8, std::string& out,
             std::string& why) {
  out.clear();
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t u = 0;
    const int n = runtime::utf8::decode(utf8, i, u);
    if (n <= 0) {
      why = "not UTF-8 text";
      return false;
    }
    if (!page.put(out, u)) {
      why = "'" + std::string(utf8.substr(i, static_cast<size_t>(n))) +
            "' has no character in code page " + page.name();
      return false;
    }
    i += static_cast<size_t>(n);
  }
  return true;
}

// The stored bytes of a number as the value module stores what is typed:
// its digits, at the declared decimals when they fit them, else with as
// many as its own digits need (a 19-digit value keeps them all); refused
// when it is no number, or when no text of it fits the field.
Converted number_bytes(std::string_view t, const FieldInfo& f) {
  Converted c;
  if (trim_blanks(t).empty()) {
    c.bytes.assign(static_cast<size_t>(f.len), ' ');
    return c;
  }
  const std::string shown(t);
  auto v = runtime::number_typed(t, f.len, f.dec);
  if (!v) {
    c.why = "'" + shown + "' is not a number";
    return c;
  }
  std::string b = runtime::number_to_field(*v, f.len, f.dec);
  if (b.size() != static_cast<size_t>(f.len) || b.find('*') != std::string::npos) {
    c.why = "'" + shown + "' does not fit " + f.name + " N(" + std::to_string(f.len) + "," +
            std::to_string(f.dec) + ")";
    return c;
  }
  c.bytes = std::move(b);
  return c;
}

Converted date_bytes(std::string_view t, const FieldInfo& f) {
  Converted c;
  const std::string shown = std::string(t);
  t = trim_blanks(t);
  if (t.empty()) {
    c.bytes.assign(8, ' ');
    return c;
  }
  std::string digits;
  for (char ch : t)
    if (ch >= '0' && ch <= '9') digits += ch;
  std::string ymd;
  // YYYY-MM-DD (as dump and sqlite write), YYYYMMDD, DD.MM.YYYY.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits.size() == 8)
    ymd = digits;
  else if (t.size() == 8 && digits.size() == 8)
    ymd = digits;
  else if (t.size() == 10 && t[2] == '.' && t[5] == '.' && digits.size() == 8)
    ymd = digits.substr(4) + digits.substr(2, 2) + digits.substr(0, 2);
  if (ymd.empty() || runtime::Date::from_dtos(ymd).empty()) {
    c.why = "'" + shown + "' is not a date (YYYY-MM-DD) for " + f.name;
    return c;
  }
  c.bytes = ymd;
  return c;
}

Converted logical_bytes(std::string_view t, const FieldInfo& f) {
  Converted c;
  std::string u = runtime::ascii::upper(std::string(trim_blanks(t)));
  if (u == "T" || u == "Y" || u == "TRUE" || u == ".T." || u == "1") {
    c.bytes = "T";
  } else if (u == "F" || u == "N" || u == "FALSE" || u == ".F." || u == "0") {
    c.bytes = "F";
  } else if (u.empty() || u == "?") {
    c.bytes = u.empty() ? " " : "?";
  } else {
    c.why = "'" + std::string(t) + "' is not a logical (T or F) for " + f.name;
  }
  return c;
}

// What one CSV column is: a field (its number), the deleted mark as dump
// --csv writes it, or the record number it writes (left out).
struct Column {
  int field = 0;
  bool deleted = false;
};

class Loader {
 public:
  Loader(Context& c, runtime::WorkArea& db, std::string csv)
      : c_(c), db_(db), csv_(std::move(csv)) {}

  // Reads the header; false (having said why) when it names what is no field.
  bool header(CsvReader& r) {
    std::vector<std::string> names;
    std::string error;
    if (!r.next(names, error)) {
      fail(c_, csv_ + ": " + (error.empty() ? "no header line naming the fields" : error));
      return false;
    }
    cols_.clear();
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name = std::string(trim_blanks(names[i]));
      Column col;
      col.field = db_.field_pos(db_.codepage().from_utf8(name));
      if (col.field == 0 && runtime::ascii::iequal(name, "DELETED")) {
        col.deleted = true;
      } else if (col.field == 0 && !runtime::ascii::iequal(name, "RECNO")) {
        fail(c_, where(r.line(), i) + ": no field named '" + name + "' in the table");
        return false;
      }
      for (const Column& other : cols_)
        if ((col.field && other.field == col.field) || (col.deleted && other.deleted)) {
          fail(c_, where(r.line(), i) + ": '" + name + "' named twice");
          return false;
        }
      cols_.push_back(col);
    }
    return true;
  }

  // The next row as field bytes; false at the end or on an error (said, *bad).
  bool row(CsvReader& r, bool& bad) {
    bad = false;
    std::string error;
    if (!r.next(values_, error)) {
      if (!error.empty()) {
        fail(c_, csv_ + ": " + error);
        bad = true;
      }
      return false;
    }
    if (values_.size() != cols_.size()) {
      fail(c_, csv_ + ": line " + std::to_string(r.line()) + ": " + std::to_string(values_.size()) +
                   " values, the header names " + std::to_string(cols_.size()));
      bad = true;
      return false;
    }
    bytes_.assign(static_cast<size_t>(db_.fcount()), std::string());
    given_.assign(static_cast<size_t>(db_.fcount()), false);
    deleted_ = false;
    for (size_t i = 0; i < cols_.size(); ++i) {
      const Column& col = cols_[i];
      const std::string& v = values_[i];
      if (col.deleted) {
        const std::string_view t = trim_blanks(v);
        deleted_ = t == "*" || runtime::ascii::iequal(std::string(t), "T") || t == "1";
        continue;
      }
      if (col.field == 0) continue;
      const FieldInfo& f = db_.fields()[static_cast<size_t>(col.field - 1)];
      Converted cv;
      switch (f.type) {
        case 'N':
          cv = number_bytes(v, f);
          break;
        case 'D':
          cv = date_bytes(v, f);
          break;
        case 'L':
          cv = logical_bytes(v, f);
          break;
        case 'M': {
          // A memo's line ends are CR LF in the file.
          std::string text;
          for (size_t k = 0; k < v.size(); ++k) {
            if (v[k] == '\n' && (k == 0 || v[k - 1] != '\r')) text += '\r';
            text += v[k];
          }
          if (!to_page(db_.codepage(), text, cv.bytes, cv.why)) break;
          break;
        }
        default: {
          std::string b;
          if (!to_page(db_.codepage(), v, b, cv.why)) break;
          while (b.size() > static_cast<size_t>(f.len) && b.back() == ' ') b.pop_back();
          if (b.size() > static_cast<size_t>(f.len)) {
            cv.why = "'" + v + "' is longer than " + f.name + "'s " + std::to_string(f.len) +
                     " characters";
            break;
          }
          b.resize(static_cast<size_t>(f.len), ' ');
          cv.bytes = std::move(b);
          break;
        }
      }
      if (!cv.why.empty()) {
        fail(c_, where(r.line(), i) + " (" + text(db_.codepage(), f.name) + "): " + cv.why);
        bad = true;
        return false;
      }
      bytes_[static_cast<size_t>(col.field - 1)] = std::move(cv.bytes);
      given_[static_cast<size_t>(col.field - 1)] = true;
    }
    return true;
  }

  // The row read last as a record as stored, added to `out`: its memos
  // written to new blocks first.
  runtime::Status stored(std::string& out) {
    out += deleted_ ? '*' : ' ';
    for (size_t i = 0; i < bytes_.size(); ++i) {
      const FieldInfo& f = db_.fields()[i];
      const size_t len = static_cast<size_t>(f.len);
      if (!given_[i]) {
        out.append(len, ' ');
      } else if (f.type == 'M') {
        auto ptr = db_.store_memo(bytes_[i], f.len);
        if (!ptr) return ptr.status();
        out += *ptr;
      } else {
        out += bytes_[i];
      }
    }
    return {};
  }

 private:
  std::string where(long line, size_t col) const {
    return csv_ + ": line " + std::to_string(line) + ", column " + std::to_string(col + 1);
  }

  Context& c_;
  runtime::WorkArea& db_;
  std::string csv_;
  std::vector<Column> cols_;
  std::vector<std::string> values_, bytes_;
  std::vector<bool> given_;
  bool deleted_ = false;
};

int run_load(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false)) return 2;
  if (db.read_only()) return fail(c, db.dosname() + ": read-only file; nothing loaded");
  const std::string& csv = pos[1];
  std::ifstream in(csv, std::ios::binary);
  if (!in) return fail(c, csv + ": cannot be read");
  // First every row is read and converted, so that a value that does not
  // fit is refused before anything is written.
  uint64_t rows = 0;
  {
    CsvReader r(in);
    Loader check(c, db, csv);
    if (!check.header(r)) return 2;
    bool bad = false;
    while (check.row(r, bad)) ++rows;
    if (bad) return 2;
  }
  // The index given is kept current under its lock.
  std::string ntx;
  if (pos.size() > 2) {
    ntx = host_file(c, pos[2], ".ntx");
    if (index_over_table(c, db, ntx)) return 2;
    if (runtime::Status s = runtime::ntx_set_index(db, ntx, eval_context(db)); !s)
      return fail(c, s.message());
  }
  // The whole table locked, as korv locks it for a change of many records:
  // nobody appends or changes a record meanwhile.
  if (runtime::Status s = db.flock(); !s)
    return fail(c,
                s.code() == runtime::Code::Busy
                    ? db.dosname() + ": in use by another program (a record or the table is locked)"
                    : s.message());
  auto mark = db.mark_end();
  if (!mark) return fail(c, mark.status().message());
  in.clear();
  in.seekg(0);
  CsvReader r(in);
  Loader load(c, db, csv);
  ProgressLine line(c, "load", rows);
  runtime::progress::expect(rows);
  runtime::progress::Ticker tick;
  runtime::Status s;
  bool bad = false;
  uint64_t done = 0;
  if (!load.header(r)) bad = true;
  {
    // The records go in a batch at a time, each synced once before the
    // count takes it in; the index given gets each batch's entries as one
    // change, in batches small enough for their changed pages to stay in
    // memory.
    std::string batch;
    const size_t rl = static_cast<size_t>(db.recsize());
    const size_t batch_bytes = ntx.empty() ? std::max<size_t>(4u << 20, rl) : 2048 * rl;
    while (!bad && s) {
      if (!load.row(r, bad)) break;
      s = load.stored(batch);
      ++done;
      tick();
      if (s && batch.size() >= batch_bytes) {
        s = db.append_stored(batch);
        batch.clear();
      }
    }
    if (!bad && s) s = db.append_stored(batch);
  }
  tick.flush();
  line.stop();
  if (bad || !s) {
    // All rows or none: what went in is taken back.
    runtime::Status back = db.take_back(*mark);
    if (!s) fail(c, s.message());
    if (!back) fail(c, back.message() + "; the rows appended could not all be taken back");
    return 2;
  }
  db.unlock();
  c.out << shown(db.dosname()) << ": " << done << (done == 1 ? " row" : " rows") << " appended";
  if (!ntx.empty()) c.out << ", " << shown(ntx) << " kept current";
  c.out << "\n";
  return 0;
}

Register load_cmd{{"load", "load TABLE FILE.csv [NTX]",
                   "append the rows of a CSV file whose header names the fields: all or none; "
                   "NTX kept current",
                   2, 3, run_load}};

}  // namespace

}  // namespace korvutil
