// korvutil: info, dump, check and pack of dBASE tables from the command line,
// through the same work area as KORV. Host paths are accepted as they are
// (they resolve like DOS names, case-insensitively). Errors: one line on
// standard error, exit status 1.
#include "tools/korvutil.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "runtime/ascii.h"
#include "runtime/value.h"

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

// Code page 866, upper half.
const char16_t kHigh[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Stored texts lose trailing blanks and NULs (padding of foreign writers).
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
      if (trim(raw).empty()) return "";
      if (raw.find('*') != std::string::npos) return trim(raw);
      auto v = db.get(i);
      return v ? trim(runtime::str_num(*v, f.len, f.dec)) : trim(raw);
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

// Memo line ends for display: CR LF becomes LF. A soft return (8D 0A)
// cannot be told from the letter EN before a bare LF, so 8D stays a letter.
std::string memo_lines(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    o += s[i];
  }
  return o;
}

// Plain dump: control characters escaped so that one record is one line.
std::string escape_line(const std::string& utf8) {
  std::string o;
  for (unsigned char c : utf8) {
    if (c == '\n') {
      o += "\\n";
    } else if (c == '\\') {
      o += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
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
  std::string name = c.positional()[0];
  WorkArea db(c.env);
  if (!open_table(c, db, name, false, true)) return 1;
  std::ostream& o = c.out;
  o << "File:              " << c.env.resolve(db.dosname()) << "\n";
  o << "Type:              " << version_text(db.version()) << "\n";
  if (db.memo_missing())
    o << "Memo file:         missing\n";
  else if (!db.memo_host_path().empty())
    o << "Memo file:         " << db.memo_host_path() << " (next free block " << db.memo_next_free()
      << ")\n";
  o << "Last updated:      " << date_text(db.lupdate()) << "\n";
  o << "Header size:       " << db.header() << " bytes\n";
  o << "Record size:       " << db.recsize() << " bytes\n";
  o << "Number of fields:  " << db.fcount() << "\n";
  o << "Number of records: " << db.lastrec();
  if (db.header_count() != db.lastrec()) o << " (the header says " << db.header_count() << ")";
  o << "\n";
  for (const std::string& p : db.problems()) o << "Warning:           " << p << "\n";
  o << "\nStructure:\n";
  int n = 0;
  for (const runtime::FieldInfo& f : db.fields()) {
    ++n;
    std::string num = n > 999 ? "***" : lpad(std::to_string(n), 3);
    o << num << ". " << pad(to_utf8(f.name), 13) << f.type << "  " << lpad(std::to_string(f.len), 6)
      << " " << lpad(std::to_string(f.dec), 6) << "\n";
  }
  o << "** Total **" << std::string(14, ' ') << lpad(std::to_string(db.recsize()), 6) << "\n";
  return 0;
}

int run_dump(Context& c) {
  std::string name = c.positional()[0];
  bool csv = c.has("--csv");
  WorkArea db(c.env);
  if (!open_table(c, db, name, false, true)) return 1;
  std::ostream& o = c.out;
  if (csv) {
    o << "RECNO,DELETED";
    for (const auto& f : db.fields()) o << "," << csv_quote(to_utf8(f.name));
    o << "\r\n";
  } else {
    o << "  RECNO D ";
    for (int i = 1; i <= db.fcount(); ++i) o << (i > 1 ? " | " : "") << to_utf8(db.fieldname(i));
    o << "\n";
  }
  runtime::Status s = db.go_top();
  while (s && !db.eof()) {
    if (csv) {
      o << db.recno() << "," << (db.deleted() ? "*" : "");
      for (int i = 1; i <= db.fcount(); ++i) {
        std::string t = field_text(db, i);
        if (db.fields()[static_cast<size_t>(i - 1)].type == 'M') t = memo_lines(t);
        o << "," << csv_quote(to_utf8(t));
      }
      o << "\r\n";
    } else {
      o << lpad(std::to_string(db.recno()), 7) << (db.deleted() ? " * " : "   ");
      for (int i = 1; i <= db.fcount(); ++i) {
        std::string t = field_text(db, i);
        if (db.fields()[static_cast<size_t>(i - 1)].type == 'M') t = memo_lines(t);
        o << (i > 1 ? " | " : "") << escape_line(to_utf8(t));
      }
      o << "\n";
    }
    s = db.skip();
  }
  if (!s) return fail(c, s.message());
  if (db.memo_missing()) c.err << "korvutil: " << db.problems().back() << "; memos shown empty\n";
  return 0;
}

int run_check(Context& c) {
  std::vector<std::string> pos = c.positional();
  WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 1;
  std::vector<std::string> problems = db.check();
  for (size_t i = 1; i < pos.size(); ++i) {
    bool taken = false;
    for (const CheckExtension& ext : check_extensions()) {
      if (ext(c, db, pos[i], problems)) {
        taken = true;
        break;
      }
    }
    if (!taken) problems.push_back(pos[i] + ": no checker for this kind of file");
  }
  for (const std::string& p : problems) c.out << p << "\n";
  if (!problems.empty()) return 1;
  c.out << db.dosname() << ": no problems found (" << db.lastrec() << " records)\n";
  return 0;
}

int run_pack(Context& c) {
  WorkArea db(c.env);
  if (!open_table(c, db, c.positional()[0], true)) return 1;
  uint32_t before = db.lastrec();
  runtime::Status s = db.pack();
  if (!s) return fail(c, s.message());
  uint32_t after = db.lastrec();
  c.out << db.dosname() << ": " << after << " records kept, " << (before - after)
        << " deleted removed\n";
  return 0;
}

Register info_cmd{{"info", "info TABLE", "header facts and the structure", 1, 1, run_info}};
Register dump_cmd{{"dump", "dump TABLE [--csv]", "every record as UTF-8 text, deleted ones marked",
                   1, 1, run_dump}};
Register check_cmd{{"check", "check TABLE [NTX...]",
                    "header, count, end marker and memo references; exit 1 on problems", 1, 100,
                    run_check}};
Register pack_cmd{
    {"pack", "pack TABLE", "remove the deleted records (needs exclusive use)", 1, 1, run_pack}};

void usage(std::ostream& o) {
  o << "usage: korvutil COMMAND ARGS\n";
  std::vector<Command> cmds = commands();
  for (const Command& c : cmds) o << "  korvutil " << pad(c.usage, 34) << " " << c.summary << "\n";
}

}  // namespace

bool Context::has(const std::string& opt) const {
  return std::find(options.begin(), options.end(), opt) != options.end();
}

std::vector<std::string> Context::positional() const {
  std::vector<std::string> p;
  for (const std::string& a : args)
    if (a.rfind("--", 0) != 0) p.push_back(a);
  return p;
}

Register::Register(Command c) { registry().push_back(c); }
const std::vector<Command>& commands() { return registry(); }
RegisterCheck::RegisterCheck(CheckExtension f) { check_registry().push_back(std::move(f)); }
const std::vector<CheckExtension>& check_extensions() { return check_registry(); }

int fail(Context& c, const std::string& message) {
  c.err << "korvutil: " << message << "\n";
  return 1;
}

bool open_table(Context& c, WorkArea& db, const std::string& name, bool exclusive,
                bool allow_missing_memo) {
  runtime::Status s = db.use(name, exclusive, allow_missing_memo);
  if (s) return true;
  fail(c, s.code() == runtime::Code::Busy ? s.message() + " (in use by another program)"
                                          : s.message());
  return false;
}

std::string to_utf8(std::string_view in) {
  std::string o;
  o.reserve(in.size() * 2);
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    char32_t u = c < 0x80 ? c : kHigh[c - 0x80];
    if (u < 0x80) {
      o += static_cast<char>(u);
    } else if (u < 0x800) {
      o += static_cast<char>(0xC0 | (u >> 6));
      o += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      o += static_cast<char>(0xE0 | (u >> 12));
      o += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return o;
}

}  // namespace korvutil

int main(int argc, char** argv) {
  using namespace korvutil;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage(std::cerr);
    return 1;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    usage(std::cout);
    return 0;
  }
  auto env = runtime::make_posix_env();
  Context c{*env, {args.begin() + 1, args.end()}, {}, std::cout, std::cerr};
  for (const std::string& a : c.args)
    if (a.rfind("--", 0) == 0) c.options.push_back(a);
  for (const Command& cmd : commands()) {
    if (args[0] != cmd.name) continue;
    int n = static_cast<int>(c.positional().size());
    if (n < cmd.min_args || n > cmd.max_args)
      return fail(c, std::string("usage: korvutil ") + cmd.usage);
    int rc = cmd.run(c);
    std::cout.flush();
    return rc;
  }
  fail(c, "unknown command '" + args[0] + "'");
  usage(std::cerr);
  return 1;
}
