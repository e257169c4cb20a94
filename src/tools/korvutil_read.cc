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
#include "runtime/dbf/table_scan.h"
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
// The same of a field other than a memo, from its stored bytes.
std::string field_utf8_of(const runtime::CodePage& page, const runtime::FieldInfo& f,
                          std::string_view stored, bool exact) {
  const std::string t = runtime::field_export_text(f.type, f.len, f.dec, stored);
  return exact ? page.to_utf8(t) : text(page, t);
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

// The dump's output, written to the stream in large pieces; without a
// stream (a block formatted on a worker thread) it is only collected.
class DumpOut {
 public:
  explicit DumpOut(std::ostream* o) : o_(o), buf_(kSize) {}
  // Room for `n` more bytes at the returned place; give the end to done().
  char* room(size_t n) {
    if (buf_.size() - pos_ < n) {
      if (o_) flush();
      if (buf_.size() - pos_ < n) buf_.resize(std::max(buf_.size() * 2, pos_ + n));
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
  size_t size() const { return pos_; }
  std::string_view text() const { return {buf_.data(), pos_}; }
  void clear() { pos_ = 0; }
  bool full() const { return pos_ >= kSize / 2; }
  bool flush() {
    o_->write(buf_.data(), static_cast<std::streamsize>(pos_));
    pos_ = 0;
    return static_cast<bool>(*o_);
  }

 private:
  static constexpr size_t kSize = 1 << 20;
  std::ostream* o_;
  std::vector<char> buf_;
  size_t pos_ = 0;
};

// Every record through field_utf8() costs a value, a formatted number and
// a few strings per field; the common fields are written from their stored
// bytes instead, where those already are the text field_utf8() gives: a
// character field byte by byte through a table of the bytes' UTF-8, a
// number whose stored text is what STR() writes, a valid date, a logical.
// Other fields but memos take field_utf8_of(). A line is made from the
// record's bytes alone, so that threads can make the lines of their own
// blocks; a memo's text is in the memo file, which only the caller's
// thread reads: its place in the line is noted for it.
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

  // A memo field's place in a block's output: its offset there, the
  // record and the field (1-based).
  struct Memo {
    size_t at;
    uint32_t rec;
    int field;
  };

  // The line of record `recno`, stored as `rec`; its memos noted in `memos`.
  void record(DumpOut& out, std::string_view rec, uint32_t recno, std::vector<Memo>& memos) const {
    const bool deleted = !rec.empty() && rec[0] == '*';
    char* p = out.room(32);
    if (csv_) {
      p = std::to_chars(p, p + 16, recno).ptr;
      *p++ = ',';
      if (deleted) *p++ = '*';
    } else {
      char num[16];
      const char* e = std::to_chars(num, num + sizeof num, recno).ptr;
      for (size_t w = static_cast<size_t>(e - num); w < 7; ++w) *p++ = ' ';
      p = std::copy(static_cast<const char*>(num), e, p);
      p = std::copy_n(deleted ? " * " : "   ", 3, p);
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
      if (f.type == 'M') {
        memos.push_back({out.size(), recno, static_cast<int>(i + 1)});
      } else if (raw.size() != len || !stored(out, f, raw)) {
        put_text(out, field_utf8_of(db_.codepage(), f, raw, exact_));
      }
    }
    out.put(csv_ ? "\r\n" : "\n");
  }

  // A memo's text, on the caller's thread, with the work area on its record.
  void memo(DumpOut& out, int field) { put_text(out, field_utf8(db_, field, exact_)); }

 private:
  struct Glyph {
    char b[4];
    uint8_t n;
    bool special;  // needs quoting (CSV) or escaping (plain)
  };

  void put_text(DumpOut& out, const std::string& t) const {
    out.put(csv_ ? csv_quote(t) : escape_line(t));
  }

  // The field from its stored bytes; false when those are not its text.
  bool stored(DumpOut& out, const runtime::FieldInfo& f, std::string_view raw) const {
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
  void chars(DumpOut& out, std::string_view raw) const {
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
      put_text(out, t);
    }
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
  // Into a file or a pipe CSV carries text as it is (a CR or LF inside a
  // field quoted); a terminal gets the glyphs korv shows.
  DumpRecords records(db, csv, csv && !c.out_terminal);
  DumpOut out(&o);
  // A failed write (a full disk, a closed pipe reader) ends the dump; main
  // reports it.
  bool written = static_cast<bool>(o);
  Status s_fail;  // a memo's record that could not be read
  // Records written to the terminal show how far it got themselves.
  ProgressLine line(c, "dump", db.lastrec(), runtime::posix::is_terminal(1));
  runtime::progress::expect(db.lastrec());
  runtime::progress::Ticker tick;
  // The lines of a block are made on a worker thread and written here in
  // record order, each memo's text where its place was noted.
  struct Lines {
    DumpOut out{nullptr};
    std::vector<DumpRecords::Memo> memos;
  };
  // Lines made elsewhere, with their memos filled in here; false ends the
  // dump (a failed write, or a memo's record that could not be read).
  auto emit = [&](std::string_view made, const std::vector<DumpRecords::Memo>& memos) {
    if (memos.empty() && out.size() == 0) {
      o.write(made.data(), static_cast<std::streamsize>(made.size()));
      return written = static_cast<bool>(o);
    }
    size_t from = 0;
    for (const DumpRecords::Memo& m : memos) {
      out.put(made.substr(from, m.at - from));
      from = m.at;
      if (Status g = db.go_to(m.rec); !g) {
        s_fail = g;
        return false;
      }
      records.memo(out, m.field);
      if (out.full() && !(written = out.flush())) return false;
    }
    out.put(made.substr(from));
    return written = out.flush();
  };
  runtime::BlockScan scan(db);
  const uint32_t last = db.lastrec();
  std::vector<Lines> lines(static_cast<size_t>(scan.threads_for(last)));
  const size_t reclen = static_cast<size_t>(db.recsize());
  std::vector<DumpRecords::Memo> memos;
  Status s = scan.run(
      1, last,
      [&](runtime::BlockScan::Block& b, int w) {
        Lines& l = lines[static_cast<size_t>(w)];
        l.out.clear();
        l.memos.clear();
        for (uint32_t i = 0; i < b.count; ++i)
          records.record(l.out, b.records.substr(i * reclen, reclen), b.first + i, l.memos);
        b.out.assign(l.out.text());
        // Each memo's place as two numbers: its offset, then record and field.
        for (const DumpRecords::Memo& m : l.memos) {
          b.marks.push_back(m.at);
          b.marks.push_back(uint64_t{m.rec} << 32 | static_cast<uint32_t>(m.field));
        }
      },
      [&](runtime::BlockScan::Block& b) {
        memos.clear();
        for (size_t k = 0; k + 1 < b.marks.size(); k += 2)
          memos.push_back({static_cast<size_t>(b.marks[k]),
                           static_cast<uint32_t>(b.marks[k + 1] >> 32),
                           static_cast<int>(b.marks[k + 1] & 0xFFFFFFFFu)});
        tick(b.count);
        return emit(b.out, memos);
      });
  if (s && !s_fail) s = s_fail;
  // Records another station appended meanwhile, one after the other.
  if (s && written) {
    db.set_read_ahead(true);
    s = db.go_to(last + 1);
    DumpOut one(nullptr);
    while (s && !db.eof() && written) {
      tick();
      one.clear();
      memos.clear();
      records.record(one, db.record_view(), db.recno(), memos);
      const uint32_t at = db.recno();
      if (!emit(one.text(), memos)) break;
      if (Status g = db.go_to(at); !g) s = g;  // back from its memos
      if (s) s = db.skip();
    }
    if (s && !s_fail) s = s_fail;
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
