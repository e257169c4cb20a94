// korvutil: info, dump, check and pack of dBASE tables from the command line,
// through the same work area as KORV, and the command line itself (options,
// help, exit status, the write check of standard output).
#include "tools/korvutil.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/state/version.h"
#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/base/value.h"
#include "runtime/posix/std_streams.h"

namespace korvutil {

using runtime::Value;
using runtime::WorkArea;

namespace {

std::vector<Command>& registry() {
  static std::vector<Command> r;
  return r;
}
std::vector<CheckExtension>& check_registry() {
  static std::vector<CheckExtension> r;
  return r;
}

// Stored texts lose trailing blanks and NULs (padding of foreign writers).
// A stored number with more digits than a double holds (GDAL's 19-digit
// integers, its reals cut to fewer decimals than the field declares): a
// plain number right-aligned, at most the field's decimals, no leading
// zeros, no "-0". Its digits are the value; the double would change them.
bool long_plain_number(std::string_view raw, int dec) {
  size_t i = raw.find_first_not_of(' ');
  if (i == std::string_view::npos) return false;
  const bool neg = raw[i] == '-';
  if (neg) ++i;
  const size_t start = i;
  int digits = 0, decimals = -1;
  bool nonzero = false;
  for (; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '.' && decimals < 0 && i > start) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digits;
    nonzero |= c != '0';
    if (decimals >= 0) ++decimals;
  }
  if (digits <= 15 || decimals == 0 || decimals > dec) return false;
  if (raw[start] == '0' && start + 1 < raw.size() && raw[start + 1] != '.') return false;
  return nonzero || !neg;
}

std::string rtrim(const std::string& s) {
  return runtime::ascii::trim_right(s, runtime::ascii::kSpaceOrNul);
}
std::string trim(const std::string& s) { return runtime::ascii::trim_left(rtrim(s)); }
std::string pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string lpad(const std::string& s, size_t n) {
  return s.size() >= n ? s : std::string(n - s.size(), ' ') + s;
}

std::string date_text(const runtime::Date& d) {
  if (d.empty()) return "";
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year(), d.month(), d.day());
  return b;
}

// One field of the current record as text (code page 866 still).
std::string field_text(WorkArea& db, int i) {
  const runtime::FieldInfo& f = db.fields()[static_cast<size_t>(i - 1)];
  std::string raw = db.raw(i);
  switch (f.type) {
    case 'N': {
      auto v = db.get(i);
      if (!v) return trim(raw);
      // Written by statistics packages; the screen shows asterisks.
      if (std::isnan(v->num())) return "nan";
      if (std::isinf(v->num())) return v->num() < 0 ? "-inf" : "inf";
      // Blanks, or the asterisks of a value that did not fit: no value.
      if (raw.find_first_of("0123456789") == std::string::npos) return "";
      return trim(runtime::field_num(v->num(), f.len, f.dec));
    }
    case 'D': {
      auto v = db.get(i);
      if (v && !v->date().empty()) return date_text(v->date());
      std::string t = trim(raw);
      return t == "00000000" ? "" : t;
    }
    case 'L': {
      char c = raw.empty() ? ' ' : raw[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return "T";
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return "F";
      return "";
    }
    case 'M': {
      auto v = db.get(i);
      return v ? v->str() : "<" + v.status().message() + ">";
    }
    default:
      return rtrim(raw);
  }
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

// A field as UTF-8 text: memo line ends kept, everything else through text().
std::string field_utf8(WorkArea& db, int i) {
  std::string t = field_text(db, i);
  const runtime::CodePage& page = db.codepage();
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
  DumpRecords(WorkArea& db, bool csv) : db_(db), csv_(csv) {
    // A UTF-8 table's characters are not single bytes.
    if (db.codepage().utf8()) bytewise_ = false;
    for (int b = 0; b < 256 && bytewise_; ++b) {
      const char c = static_cast<char>(b);
      const std::string u = text(db.codepage(), std::string_view(&c, 1));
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
        if (!runtime::str_num_canonical(raw, f.dec) && !long_plain_number(raw, f.dec)) return false;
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
    const std::string t = field_utf8(db_, i);
    out.put(csv_ ? csv_quote(t) : escape_line(t));
  }

  WorkArea& db_;
  const bool csv_;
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
  DumpRecords records(db, csv);
  DumpOut out(o);
  runtime::Status s = db.go_top();
  // A failed write (a full disk, a closed pipe reader) ends the dump; main
  // reports it.
  bool written = static_cast<bool>(o);
  while (s && !db.eof() && written) {
    records.record(out);
    if (out.full()) written = out.flush();
    s = db.skip();
  }
  if (written) out.flush();
  if (!s) return fail(c, s.message());
  if (db.memo_missing())
    c.err << "korvutil: " << shown(db.problems().back()) << "; memos shown empty\n";
  return 0;
}

int run_check(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  std::vector<std::string> notes;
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
  for (const std::string& p : problems) c.out << shown(p) << "\n";
  for (const std::string& n : notes) c.out << "note: " << shown(n) << "\n";
  if (error) return 2;
  if (!problems.empty()) return 1;
  c.out << shown(db.dosname()) << ": no problems found (" << db.lastrec() << " records)\n";
  return 0;
}

int run_pack(Context& c) {
  WorkArea db(c.env);
  if (!open_table(c, db, c.positional()[0], true)) return 2;
  uint32_t before = db.lastrec();
  runtime::Status s = db.pack();
  if (!s) return fail(c, s.message());
  uint32_t after = db.lastrec();
  c.out << shown(db.dosname()) << ": " << after << " records kept, " << (before - after)
        << " deleted removed\n";
  return 0;
}

Register info_cmd{{"info", "info TABLE", "header facts and the structure", 1, 1, run_info}};
Register dump_cmd{{"dump", "dump TABLE [--csv]", "every record as UTF-8 text, deleted ones marked",
                   1, 1, run_dump, "--csv"}};
Register check_cmd{{"check", "check TABLE [NTX...]",
                    "header, count, end marker and memo references; exit 1 on problems", 1, 100,
                    run_check}};
Register pack_cmd{
    {"pack", "pack TABLE", "remove the deleted records (needs exclusive use)", 1, 1, run_pack}};

void usage(std::ostream& o) {
  o << "usage: korvutil COMMAND ARGS   (korvutil COMMAND --help, korvutil --version)\n";
  std::vector<Command> cmds = commands();
  for (const Command& c : cmds) o << "  korvutil " << pad(c.usage, 34) << " " << c.summary << "\n";
}

void command_help(std::ostream& o, const Command& c) {
  o << "usage: korvutil " << c.usage << "\n  " << c.summary << "\n";
}

const Command* find_command(const std::string& name) {
  for (const Command& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

bool takes_option(const Command& c, const std::string& opt) {
  std::istringstream in(c.options);
  std::string o;
  while (in >> o)
    if (o == opt) return true;
  return false;
}

bool is_option(const std::string& a) { return a == "-h" || a.rfind("--", 0) == 0; }

// Standard output through stdio, keeping the reason of the first failed
// write (errno is long gone by the time the command has ended).
class StdoutBuf : public std::streambuf {
 public:
  int error = 0;
  bool failed = false;

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* p, std::streamsize n) override {
    if (failed) return 0;
    errno = 0;
    const size_t done = std::fwrite(p, 1, static_cast<size_t>(n), stdout);
    if (done != static_cast<size_t>(n)) note();
    return static_cast<std::streamsize>(done);
  }
  int sync() override {
    if (failed) return -1;
    errno = 0;
    if (std::fflush(stdout) != 0) note();
    return failed ? -1 : 0;
  }

 private:
  void note() {
    failed = true;
    error = errno;
  }
};

StdoutBuf g_stdout;

// What standard output could not take is an error too.
int finish(int rc) {
  std::cout.flush();
  if (!g_stdout.failed && std::cout) return rc;
  const int e = g_stdout.error;
  std::cerr << "korvutil: standard output: " << (e ? std::strerror(e) : "write error") << "\n";
  return 2;
}

int run_command_line(const std::vector<std::string>& args) {
  if (args.empty()) {
    usage(std::cerr);
    return 2;
  }
  const std::string& first = args[0];
  if (first == "--version") {
    std::cout << "korvutil (KORV) " << core::kVersion << "\n";
    return 0;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    const Command* cmd = args.size() > 1 ? find_command(args[1]) : nullptr;
    if (cmd)
      command_help(std::cout, *cmd);
    else
      usage(std::cout);
    return 0;
  }
  const Command* cmd = find_command(first);
  if (!cmd) {
    std::cerr << "korvutil: unknown " << (first.rfind('-', 0) == 0 ? "option" : "command") << " '"
              << shown(first) << "'\n";
    usage(std::cerr);
    return 2;
  }
  auto env = runtime::make_posix_env("", true);
  Context c{*env, {}, {}, std::cout, std::cerr};
  bool names_only = false;  // after "--"
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (names_only || !is_option(a)) {
      c.pos.push_back(a);
    } else if (a == "--") {
      names_only = true;
    } else if (a == "--help" || a == "-h") {
      command_help(std::cout, *cmd);
      return 0;
    } else if (takes_option(*cmd, a)) {
      c.options.push_back(a);
    } else {
      std::cerr << "korvutil: unknown option '" << shown(a) << "'\n"
                << "usage: korvutil " << cmd->usage << "\n";
      return 2;
    }
  }
  const int n = static_cast<int>(c.pos.size());
  if (n < cmd->min_args || n > cmd->max_args) {
    std::cerr << "usage: korvutil " << cmd->usage << "\n";
    return 2;
  }
  // The file names come first (TABLE, then NTX): an empty one names nothing.
  std::istringstream words(cmd->usage);
  std::string word;
  words >> word;  // the command
  for (const std::string& p : c.pos) {
    // "[NTX...]" stands for every name after it.
    if (word.rfind("[NTX", 0) != 0 && !(words >> word)) break;
    if (word.rfind("TABLE", 0) != 0 && word.rfind("NTX", 0) != 0 && word.rfind("[NTX", 0) != 0)
      break;
    if (p.empty()) {
      std::cerr << "korvutil: an empty file name\n"
                << "usage: korvutil " << cmd->usage << "\n";
      return 2;
    }
  }
  return cmd->run(c);
}

}  // namespace

bool Context::has(const std::string& opt) const {
  return std::find(options.begin(), options.end(), opt) != options.end();
}

Register::Register(Command c) { registry().push_back(c); }
const std::vector<Command>& commands() { return registry(); }
RegisterCheck::RegisterCheck(CheckExtension f) { check_registry().push_back(std::move(f)); }
const std::vector<CheckExtension>& check_extensions() { return check_registry(); }

int fail(Context& c, const std::string& message) {
  c.err << "korvutil: " << shown(message) << "\n";
  return 2;
}

std::string host_file(Context& c, const std::string& name, const char* ext) {
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = name.rfind('.');
  // No name to add an extension to: "" or a directory ("sub/") is refused
  // as what it is, not made into ".ntx".
  if (base == name.size()) return name;
  if (c.env.exists(name) || (dot != std::string::npos && dot > base)) return name;
  const std::string lower = ext, upper = runtime::ascii::upper(ext);
  const std::string tail = name.substr(base);
  const bool upper_name = tail.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
                          tail.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos;
  const std::string own = name + (upper_name ? upper : lower);
  const std::string other = name + (upper_name ? lower : upper);
  if (!c.env.exists(own) && c.env.exists(other)) return other;
  // A directory (or FIFO) of that name is what was meant, and is refused
  // as such rather than as a missing "name.dbf".
  std::error_code ec;
  if (!c.env.exists(own) &&
      std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found &&
      !ec)
    return name;
  return own;
}

bool open_table(Context& c, WorkArea& db, const std::string& name, bool exclusive,
                bool allow_missing_memo) {
  runtime::Status s = db.use(host_file(c, name, ".dbf"), exclusive, allow_missing_memo);
  if (s) return true;
  fail(c, s.code() == runtime::Code::Busy ? s.message() + " (in use by another program)"
                                          : s.message());
  return false;
}

std::string text(std::string_view cp866) { return runtime::cp866_to_utf8(cp866); }
std::string text(const runtime::CodePage& page, std::string_view bytes) {
  return page.glyphs_utf8(bytes);
}

// Printable ASCII and the UTF-8 of printable characters pass as they are;
// every other byte shows as its code page 866 glyph.
std::string shown(std::string_view in) {
  std::string o;
  o.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char32_t u = 0;
    const int n = runtime::utf8::decode(in, i, u);
    const bool ok = n == 1 ? (u >= 0x20 && u < 0x7F) : n > 1 && !(u >= 0x80 && u <= 0x9F);
    if (ok) {
      o.append(in.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      o += runtime::cp866_to_utf8(in.substr(i, 1));
      ++i;
    }
  }
  return o;
}

}  // namespace korvutil

int main(int argc, char** argv) {
  if (!runtime::posix::hold_standard_streams()) return 2;
  runtime::posix::limits_fail_writes();
  std::cout.rdbuf(&korvutil::g_stdout);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int rc = korvutil::finish(korvutil::run_command_line(args));
  std::cout.rdbuf(nullptr);
  return rc;
}
