// korvutil's index commands (index, reindex, keys, seek) and the index
// checker of `check TABLE NTX`. Output is UTF-8; keys and values typed on
// the command line are converted from and to code page 866.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "runtime/base/ascii.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/screen.h"
#include "tools/korvutil.h"

namespace korvutil {

namespace {

using runtime::Status;
using runtime::Value;

runtime::EvalContext context(runtime::WorkArea& db) {
  runtime::EvalContext c;
  c.db = &db;
  return c;
}

// A value typed on the command line, read as the key's type (C N D L).
bool parse_value(const std::string& text, char type, const runtime::CodePage& page, Value& v) {
  switch (type) {
    case 'C':
      v = Value::chr(page.from_utf8(text));
      return true;
    case 'N': {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      if (end == text.c_str()) return false;
      while (*end == ' ') ++end;
      if (*end) return false;
      v = Value::num(d);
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

// An index written to the table's own file (or its memo file, through
// another name or a link) would replace it: the table would be lost.
bool index_over_table(Context& c, runtime::WorkArea& db, const std::string& ntx) {
  const auto same = [&](const std::string& file) {
    std::error_code ec;
    return !file.empty() && std::filesystem::equivalent(ntx, file, ec) && !ec;
  };
  const char* what = same(c.env.resolve(db.dosname())) ? "the table"
                     : same(db.memo_host_path())       ? "the table's memo file"
                                                       : nullptr;
  if (what) fail(c, ntx + ": is " + what + ", not an index");
  return what != nullptr;
}

int run_index(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  const bool unique = c.has("--unique");
  const std::string key = runtime::utf8_to_cp866(pos[2]);
  const std::string ntx = host_file(c, pos[1], ".ntx");
  if (index_over_table(c, db, ntx)) return 2;
  if (Status s = runtime::ntx_index_on(db, key, ntx, unique, context(db)); !s)
    return fail(c, s.message());
  c.out << shown(ntx) << ": " << db.lastrec() << " records indexed on " << text(key)
        << (unique ? " (unique)" : "") << "\n";
  return 0;
}

int run_reindex(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], true, true)) return 2;
  const std::string ntx = host_file(c, pos[1], ".ntx");
  if (index_over_table(c, db, ntx)) return 2;
  if (Status s = runtime::ntx_set_index(db, ntx, context(db)); !s) return fail(c, s.message());
  if (Status s = runtime::ntx_reindex(db); !s) return fail(c, s.message());
  c.out << shown(ntx) << ": " << db.lastrec() << " records indexed on " << text(db.indexkey())
        << "\n";
  return 0;
}

int run_keys(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  const std::string ntx = host_file(c, pos[1], ".ntx");
  if (Status s = runtime::ntx_set_index(db, ntx, context(db)); !s) return fail(c, s.message());
  auto k = db.order()->current_key();
  if (!k) return fail(c, k.status().message());
  const char type = type_of(*k);
  db.close_order();
  auto entries = runtime::ntx_read_entries(c.env, ntx);
  if (!entries) return fail(c, entries.status().message());
  for (const runtime::NtxEntry& e : *entries) {
    if (!c.out) break;  // main reports the failed write
    c.out << e.rec << "\t" << key_text(db.codepage(), e.key, type) << "\n";
  }
  return 0;
}

// Exit 0 found, 1 not found, 2 an error.
int run_seek(Context& c) {
  const std::vector<std::string>& pos = c.positional();
  runtime::WorkArea db(c.env);
  if (!open_table(c, db, pos[0], false, true)) return 2;
  const std::string ntx = host_file(c, pos[1], ".ntx");
  if (Status s = runtime::ntx_set_index(db, ntx, context(db)); !s) return fail(c, s.message());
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

// An index given to check: its damage is what check reports (status 1); a
// file that cannot be read at all is an error (status 2).
Checked check_ntx(Context& c, runtime::WorkArea& db, const std::string& arg,
                  std::vector<std::string>& problems) {
  const std::string name = host_file(c, arg, ".ntx");
  if (name.size() < 4) return Checked::NotMine;
  if (!runtime::ascii::iequal(name.substr(name.size() - 4), ".NTX")) return Checked::NotMine;
  auto r = runtime::ntx_check(db, name, context(db));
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

Register index_cmd{{"index", "index TABLE NTX \"KEY\" [--unique]",
                    "build an index (replaces the file once the new one is complete)", 3, 3,
                    run_index, "--unique"}};
Register reindex_cmd{{"reindex", "reindex TABLE NTX",
                      "rebuild an index from all records (needs exclusive use)", 2, 2,
                      run_reindex}};
Register keys_cmd{{"keys", "keys TABLE NTX", "one line per entry in index order: record, tab, key",
                   2, 2, run_keys}};
Register seek_cmd{{"seek", "seek TABLE NTX VALUE",
                   "soft seek: the record it lands on or EOF; exit 0 found, 1 not", 3, 3,
                   run_seek}};
RegisterCheck ntx_check_ext{check_ntx};

}  // namespace

}  // namespace korvutil
