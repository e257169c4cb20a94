// korvutil's read commands: info, dump (plain and CSV), and the index
// readers keys and seek. Output is UTF-8; keys and values typed on the
// command line are converted from and to the table's code page.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/base/field_text.h"
#include "runtime/base/progress.h"
#include "runtime/base/value.h"
#include "runtime/ntx/ntx.h"
#include "runtime/posix/std_streams.h"
#include "tools/korvutil.h"
#include "tools/korvutil_progress.h"

namespace korvutil {

namespace {

using runtime::Status;
using runtime::Value;
using runtime::WorkArea;

std::string lpad(const std::string& s, size_t n) {
  return s.size() >= n ? s : std::string(n - s.size(), ' ') + s;
}

std::string date_text(const runtime::Date& d) {
  if (d.empty()) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return b;
}

// One field of the current record as text (in the table's code page
// still): the export text of its type, a memo's text.
std::string field_text(WorkArea& db, int i) {
  const runtime::FieldInfo& f = db.fields()[static_cast<size_t>(i - 1)];
  if (f.type == 'M') {
    auto v = db.get(i);
    return v ? v->str() : "<" + v.status().message() + ">";
  }
  return runtime::field_export_text(f.type, f.len, f.dec, db.raw(i));
}

// A memo as text: CR LF and a bare LF are line ends (written as "\n"), every
// other byte data. A soft return (8D 0A) cannot be told from the letter EN
// before a bare LF, so 8D stays a letter.
std::string memo_text(const runtime::CodePage& page, const std::string& s) {
  std::string o;
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool crlf = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n';
    if (!crlf && s[i] != '\n') continue;
    o += text(page, std::string_view(s).substr(from, i - from));
    o += '\n';
    if (crlf) ++i;
    from = i + 1;
  }
  return o + text(page, std::string_view(s).substr(from));
}

// A field as UTF-8 text: memo line ends kept, everything else through text()
// (or, `exact`, as it is: control bytes too).
std::string field_utf8(WorkArea& db, int i, bool exact) {
  std::string t = field_text(db, i);
  const runtime::CodePage& page = db.codepage();
  if (exact) return page.to_utf8(t);
  return db.fields()[static_cast<size_t>(i - 1)].type == 'M' ? memo_text(page, t) : text(page, t);
}

// Plain dump: one record is one line, so memo line ends are written "\n"
// (and a backslash "\\").
std::string escape_line(const std::string& utf8) {
  std::string o;
  for (char c : utf8) {
    if (c == '\n') {
      o += "\\n";
    } else if (c == '\\') {
      o += "\\\\";
    } else {
      o += c;
    }
  }
  return o;
}

std::string csv_quote(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos &&
      (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string o = "\"";
  for (char c : s) {
    if (c == '"') o += '"';
    o += c;
  }
  return o + "\"";
}

std::string version_text(uint8_t v) {
  char b[64];
  std::snprintf(b, sizeof b, "%s (0x%02X)", v == 0x83 ? "dBASE III with memo file" : "dBASE III",
                v);
  return b;
}

int run_info(Context& c) {
  WorkArea db(c.env);
  if (!open_table(c, db, c.positional()[0], false, true)) return 2;
  std::ostream& o = c.out;
  o << "File:              " << shown(c.env.resolve(db.dosname())) << "\n";
  o << "Type:              " << version_text(db.version()) << "\n";
  if (db.memo_missing())
    o << "Memo file:         missing\n";
  else if (!db.memo_host_path().empty())
    o << "Memo file:         " << shown(db.memo_host_path()) << " (next free block "
      << db.memo_next_free() << ")\n";
  o << "Code page:         " << db.codepage().name();
  o << " (" << (db.codepage_origin().empty() ? "none named" : shown(db.codepage_origin())) << ")\n";
  o << "Last updated:      " << date_text(db.lupdate()) << "\n";
  o << "Header size:       " << db.header() << " bytes\n";
  o << "Record size:       " << db.recsize() << " bytes\n";
  o << "Number of fields:  " << db.fcount() << "\n";
  o << "Number of records: " << db.lastrec();
  if (db.header_count() != db.lastrec()) o << " (the header says " << db.header_count() << ")";
  o << "\n";
  for (const std::string& p : db.problems()) o << "Warning:           " << shown(p) << "\n";
  o << "\nStructure:\n";
  int n = 0;
  for (const runtime::FieldInfo& f : db.fields()) {
    ++n;
    std::string num = n > 999 ? "***" : lpad(std::to_string(n), 3);
    // Padded by characters: a glyph is one column but up to three bytes.
    std::string name = text(db.codepage(), f.name);
    name += std::string(f.name.size() < 13 ? 13 - f.name.size() : 0, ' ');
    o << num << ". " << name << f.letter << "  " << lpad(std::to_string(f.len), 6) << " "
      << lpad(std::to_string(f.dec), 6) << "\n";
  }
  o << "** Total **" << std::string(14, ' ') << lpad(std::to_string(db.recsize()), 6) << "\n";
  return 0;
}

// The dump's output, written to the stream in large pieces.
class DumpOut {
 public:
  explicit DumpOut(std::ostream& o) : o_(o), buf_(kSize) {}
  // Room for `n` more bytes at the returned place; give the end to done().
  char* room(size_t n) {
    if (buf_.size() - pos_ < n) {
      flush();
      if (buf_.size() < n) buf_.resize(n);
    }
    return buf_.data() + pos_;
  }
  void done(const char* end) { pos_ = static_cast<size_t>(end - buf_.data()); }
  void put(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    done(p + s.size());
  }
  // The bytes from `from` (a place room() gave) to the end, taken back.
  std::string take_from(const char* from) {
    std::string t(from, static_cast<size_t>(buf_.data() + pos_ - from));
    done(from);
    return t;
  }
  bool full() const { return pos_ >= kSize / 2; }
  bool flush() {
    o_.write(buf_.data(), static_cast<std::streamsize>(pos_));
    pos_ = 0;
    return static_cast<bool>(o_);
  }

 private:
  static constexpr size_t kSize = 1 << 20;
  std::ostream& o_;
  std::vector<char> buf_;
  size_t pos_ = 0;
};

// Every record through field_utf8() costs a value, a formatted number and
// a few strings per field; the common fields are written from their stored
// bytes instead, where those already are the text field_utf8() gives: a
// character field byte by byte through a table of the bytes' UTF-8, a
// number whose stored text is what STR() writes, a valid date, a logical.
// Everything else (memos, odd numbers and dates) takes field_utf8().
class DumpRecords {
 public:
  // `exact`: text fields as they are, control bytes too (CSV into a file).
  DumpRecords(WorkArea& db, bool csv, bool exact) : db_(db), csv_(csv), exact_(exact) {
    // A UTF-8 table's characters are not single bytes.
    if (db.codepage().utf8()) bytewise_ = false;
    for (int b = 0; b < 256 && bytewise_; ++b) {
      const char c = static_cast<char>(b);
      const std::string u = exact ? db.codepage().to_utf8(std::string_view(&c, 1))
                                  : text(db.codepage(), std::string_view(&c, 1));
      Glyph& g = glyph_[static_cast<size_t>(b)];
      if (u.size() > sizeof g.b) {
        bytewise_ = false;
        continue;
      }
      g.n = static_cast<uint8_t>(u.size());
      std::memcpy(g.b, u.data(), g.n);
      g.special = u.size() == 1 &&
                  std::string_view(csv ? ",\"\r\n" : "\n\\").find(u[0]) != std::string_view::npos;
    }
  }

  void record(DumpOut& out) {
    const std::string_view rec = db_.record_view();
    char* p = out.room(32);
    if (csv_) {
      p = std::to_chars(p, p + 16, db_.recno()).ptr;
      *p++ = ',';
      if (db_.deleted()) *p++ = '*';
    } else {
      char num[16];
      const char* e = std::to_chars(num, num + sizeof num, db_.recno()).ptr;
      for (size_t w = static_cast<size_t>(e - num); w < 7; ++w) *p++ = ' ';
      p = std::copy(static_cast<const char*>(num), e, p);
      p = std::copy_n(db_.deleted() ? " * " : "   ", 3, p);
    }
    out.done(p);
    const auto& fields = db_.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (csv_) {
        out.put(",");
      } else if (i > 0) {
        out.put(" | ");
      }
      const runtime::FieldInfo& f = fields[i];
      const size_t at = static_cast<size_t>(1 + f.offset), len = static_cast<size_t>(f.len);
      const std::string_view raw =
          rec.size() >= at + len ? rec.substr(at, len) : std::string_view();
      if (raw.size() != len || !stored(out, f, raw)) slow(out, static_cast<int>(i + 1));
    }
    out.put(csv_ ? "\r\n" : "\n");
  }

 private:
  struct Glyph {
    char b[4];
    uint8_t n;
    bool special;  // needs quoting (CSV) or escaping (plain)
  };

  // The field from its stored bytes; false when those are not its text.
  bool stored(DumpOut& out, const runtime::FieldInfo& f, std::string_view raw) {
    switch (f.type) {
      case 'C':
        if (!bytewise_) return false;
        chars(out, raw);
        return true;
      case 'N': {
        // What STR() writes is its own export text, less its blanks.
        if (!runtime::str_num_canonical(raw, f.dec)) return false;
        size_t i = 0;
        while (raw[i] == ' ') ++i;
        out.put(raw.substr(i));
        return true;
      }
      case 'D': {
        const runtime::Date d = runtime::Date::from_dtos(raw);
        if (d.empty()) return false;
        int y = 0, m = 0, day = 0;
        d.ymd(y, m, day);
        if (y < 0 || y > 9999) return false;
        char* p = out.room(10);
        const auto two = [&](int v) {
          *p++ = static_cast<char>('0' + v / 10);
          *p++ = static_cast<char>('0' + v % 10);
        };
        two(y / 100);
        two(y % 100);
        *p++ = '-';
        two(m);
        *p++ = '-';
        two(day);
        out.done(p);
        return true;
      }
      case 'L': {
        const char c = raw.empty() ? ' ' : raw[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') out.put("T");
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') out.put("F");
        return true;
      }
      default:
        return false;
    }
  }

  // Stored text less its trailing blanks and NULs, as field_utf8() gives it.
  void chars(DumpOut& out, std::string_view raw) {
    size_t n = raw.size();
    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
    char* const from = out.room(n * sizeof(Glyph::b));
    char* p = from;
    bool special = false;
    for (size_t i = 0; i < n; ++i) {
      const Glyph& g = glyph_[static_cast<unsigned char>(raw[i])];
      std::memcpy(p, g.b, sizeof g.b);
      p += g.n;
      special |= g.special;
    }
    out.done(p);
    if (special || (csv_ && p > from && (*from == ' ' || p[-1] == ' '))) {
      const std::string t = out.take_from(from);
      out.put(csv_ ? csv_quote(t) : escape_line(t));
    }
  }

  void slow(DumpOut& out, int i) {
    const std::string t = field_utf8(db_, i, exact_);
    out.put(csv_ ? csv_quote(t) : escape_line(t));
  }

  WorkArea& db_;
  const bool csv_;
  const bool exact_;
  bool bytewise_ = true;  // every byte's text fits a Glyph
  Glyph glyph_[256] = {};
};

int run_dump(Context& c) {
  bool csv = c.has("--csv");
  WorkArea db(c.env);
  if (!open_table(c, db, c.positional()[0], false, true)) return 2;
  std::ostream& o = c.out;
  if (csv) {
    o << "RECNO,DELETED";
    for (const auto& f : db.fields()) o << "," << csv_quote(text(db.codepage(), f.name));
    o << "\r\n";
  } else {
    o << "  RECNO D ";
    for (int i = 1; i <= db.fcount(); ++i)
      o << (i > 1 ? " | " : "") << text(db.codepage(), db.fieldname(i));
    o << "\n";
  }
  db.set_read_ahead(true);
  // Into a file or a pipe CSV carries text as it is (a CR or LF inside a
  // field quoted); a terminal gets the glyphs korv shows.
  DumpRecords records(db, csv, csv && !c.out_terminal);
  DumpOut out(o);
  runtime::Status s = db.go_top();
  // A failed write (a full disk, a closed pipe reader) ends the dump; main
  // reports it.
  bool written = static_cast<bool>(o);
  // Records written to the terminal show how far it got themselves.
  ProgressLine line(c, "dump", db.lastrec(), runtime::posix::is_terminal(1));
  runtime::progress::expect(db.lastrec());
  runtime::progress::Ticker tick;
  while (s && !db.eof() && written) {
    tick();
    records.record(out);
    if (out.full()) written = out.flush();
    s = db.skip();
  }
  if (written) out.flush();
  tick.flush();
  line.stop();
  if (!s) return fail(c, s.message());
  if (db.memo_missing())
    c.err << "korvutil: " << shown(db.problems().back()) << "; memos shown empty\n";
  return 0;
}

// A value typed on the command line, read as the key's type (C N D L).
bool parse_value(const std::string& text, char type, const runtime::CodePage& page, Value& v) {
  switch (type) {
    case 'C':
      v = Value::chr(page.from_utf8(text));
      return true;
    case 'N': {
      // A number as a field would hold it, its digits kept (19 of them
      // are a key a double cannot tell from its neighbours).
      if (text.find_first_not_of(' ') == std::string::npos) return false;
      auto n = runtime::number_typed(text, -1, -1);
      if (!n) return false;
      v = *n;
      return true;
    }
    case 'D': {
      if (text.find_first_not_of(' ') == std::string::npos) {
        v = Value::date(runtime::Date());  // the blank date
        return true;
      }
      std::string digits;
      for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
      runtime::Date d;
      if (text.find('.') != std::string::npos) {  // DD.MM.YY or DD.MM.YYYY
        runtime::EvalSettings s;
        if (digits.size() == 8) s.date_format = "DD.MM.YYYY";
        d = runtime::ctod(text, s);
      } else if (digits.size() == 8) {  // YYYYMMDD, YYYY-MM-DD
        d = runtime::Date::from_dtos(digits);
      }
      if (d.empty()) return false;
      v = Value::date(d);
      return true;
    }
    case 'L': {
      std::string t;
      for (char c : text)
        if (c != '.') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (t == "T" || t == "Y" || t == "TRUE")
        v = Value::logic(true);
      else if (t == "F" || t == "N" || t == "FALSE")
        v = Value::logic(false);
      else
        return false;
      return true;
    }
    default:
      return false;
  }
}

// Key bytes as text: a numeric key as its number, anything else (a damaged
// one too) as UTF-8.
std::string key_text(const runtime::CodePage& page, const std::string& key, char type) {
  // Digits and the point; a negative number's digits are 0x23-0x2C.
  const bool number = key.find_first_not_of("0123456789.#$%&'()*+,") == std::string::npos;
  if (type != 'N' || !number || key.find_first_not_of('*') == std::string::npos)
    return text(page, key);
  const bool neg = !key.empty() && key[0] >= 0x23 && key[0] <= 0x2C;
  std::string s;
  for (char c : key) s += neg && c >= 0x23 && c <= 0x2C ? static_cast<char>('0' + (0x2C - c)) : c;
  size_t z = 0;
  while (z + 1 < s.size() && s[z] == '0' && s[z + 1] != '.') ++z;
  s.erase(0, z);
  return neg ? "-" + s : s;
}

char type_of(const Value& v) {
  if (v.type() == runtime::Type::Memo) return 'C';
  return static_cast<char>(v.type());
}

int run_keys(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  std::string ntx;
  // What the file holds is listed, whether or not it still fits the table.
  if (!open_indexed(c, db, pos[0], pos[1], false, ntx, true)) return 2;
  auto k = db.order()->current_key();
  if (!k) return fail(c, k.status().message());
  const char type = type_of(*k);
  db.close_order();
  // One entry at a time: an index of any size in the memory of a page path.
  std::string line;
  Status s = runtime::ntx_walk_entries(c.env, ntx, [&](std::string_view key, uint32_t rec) {
    if (!c.out) return;  // main reports the failed write
    line = std::to_string(rec);
    line += '\t';
    line += key_text(db.codepage(), std::string(key), type);
    line += '\n';
    c.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  });
  if (!s) return fail(c, s.message());
  return 0;
}

// Exit 0 found, 1 not found, 2 an error.
int run_seek(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  std::string ntx;
  if (!open_indexed(c, db, pos[0], pos[1], false, ntx)) return 2;
  auto k = db.order()->current_key();
  if (!k) return fail(c, k.status().message());
  const char type = type_of(*k);
  Value v;
  if (!parse_value(pos[2], type, db.codepage(), v))
    return fail(c,
                "'" + pos[2] + "' is not a value of the key's type (" + std::string(1, type) + ")");
  db.set_softseek(true);
  if (Status s = db.seek(v); !s) return fail(c, s.message());
  if (db.eof())
    c.out << "EOF\n";
  else
    c.out << db.recno() << "\n";
  return db.found() ? 0 : 1;
}

}  // namespace

std::string field_export_text(WorkArea& db, int field) { return field_utf8(db, field, true); }

namespace {

Register info_cmd{{"info", "info TABLE", "header facts and the structure", 1, 1, run_info}};
Register dump_cmd{{"dump", "dump TABLE [--csv]", "every record as UTF-8 text, deleted ones marked",
                   1, 1, run_dump, "--csv"}};
Register keys_cmd{{"keys", "keys TABLE NTX", "one line per entry in index order: record, tab, key",
                   2, 2, run_keys}};
Register seek_cmd{{"seek", "seek TABLE NTX VALUE",
                   "soft seek: the record it lands on or EOF; exit 0 found, 1 not", 3, 3,
                   run_seek}};

}  // namespace

}  // namespace korvutil
