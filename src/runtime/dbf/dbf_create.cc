/*
 * Turns a written field list into checked field specs, and those into the files of an empty table.
 * parse_structure splits the text, hands each item to parse_field, then applies the limits that
 * concern the table as a whole. empty_table_bytes and create_table do not repeat these checks, so
 * their fields should come from parse_structure. create_table builds each file's contents in
 * memory and writes them through Env, stopping at the first step that fails and returning its
 * Status.
 */
#include "runtime/dbf/dbf_create.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "runtime/base/ascii.h"
#include "runtime/dbf/dbf_format.h"

namespace runtime {

namespace {

constexpr size_t kMaxFields = 128;
constexpr int kMaxRecord = 4000;
// Fits the descriptor's one length byte, so the decimals byte stays 0 for a C field; parse_header
// reads that byte as the high part of a C length.
constexpr int kMaxChar = 254;
constexpr int kMaxNumeric = 19;
constexpr int kMaxDecimals = 15;
// One less than the 11 name bytes of a descriptor, so a NUL always follows the name.
constexpr size_t kMaxName = 10;
constexpr uint32_t kMemoBlock = 512;

// '\r' counts as space, so text with CR LF line ends can be split at the LF alone.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

Status bad(const std::string& what) { return Status(Code::Invalid, what); }

// "30" or "8,2" -> numbers; false when it is anything else.
bool parse_width(std::string_view s, int& len, int& dec, bool& has_dec) {
  // Takes one to four digits with spaces around them, so v stays at or below 9999 and cannot
  // overflow. A sign or an empty part, as in "8,", fails.
  auto number = [](std::string_view t, int& v) {
    t = trim(t);
    if (t.empty() || t.size() > 4) return false;
    v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  const size_t comma = s.find(',');
  // Records the comma itself, not a nonzero value, so that C(30,0) and D(8,0) can be refused.
  has_dec = comma != std::string_view::npos;
  if (!number(s.substr(0, comma), len)) return false;
  dec = 0;
  return !has_dec || number(s.substr(comma + 1), dec);
}

Result<FieldSpec> parse_field(std::string_view item) {
  // The name ends at a space or '('. The item comes in trimmed and not empty: "QTY N(8,2)" gives
  // the name QTY and the rest "N(8,2)".
  size_t i = 0;
  while (i < item.size() && !is_space(item[i]) && item[i] != '(') ++i;
  std::string_view name = item.substr(0, i);
  std::string_view rest = trim(item.substr(i));
  FieldSpec f;
  f.name = ascii::upper(std::string(name));
  const bool name_ok =
      !name.empty() && name.size() <= kMaxName &&
      std::isalpha(static_cast<unsigned char>(name[0])) &&
      std::all_of(name.begin(), name.end(), [](char c) {
        return (c & 0x80) == 0 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
      });
  if (!name_ok)
    return bad("'" + std::string(name) +
               "': a field name is a letter, then up to 9 letters, digits or '_'");
  if (rest.empty()) return bad(f.name + ": no type (C(n), N(n) or N(n,d), D, L or M)");
  f.type = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
  // Trimming again allows a space between the letter and its width, as in "C (30)".
  rest = trim(rest.substr(1));
  int len = 0, dec = 0;
  bool has_width = false, has_dec = false;
  if (!rest.empty()) {
    // One character cannot be both '(' and ')', so the rest is at least two long when size() - 2
    // is reached.
    if (rest.front() != '(' || rest.back() != ')' ||
        !parse_width(rest.substr(1, rest.size() - 2), len, dec, has_dec))
      return bad(f.name + ": '" + std::string(trim(item.substr(i))) +
                 "' is not a type with its width, as C(30) or N(8,2)");
    has_width = true;
  }
  // For types with a single width: D and D(8) both give 8, while D(9) is refused.
  const auto fixed = [&](int width) -> Status {
    if ((has_width && (len != width || has_dec))) {
      return bad(f.name + ": type " + std::string(1, f.type) + " is always " +
                 std::to_string(width) + " wide");
    }
    f.len = width;
    return {};
  };
  switch (f.type) {
    case 'C':
      if (!has_width) return bad(f.name + ": type C needs its width, as C(30)");
      if (has_dec) return bad(f.name + ": type C has no decimals");
      if (len < 1 || len > kMaxChar)
        return bad(f.name + ": a C field is 1 to " + std::to_string(kMaxChar) + " wide");
      f.len = len;
      break;
    case 'N':
      if (!has_width) return bad(f.name + ": type N needs its width, as N(8) or N(8,2)");
      if (len < 1 || len > kMaxNumeric)
        return bad(f.name + ": an N field is 1 to " + std::to_string(kMaxNumeric) + " wide");
      // The point and one digit before it take two places: N(8,2) passes as 2 <= 6, N(3,2) fails
      // as 2 > 1. Zero decimals need no point, so N(1) is allowed.
      if (dec > 0 && (dec > len - 2 || dec > kMaxDecimals))
        return bad(f.name + ": N(" + std::to_string(len) + "," + std::to_string(dec) +
                   ") leaves no room for the point and a digit before it (at most " +
                   std::to_string(std::min(std::max(len - 2, 0), kMaxDecimals)) + " decimals)");
      f.len = len;
      f.dec = dec;
      break;
    case 'D':
      if (Status s = fixed(dbf::kDateLen); !s) return s;
      break;
    case 'L':
      if (Status s = fixed(dbf::kLogicalLen); !s) return s;
      break;
    case 'M':
      if (Status s = fixed(dbf::kMemoLen); !s) return s;
      break;
    default:
      return bad(f.name + ": '" + std::string(1, f.type) +
                 "' is no type of a dBASE III table (C, N, D, L, M)");
  }
  return f;
}

// Low byte first, as the header stores it: 97 becomes 61 00 in hex. Only the low 16 bits of v are
// kept, and s must already reach at + 1.
void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace

Result<std::vector<FieldSpec>> parse_structure(std::string_view text) {
  std::vector<FieldSpec> fields;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find_first_of(";\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = trim(text.substr(i, end - i));
    i = end + 1;
    // Lets a trailing ';' and blank lines pass without counting as fields.
    if (item.empty()) continue;
    auto f = parse_field(item);
    if (!f) return f.status();
    // Names are already in upper case here, so "qty" and "QTY" clash.
    for (const FieldSpec& g : fields)
      if (g.name == f->name) return bad(f->name + ": named twice");
    fields.push_back(*f);
  }
  if (fields.empty()) return bad("no fields (as \"NAME C(30); QTY N(8,2)\")");
  if (fields.size() > kMaxFields)
    return bad(std::to_string(fields.size()) + " fields; a table has at most " +
               std::to_string(kMaxFields));
  // Starts at 1 for the deletion flag: NAME C(30) and QTY N(8,2) make 1 + 30 + 8 = 39 bytes.
  int rec = 1;
  for (const FieldSpec& f : fields) rec += f.len;
  if (rec > kMaxRecord)
    return bad("records of " + std::to_string(rec) + " bytes; at most " +
               std::to_string(kMaxRecord));
  return fields;
}

std::string empty_table_bytes(const std::vector<FieldSpec>& fields, int year, int month, int day) {
  // Two fields give 32 + 2 * 32 + 1 = 97, the 1 being the terminator. The end marker is the extra
  // byte below and is not part of the header length.
  const uint32_t header = dbf::kHeaderSize + dbf::kDescriptorSize * fields.size() + 1;
  // The zero fill also supplies the record count of 0, the padding after names and the reserved
  // bytes, none of which are set later.
  std::string s(header + 1, '\0');
  bool memo = false;
  uint32_t rec = 1;
  for (size_t n = 0; n < fields.size(); ++n) {
    const FieldSpec& f = fields[n];
    const size_t at = dbf::kHeaderSize + dbf::kDescriptorSize * n;
    std::memcpy(&s[at], f.name.data(), std::min(f.name.size(), kMaxName));
    s[at + dbf::kTypeAt] = f.type;
    s[at + dbf::kLenAt] = static_cast<char>(f.len);
    s[at + dbf::kDecAt] = static_cast<char>(f.dec);
    memo |= f.type == 'M';
    rec += static_cast<uint32_t>(f.len);
  }
  s[dbf::kVersionAt] = static_cast<char>(memo ? dbf::kVersionMemo : dbf::kVersionPlain);
  // 2024 is stored as 124, which header_year reads back as 2024. The clamp keeps the value within
  // one byte.
  s[dbf::kDateAt] = static_cast<char>(std::clamp(year - 1900, 0, 255));
  s[dbf::kDateAt + 1] = static_cast<char>(month);
  s[dbf::kDateAt + 2] = static_cast<char>(day);
  put16(s, dbf::kHeaderLenAt, header);
  put16(s, dbf::kRecLenAt, rec);
  s[header - 1] = static_cast<char>(dbf::kTerminator);
  s[header] = dbf::kEndMarker;
  return s;
}

std::string empty_memo_bytes() {
  std::string s(kMemoBlock, '\0');
  s[0] = 1;  // the next free block
  s[16] = 0x03;
  return s;
}

Status create_table(Env& env, const std::string& dosname, const std::string& memo_dosname,
                    const std::vector<FieldSpec>& fields) {
  const bool memo =
      std::any_of(fields.begin(), fields.end(), [](const FieldSpec& f) { return f.type == 'M'; });
  // Both names are checked before anything is written, so a refusal leaves no new file. Without a
  // memo field the second pointer is null, and memo_dosname is neither checked nor used.
  for (const std::string* name : {&dosname, memo ? &memo_dosname : nullptr}) {
    if (name && env.exists(*name))
      return Status(Code::Invalid, *name + ": already exists; not overwritten");
  }
  const LocalTime t = env.now();
  // The contents are written in full before commit_new, and a failed write returns without
  // committing.
  auto write_new = [&](const std::string& name, const std::string& bytes) -> Status {
    auto nf = env.create_replacing(name);
    if (!nf) return nf.status();
    if (Status s = (*nf)->file().write(0, bytes.data(), bytes.size()); !s) return s;
    return (*nf)->commit_new();
  };
  // The memo file first: a table whose memo file is missing cannot be
  // opened, a memo file alone is taken back below.
  if (memo) {
    if (Status s = write_new(memo_dosname, empty_memo_bytes()); !s) return s;
  }
  if (Status s = write_new(dosname, empty_table_bytes(fields, t.year, t.month, t.day)); !s) {
    // The result of the removal is ignored so that the caller gets the error that stopped the
    // table.
    if (memo) (void)env.remove(memo_dosname);
    return s;
  }
  return {};
}

}  // namespace runtime
