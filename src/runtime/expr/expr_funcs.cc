// The built-in functions of the expression language.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/base/env.h"
#include "runtime/expr/expr_internal.h"
#include "runtime/expr/picture.h"

namespace runtime::exprd {

namespace {

// The result is that of e.fail, so a function can report the error and leave in one return
// statement.
bool bad_arg(const Node& n, Ev& e) {
  return e.fail(Code::Invalid, std::string("Argument error: ") + n.name);
}

// An argument of one type: nullptr (with the error set) when it is missing
// or of another type.
const Value* typed_arg(const Node& n, size_t i, Ev& e, bool (Value::*is_type)() const) {
  const Value* v = arg(n, i, e);
  if (!v) return nullptr;
  // An omitted argument arrives as an undefined value, not as nullptr, so it is this test that
  // turns it away.
  if (!(v->*is_type)()) {
    bad_arg(n, e);
    return nullptr;
  }
  return v;
}

const Value* text_arg(const Node& n, size_t i, Ev& e) {
  return typed_arg(n, i, e, &Value::is_char);
}
const Value* num_arg(const Node& n, size_t i, Ev& e) { return typed_arg(n, i, e, &Value::is_num); }
const Value* date_arg(const Node& n, size_t i, Ev& e) {
  return typed_arg(n, i, e, &Value::is_date);
}

// An optional whole-number argument: `dflt` when omitted.
bool int_arg(const Node& n, size_t i, Ev& e, long long dflt, long long& out) {
  const Value* v = arg(n, i, e);
  if (!v) return false;
  if (v->is_undef()) {
    out = dflt;
    return true;
  }
  // Text is not converted to a number here. On this path, as when arg fails, out is left as it
  // was, so callers must not read it after a false result.
  if (!v->is_num()) return bad_arg(n, e);
  out = to_int(v->num());
  return true;
}

// Only the upper bound is tested: zero and negative lengths pass, and callers have to deal with
// them before they cast to size_t. Call it before the text is built, so that an oversized request
// fails without the memory being taken.
bool length_ok(Ev& e, long long n) {
  if (n > static_cast<long long>(kMaxText)) return e.fail(Code::Invalid, "String overflow");
  return true;
}

// --- Clock -------------------------------------------------------------

// The clock is the host's, through Env: the context's, else the table's.
// Without either there is no clock to read.
bool clock_now(Ev& e, LocalTime& t) {
  Env* env = e.ctx.env ? e.ctx.env : (e.ctx.db ? db_env(e.ctx.db) : nullptr);
  if (!env) return e.fail(Code::Invalid, "no clock to read the date and time from");
  t = env->now();
  return true;
}

bool f_date(const Node&, Ev& e, Value& out) {
  // A date set in the context wins over the clock, so DATE() then works without any Env and stays
  // the same while that context date does. TIME() and SECONDS() read the clock regardless.
  if (!e.ctx.today.empty()) {
    out.set_date(e.ctx.today);
    return true;
  }
  LocalTime t;
  if (!clock_now(e, t)) return false;
  out.set_date(Date::from_ymd(t.year, t.month, t.day));
  return true;
}

bool f_time(const Node&, Ev& e, Value& out) {
  LocalTime t;
  if (!clock_now(e, t)) return false;
  // The array holds exactly eight characters and no terminating zero, which is why the length is
  // passed along with it below. Each % 10 keeps its place to a single digit.
  char b[8] = {
      static_cast<char>('0' + t.hour / 10 % 10),   static_cast<char>('0' + t.hour % 10),   ':',
      static_cast<char>('0' + t.minute / 10 % 10), static_cast<char>('0' + t.minute % 10), ':',
      static_cast<char>('0' + t.second / 10 % 10), static_cast<char>('0' + t.second % 10)};
  out.set_char(std::string_view(b, 8));
  return true;
}

bool f_seconds(const Node&, Ev& e, Value& out) {
  LocalTime t;
  if (!clock_now(e, t)) return false;
  // Half a second past 01:02:03 gives 3600 + 120 + 3 + 0.5 = 3723.5, kept with two decimals for
  // the hundredths.
  out.set_num(t.hour * 3600.0 + t.minute * 60.0 + t.second + t.hundredths / 100.0, -1, 2);
  return true;
}

// --- Conversions -------------------------------------------------------

// STR(n [, width [, decimals]]): the width alone means no decimals.
bool str_into(const Node& n, Ev& e, std::string& buf) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  const Value* w_arg = arg(n, 1, e);
  if (!w_arg) return false;
  // Width omitted: with the decimals omitted too, the number is written in its own format; with
  // decimals given, as in STR(n,,2), they are held to 0..64 before the cast to int and the width
  // is passed as -1.
  if (w_arg->is_undef()) {
    const Value* d = arg(n, 2, e);
    if (!d) return false;
    if (d->is_undef()) {
      str_num_append(buf, *v);
      return true;
    }
    if (!d->is_num()) return bad_arg(n, e);
    str_num_append(buf, *v, -1, static_cast<int>(std::max(0LL, std::min(to_int(d->num()), 64LL))));
    return true;
  }
  long long w = 0, d = 0;
  if (!int_arg(n, 1, e, 0, w) || !int_arg(n, 2, e, 0, d)) return false;
  // A width of zero or less is no error: nothing is appended and the call succeeds. Past this
  // point w is positive, so the decimals can be held to 0..w; STR(n, 5, 9) passes on 5 decimals.
  if (w <= 0) return true;
  if (!length_ok(e, w)) return false;
  // A field's number by its own digits, not the double's.
  str_num_append(buf, *v, static_cast<int>(w), static_cast<int>(std::max(0LL, std::min(d, w))));
  return true;
}

bool f_str(const Node& n, Ev& e, Value& out) {
  // str_into only appends, so it needs the emptied string that set_char() hands out. That is also
  // what lets eval_append use str_into on a buffer that already holds text.
  std::string& s = out.set_char();
  return str_into(n, e, s);
}

bool f_strzero(const Node& n, Ev& e, Value& out) {
  std::string& s = out.set_char();
  if (!str_into(n, e, s)) return false;
  // Leading blanks become zeros, then a minus sign found behind them moves to the front: "  -12"
  // turns into "00-12" and then "-0012", with the width unchanged. With no blanks before it (i is
  // 0) the sign is already in place.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') s[i++] = '0';
  if (i < s.size() && s[i] == '-' && i > 0) {
    s[i] = '0';
    s[0] = '-';
  }
  return true;
}

bool f_val(const Node& n, Ev& e, Value& out) {
  const Value* s = text_arg(n, 0, e);
  if (!s) return false;
  int dec = 0;
  // parse_val also reports the decimals it found, and they are stored with the number so that they
  // are not lost when it is written out again.
  double v = parse_val(s->str(), dec);
  out.set_num(v, -1, dec);
  return true;
}

bool f_dtos(const Node& n, Ev& e, Value& out) {
  const Value* d = date_arg(n, 0, e);
  if (!d) return false;
  Date dd = d->date();
  dd.append_dtos(out.set_char());
  return true;
}

// DTOC and CTOD both go through the date settings in e.set, so their texts change with those
// settings. DTOS takes no settings, so its form does not depend on them.
bool f_dtoc(const Node& n, Ev& e, Value& out) {
  const Value* d = date_arg(n, 0, e);
  if (!d) return false;
  out.set_char(dtoc(d->date(), e.set));
  return true;
}

bool f_ctod(const Node& n, Ev& e, Value& out) {
  const Value* s = text_arg(n, 0, e);
  if (!s) return false;
  out.set_date(ctod(s->str(), e.set));
  return true;
}

// Text of a value for the PAD functions: numbers without their leading
// blanks, dates in the date format.
bool pad_text(const Node& n, Ev& e, const Value& v, std::string& s) {
  if (v.is_char()) {
    s = v.str();
  } else if (v.is_num()) {
    s = str_num(v);
    // A text of nothing but blanks has no first non-blank character, and the whole of it is
    // erased.
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  } else if (v.is_date()) {
    s = dtoc(v.date(), e.set);
  } else {
    return bad_arg(n, e);
  }
  return true;
}

// 'L' left (PADR: text on the left), 'R', 'C'.
bool pad(const Node& n, Ev& e, Value& out, char how) {
  const Value* v = arg(n, 0, e);
  if (!v) return false;
  long long len = 0;
  if (!int_arg(n, 1, e, 0, len)) return false;
  const Value* f = arg(n, 2, e);
  if (!f) return false;
  char fill = ' ';
  if (!f->is_undef()) {
    if (!f->is_char()) return bad_arg(n, e);
    // Only the first character of the fill text counts, and an empty fill text leaves the blank in
    // force.
    if (!f->str().empty()) fill = f->str()[0];
  }
  if (!length_ok(e, len)) return false;
  std::string s;
  if (!pad_text(n, e, *v, s)) return false;
  std::string& r = out.set_char();
  if (len <= 0) return true;
  size_t w = static_cast<size_t>(len);
  // A text that is too long loses its right end in all three functions, PADL included:
  // PADL("abcdef", 3) is "abc". This return also keeps the subtraction for gap from wrapping below
  // zero.
  if (s.size() >= w) {
    r.assign(s, 0, w);
    return true;
  }
  size_t gap = w - s.size();
  // When PADC has an odd gap the extra character goes to the right: "ab" in a width of 5 has a gap
  // of 3, so 1 goes before the text and 2 after it.
  size_t left = how == 'L' ? 0 : how == 'R' ? gap : gap / 2;
  r.append(left, fill);
  r += s;
  r.append(gap - left, fill);
  return true;
}
bool f_padr(const Node& n, Ev& e, Value& out) { return pad(n, e, out, 'L'); }
bool f_padl(const Node& n, Ev& e, Value& out) { return pad(n, e, out, 'R'); }
bool f_padc(const Node& n, Ev& e, Value& out) { return pad(n, e, out, 'C'); }

bool f_transform(const Node& n, Ev& e, Value& out) {
  const Value* v = arg(n, 0, e);
  if (!v) return false;
  const Value* pic = text_arg(n, 1, e);
  if (!pic) return false;
  if (v->is_undef()) return bad_arg(n, e);
  out.set_char(display_text(*v, pic->str(), e.set));
  return true;
}

// --- Texts -------------------------------------------------------------

// Case by the table's code page: code page 866's letters, else ASCII ones.
void upper_in_place(const Ev& e, std::string& s) {
  if (db_dos_text(e.ctx.db)) {
    upper866_in_place(s);
  } else {
    for (char& c : s) c = ascii::to_upper(c);
  }
}
void lower_in_place(const Ev& e, std::string& s) {
  if (db_dos_text(e.ctx.db)) {
    lower866_in_place(s);
  } else {
    for (char& c : s) c = ascii::to_lower(c);
  }
}

bool f_upper(const Node& n, Ev& e, Value& out) {
  const Value* s = text_arg(n, 0, e);
  if (!s) return false;
  out.set_char(s->str());
  upper_in_place(e, out.str());
  return true;
}

bool f_lower(const Node& n, Ev& e, Value& out) {
  const Value* s = text_arg(n, 0, e);
  if (!s) return false;
  out.set_char(s->str());
  lower_in_place(e, out.str());
  return true;
}

bool trim(const Node& n, Ev& e, Value& out, bool left, bool right) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  // The view is narrowed in place and copied once at the end. Only blanks are cut, so tabs and
  // line ends stay. An all-blank text must be tested for npos on each side, as there is no
  // character to cut at.
  std::string_view s = v->str();
  if (right) {
    size_t k = s.find_last_not_of(' ');
    s = k == std::string_view::npos ? std::string_view() : s.substr(0, k + 1);
  }
  if (left) {
    size_t k = s.find_first_not_of(' ');
    s = k == std::string_view::npos ? std::string_view() : s.substr(k);
  }
  out.set_char(s);
  return true;
}
bool f_trim(const Node& n, Ev& e, Value& out) { return trim(n, e, out, false, true); }
bool f_ltrim(const Node& n, Ev& e, Value& out) { return trim(n, e, out, true, false); }
bool f_alltrim(const Node& n, Ev& e, Value& out) { return trim(n, e, out, true, true); }

bool f_substr(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  long long start = 0, count = 0;
  if (!int_arg(n, 1, e, 1, start)) return false;
  const std::string& s = v->str();
  long long len = static_cast<long long>(s.size());
  // The default count is the whole length, which is more than can remain after a later start; it
  // is cut down further on. For SUBSTR("abcdef", -2), from is 6 - 2 = 4 and the count drops from 6
  // to 2, giving "ef". A negative start beyond the length begins at the first character.
  if (!int_arg(n, 2, e, len, count)) return false;
  // Start 0 counts as 1; a negative start counts from the end.
  long long from = start > 0 ? start - 1 : start < 0 ? std::max(0LL, len + start) : 0;
  if (from >= len || count <= 0) {
    out.set_char();
    return true;
  }
  count = std::min(count, len - from);
  out.set_char(std::string_view(s).substr(static_cast<size_t>(from), static_cast<size_t>(count)));
  return true;
}

bool f_left(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  long long k = 0;
  if (!int_arg(n, 1, e, 0, k)) return false;
  // The count is held to 0..size before the cast to size_t: a negative one gives an empty text and
  // one that is too large gives the whole text.
  std::string_view s = v->str();
  out.set_char(
      s.substr(0, static_cast<size_t>(std::clamp(k, 0LL, static_cast<long long>(s.size())))));
  return true;
}

bool f_right(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  long long k = 0;
  if (!int_arg(n, 1, e, 0, k)) return false;
  std::string_view s = v->str();
  // The clamp also protects the subtraction in the next line: with take no larger than the size,
  // the start of the tail cannot wrap below zero.
  size_t take = static_cast<size_t>(std::clamp(k, 0LL, static_cast<long long>(s.size())));
  out.set_char(s.substr(s.size() - take));
  return true;
}

bool f_len(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  // This is a count of bytes.
  out.set_num(static_cast<double>(v->str().size()), -1, 0);
  return true;
}

bool f_space(const Node& n, Ev& e, Value& out) {
  long long k = 0;
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  k = to_int(v->num());
  if (!length_ok(e, k)) return false;
  std::string& s = out.set_char();
  // A negative count has passed length_ok, so it has to be stopped here before the cast makes it
  // huge. The result is then an empty text, not an error.
  if (k > 0) s.append(static_cast<size_t>(k), ' ');
  return true;
}

bool f_replicate(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  const Value* c = num_arg(n, 1, e);
  if (!c) return false;
  long long k = to_int(c->num());
  std::string piece = v->str();
  std::string& s = out.set_char();
  // Leaving here for an empty piece is needed by the doubling loop below: a text of size zero
  // would never grow.
  if (k <= 0 || piece.empty()) return true;
  if (!length_ok(e, k * static_cast<long long>(piece.size()) > static_cast<long long>(kMaxText)
                        ? static_cast<long long>(kMaxText) + 1
                        : k * static_cast<long long>(piece.size())))
    return false;
  // Doubling: a few copies instead of one append per piece.
  const size_t total = piece.size() * static_cast<size_t>(k);
  // For "ab" five times the text grows through 2, 4, 8 and 10 bytes; the min in the loop cuts the
  // last step so that it ends exactly at total.
  s.reserve(total);
  s = piece;
  while (s.size() < total) s.append(s.data(), std::min(s.size(), total - s.size()));
  return true;
}

bool f_chr(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  // In C++ the remainder takes the sign of the dividend, so a negative code needs 256 added: -1
  // stays -1 and becomes 255, while 256 becomes 0.
  long long c = to_int(v->num()) % 256;
  if (c < 0) c += 256;
  out.set_char().assign(1, static_cast<char>(static_cast<unsigned char>(c)));
  return true;
}

bool f_asc(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  // The cast to unsigned char keeps bytes from 128 up positive where char is signed. An empty text
  // gives 0, the same as a text that starts with a zero byte.
  out.set_num(v->str().empty() ? 0 : static_cast<unsigned char>(v->str()[0]), -1, 0);
  return true;
}

// AT(sub, text [, n]): position of the n-th occurrence (1 default); ATC
// the same with Latin and Cyrillic case folded.
bool at(const Node& n, Ev& e, Value& out, bool fold) {
  const Value* a = text_arg(n, 0, e);
  if (!a) return false;
  const Value* b = text_arg(n, 1, e);
  if (!b) return false;
  long long nth = 1;
  if (!int_arg(n, 2, e, 1, nth)) return false;
  // The folded copies are declared out here because the views x and y, and the search made from x,
  // go on using them after the if block has ended.
  std::string fx, fy;
  if (fold) {
    // The work is charged before it is done, here for the folding and again below for the search,
    // so a refusal by spend ends the call before the costly part starts.
    if (!e.spend(a->str().size() + b->str().size())) return false;
    fx = a->str();
    fy = b->str();
    upper_in_place(e, fx);
    upper_in_place(e, fy);
  }
  std::string_view x = fold ? fx : a->str(), y = fold ? fy : b->str();
  const Finder finder(x);
  if (!e.spend(finder.cost(y))) return false;
  size_t k = std::string::npos;
  // With n below 1 there is no search and the result is 0, the same as for no match. The callback
  // returns true to go on and false to stop: AT("a", "banana", 2) passes over offset 0 + 1, stops
  // at offset 3 and gives position 4.
  if (nth >= 1) {
    long long seen = 0;
    finder.each(y, [&](size_t at) {
      if (++seen < nth) return true;
      k = at;
      return false;
    });
  }
  out.set_num(k == std::string::npos ? 0 : static_cast<double>(k + 1), -1, 0);
  return true;
}
bool f_at(const Node& n, Ev& e, Value& out) { return at(n, e, out, false); }
bool f_atc(const Node& n, Ev& e, Value& out) { return at(n, e, out, true); }

bool f_occurs(const Node& n, Ev& e, Value& out) {
  const Value* a = text_arg(n, 0, e);
  if (!a) return false;
  const Value* b = text_arg(n, 1, e);
  if (!b) return false;
  const Finder finder(a->str());
  if (!e.spend(finder.cost(b->str()))) return false;
  double count = 0;
  // The callback returns true each time so that the scan goes on to the end of the text; AT uses
  // the same scan but stops it early.
  finder.each(b->str(), [&](size_t) {
    ++count;
    return true;
  });
  out.set_num(count, -1, 0);
  return true;
}

// PROPER: each word's first letter upper case, the others lower case.
bool f_proper(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  // An upper-case and a lower-case copy are made, and the loop takes the upper-case byte only
  // where a word starts. This relies on the case functions keeping each letter at its own offset.
  std::string up = v->str();
  upper_in_place(e, up);
  std::string& s = out.set_char();
  s = v->str();
  lower_in_place(e, s);
  // The table of word characters is built once, on the first call. Digits and the apostrophe
  // belong to a word, so no new word starts after them: "o'neil 2nd" becomes "O'neil 2nd".
  static const auto in_word = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
      t[static_cast<size_t>(c)] =
          is_alpha866(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9') || c == '\'';
    return t;
  }();
  bool start = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (start) s[i] = up[i];
    start = !in_word[static_cast<unsigned char>(v->str()[i])];
  }
  return true;
}

// CHRTRAN(text, from, to): each character of `from` becomes the one at the
// same place in `to`, or goes when `to` is shorter.
bool f_chrtran(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  const Value* from = text_arg(n, 1, e);
  if (!from) return false;
  const Value* to = text_arg(n, 2, e);
  if (!to) return false;
  // An entry is -2 for a byte that stays, -1 for one that is dropped, else the new byte 0..255.
  // All 256 byte values are possible replacements, which is why the marks are negative and the
  // entries are int.
  int map[256];
  for (int& m : map) m = -2;  // unchanged
  const std::string& f = from->str();
  for (size_t i = 0; i < f.size(); ++i) {
    int& m = map[static_cast<unsigned char>(f[i])];
    // Only an entry still at -2 is set, so the first place of a repeated character in `from`
    // counts. With from "aba" and to "xy", a becomes x and b becomes y, and the second a is
    // ignored, though it has no partner in `to`.
    if (m == -2) m = i < to->str().size() ? static_cast<unsigned char>(to->str()[i]) : -1;
  }
  std::string r;
  r.reserve(v->str().size());
  for (char c : v->str()) {
    int m = map[static_cast<unsigned char>(c)];
    if (m == -2)
      r += c;
    else if (m >= 0)
      r += static_cast<char>(m);
  }
  out.set_char(r);
  return true;
}

bool f_between(const Node& n, Ev& e, Value& out) {
  const Value* x = arg(n, 0, e);
  if (!x) return false;
  const Value* lo = arg(n, 1, e);
  if (!lo) return false;
  const Value* hi = arg(n, 2, e);
  if (!hi) return false;
  bool ge = false, le = false;
  // Both bounds belong to the range. The upper one is compared even when x is already below the
  // lower one, so a type that does not fit is reported whatever the values are.
  if (!compare(*x, *lo, Op::Ge, e, ge) || !compare(*x, *hi, Op::Le, e, le)) return false;
  out.set_logic(ge && le);
  return true;
}

bool f_inlist(const Node& n, Ev& e, Value& out) {
  const Value* x = arg(n, 0, e);
  if (!x) return false;
  // The candidates are taken one at a time and the first match ends the search, so an error in a
  // later argument does not come up once an earlier one matches.
  for (size_t i = 1; i < n.kids.size(); ++i) {
    const Value* y = arg(n, i, e);
    if (!y) return false;
    bool eq = false;
    if (!compare(*x, *y, Op::Eq, e, eq)) return false;
    if (eq) {
      out.set_logic(true);
      return true;
    }
  }
  out.set_logic(false);
  return true;
}

// Binary integers as texts (keys of some indexes): little-endian bytes.
bool to_bin(const Node& n, Ev& e, Value& out, int bytes) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  // The value is shifted as unsigned, so a negative number gives its two's complement bytes:
  // I2BIN(-2) is FE FF, and I2BIN(258) is 02 01. Bits above the requested bytes are dropped
  // without an error.
  long long x = to_int(v->num());
  std::string& s = out.set_char();
  for (int i = 0; i < bytes; ++i)
    s += static_cast<char>((static_cast<unsigned long long>(x) >> (8 * i)) & 0xFF);
  return true;
}
bool f_i2bin(const Node& n, Ev& e, Value& out) { return to_bin(n, e, out, 2); }
bool f_l2bin(const Node& n, Ev& e, Value& out) { return to_bin(n, e, out, 4); }

bool from_bin(const Node& n, Ev& e, Value& out, int bytes, bool is_signed) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  unsigned long long u = 0;
  const std::string& s = v->str();
  // A text shorter than `bytes` counts as if filled with zero bytes at its high end, and bytes
  // beyond that number are ignored.
  for (int i = 0; i < bytes && i < static_cast<int>(s.size()); ++i)
    u |= static_cast<unsigned long long>(static_cast<unsigned char>(s[static_cast<size_t>(i)]))
         << (8 * i);
  double r = static_cast<double>(u);
  // If the top bit is set, the full range is subtracted: FF FF reads as 65535, and BIN2I makes it
  // 65535 - 65536 = -1, while BIN2W leaves it at 65535.
  if (is_signed && (u >> (8 * bytes - 1)) & 1) r -= std::ldexp(1.0, 8 * bytes);
  out.set_num(r, -1, 0);
  return true;
}
bool f_bin2i(const Node& n, Ev& e, Value& out) { return from_bin(n, e, out, 2, true); }
bool f_bin2w(const Node& n, Ev& e, Value& out) { return from_bin(n, e, out, 2, false); }
bool f_bin2l(const Node& n, Ev& e, Value& out) { return from_bin(n, e, out, 4, true); }

bool f_rat(const Node& n, Ev& e, Value& out) {
  const Value* a = text_arg(n, 0, e);
  if (!a) return false;
  const Value* b = text_arg(n, 1, e);
  if (!b) return false;
  const Finder finder(a->str());
  if (!e.spend(finder.cost(b->str()))) return false;
  size_t k = finder.rfind(b->str());
  // Offsets count from 0 and results from 1, which leaves 0 free to mean that nothing was found.
  out.set_num(k == std::string::npos ? 0 : static_cast<double>(k + 1), -1, 0);
  return true;
}

bool f_stuff(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  long long start = 0, del = 0;
  if (!int_arg(n, 1, e, 0, start) || !int_arg(n, 2, e, 0, del)) return false;
  const Value* ins = text_arg(n, 3, e);
  if (!ins) return false;
  const std::string& s = v->str();
  long long len = static_cast<long long>(s.size());
  // Both numbers are held within the text, so the appends below cannot run past its end.
  // STUFF("abcdef", 2, 3, "XY") has from 1 and cut 3 and gives "aXYef"; a start beyond the end
  // adds the new text at the end.
  long long from = std::clamp(start - 1, 0LL, len);
  long long cut = std::clamp(del, 0LL, len - from);
  if (!length_ok(e, len - cut + static_cast<long long>(ins->str().size()))) return false;
  std::string r;
  r.reserve(static_cast<size_t>(len - cut) + ins->str().size());
  r.append(s, 0, static_cast<size_t>(from));
  r += ins->str();
  r.append(s, static_cast<size_t>(from + cut), std::string::npos);
  out.set_char(r);
  return true;
}

bool f_strtran(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  const Value* find = text_arg(n, 1, e);
  if (!find) return false;
  const Value* rep = arg(n, 2, e);
  if (!rep) return false;
  if (!rep->is_undef() && !rep->is_char()) return bad_arg(n, e);
  long long first = 0, count = 0;
  // By default replacing begins with the first match, and the count of -1 means no limit.
  if (!int_arg(n, 3, e, 1, first) || !int_arg(n, 4, e, -1, count)) return false;
  const std::string& s = v->str();
  const std::string& f = find->str();
  std::string with = rep->is_undef() ? std::string() : rep->str();
  std::string r;
  // An empty search text returns the source unchanged. The loop below depends on this: it moves on
  // by the length of the search text, and by zero it would stay in place for good.
  if (f.empty()) {
    out.set_char(s);
    return true;
  }
  const Finder finder(f);
  if (!e.spend(finder.cost(s))) return false;
  size_t pos = 0;
  long long seen = 0, done = 0;
  for (;;) {
    size_t k = finder.find(s, pos);
    if (k == std::string::npos) break;
    // Each match is counted, replaced or not, and the text before it is copied in either case.
    // STRTRAN("a-a-a", "a", "b", 2, 1) skips the first match, replaces the second and then has
    // used up its count, giving "a-b-a".
    ++seen;
    r.append(s, pos, k - pos);
    if (seen >= first && (count < 0 || done < count)) {
      r += with;
      ++done;
    } else {
      r += f;
    }
    pos = k + f.size();
    // The length is tested in each round so that a long replacement is stopped while the result
    // grows, not after all the matches are done.
    if (!length_ok(e, static_cast<long long>(r.size()))) return false;
  }
  r.append(s, pos, std::string::npos);
  out.set_char(r);
  return true;
}

bool char_class(const Node& n, Ev& e, Value& out, bool (*test)(unsigned char)) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  // Only the first byte decides, and an empty text is false for every class; the && keeps it from
  // being indexed.
  out.set_logic(!v->str().empty() && test(static_cast<unsigned char>(v->str()[0])));
  return true;
}
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool f_isalpha(const Node& n, Ev& e, Value& out) { return char_class(n, e, out, is_alpha866); }
bool f_isdigit(const Node& n, Ev& e, Value& out) { return char_class(n, e, out, digit); }
bool f_isupper(const Node& n, Ev& e, Value& out) { return char_class(n, e, out, is_upper866); }
bool f_islower(const Node& n, Ev& e, Value& out) { return char_class(n, e, out, is_lower866); }

bool f_soundex(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  out.set_char(soundex(v->str()));
  return true;
}

bool f_difference(const Node& n, Ev& e, Value& out) {
  const Value* a = text_arg(n, 0, e);
  if (!a) return false;
  const Value* b = text_arg(n, 1, e);
  if (!b) return false;
  std::string x = soundex(a->str()), y = soundex(b->str());
  int same = 0;
  // The codes are compared place by place, which gives 0 for nothing in common up to 4 for equal
  // codes. The loop relies on soundex returning at least four characters.
  for (size_t i = 0; i < 4; ++i) same += x[i] == y[i];
  out.set_num(same, -1, 0);
  return true;
}

bool f_descend(const Node& n, Ev& e, Value& out) {
  const Value* v = arg(n, 0, e);
  if (!v) return false;
  if (v->is_char()) {
    std::string& s = out.set_char();
    // The result has as many bytes as the source. Byte 65 becomes 191 and byte 66 becomes 190, so
    // "B" sorts ahead of "A".
    s = v->str();
    // Each byte inverted so that keys sort the other way round.
    for (char& c : s) c = static_cast<char>((256 - static_cast<unsigned char>(c)) & 0xFF);
  } else if (v->is_num()) {
    // Zero is handled apart because negating it would give a negative zero. The width and decimals
    // are kept from the argument.
    out.set_num(v->num() == 0 ? 0 : -v->num(), v->width(), v->dec());
  } else if (v->is_date()) {
    // The day number is taken from a fixed number, so a later date gives a smaller result. That
    // result is a number and no longer a date.
    out.set_num(5231808.0 - v->date().jd(), -1, 0);
  } else if (v->is_logic()) {
    out.set_logic(!v->logic());
  } else {
    return bad_arg(n, e);
  }
  return true;
}

bool f_empty(const Node& n, Ev& e, Value& out) {
  const Value* v = arg(n, 0, e);
  if (!v) return false;
  bool r = true;
  switch (v->type()) {
    case Type::Char:
    case Type::Memo:
      // Tabs and line ends count as empty here, although TRIM leaves them in place. A text of no
      // characters at all gives npos too, so it needs no case of its own.
      r = v->str().find_first_not_of(" \t\r\n") == std::string::npos;
      break;
    case Type::Num:
      r = v->num() == 0;
      break;
    case Type::Date:
      r = v->date().empty();
      break;
    case Type::Logic:
      r = !v->logic();
      break;
    case Type::Undef:
      r = true;
      break;
  }
  out.set_logic(r);
  return true;
}

bool f_type(const Node& n, Ev& e, Value& out) {
  const Value* v = text_arg(n, 0, e);
  if (!v) return false;
  out.set_char(TYPE(v->str(), e.ctx));
  return true;
}

bool f_valtype(const Node& n, Ev& e, Value& out) {
  const Value* v = arg(n, 0, e);
  if (!v) return false;
  // The values of Type are themselves the letters handed out, so a change to one of them changes
  // what expressions see from VALTYPE.
  out.set_char().assign(1, static_cast<char>(v->type()));
  return true;
}

// --- Dates -------------------------------------------------------------

bool date_part(const Node& n, Ev& e, Value& out, int which) {
  const Value* d = date_arg(n, 0, e);
  if (!d) return false;
  Date dd = d->date();
  int y, m, day;
  dd.ymd(y, m, day);
  // Any selector other than 0, 1 or 2 gives the weekday; f_dow passes 3.
  switch (which) {
    case 0:
      out.set_num(y, 5, 0);
      break;
    case 1:
      out.set_num(m, 3, 0);
      break;
    case 2:
      out.set_num(day, 3, 0);
      break;
    default:
      out.set_num(dd.dow(), 3, 0);
      break;
  }
  return true;
}
bool f_year(const Node& n, Ev& e, Value& out) { return date_part(n, e, out, 0); }
bool f_month(const Node& n, Ev& e, Value& out) { return date_part(n, e, out, 1); }
bool f_day(const Node& n, Ev& e, Value& out) { return date_part(n, e, out, 2); }
bool f_dow(const Node& n, Ev& e, Value& out) { return date_part(n, e, out, 3); }

bool f_cdow(const Node& n, Ev& e, Value& out) {
  const Value* d = date_arg(n, 0, e);
  if (!d) return false;
  // The empty date is tested first, so day_name is asked only about a real date. CMONTH does the
  // same with month_name.
  out.set_char(d->date().empty() ? "" : day_name(d->date().dow()));
  return true;
}

bool f_cmonth(const Node& n, Ev& e, Value& out) {
  const Value* d = date_arg(n, 0, e);
  if (!d) return false;
  out.set_char(d->date().empty() ? "" : month_name(d->date().month()));
  return true;
}

// --- Numbers -----------------------------------------------------------

bool f_abs(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  out.set_num(std::fabs(v->num()), v->width(), v->dec());
  return true;
}

bool f_int(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  double r = std::trunc(v->num());
  // Truncating -0.5 gives a negative zero; the test replaces it with a plain 0. ROUND and the
  // functions built on rounding do the same.
  out.set_num(r == 0 ? 0 : r, -1, 0);
  return true;
}

bool f_round(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  long long d = 0;
  if (!int_arg(n, 1, e, 0, d)) return false;
  // The digits are limited before the cast to int. Negative ones are allowed and round to the left
  // of the point: ROUND(1234, -2) is 1200. The decimals stored with the result have their own
  // range, 0..15, so here they are 0.
  d = std::clamp(d, -300LL, 300LL);
  double r = round_dec(v->num(), static_cast<int>(d));
  out.set_num(r == 0 ? 0 : r, -1, static_cast<int>(std::max(0LL, std::min(d, 15LL))));
  return true;
}

bool f_mod(const Node& n, Ev& e, Value& out) {
  const Value* a = num_arg(n, 0, e);
  if (!a) return false;
  const Value* b = num_arg(n, 1, e);
  if (!b) return false;
  // MOD(-7, 3) is -7 - 3 * floor(-2.33) = -7 + 9 = 2, where the C++ remainder would be -1; MOD(7,
  // -3) is -2. The zero divisor is taken out before the division.
  double x = a->num(), y = b->num();
  // The sign follows the divisor; MOD(x, 0) is x.
  double r = y == 0 ? x : x - y * std::floor(x / y);
  out.set_num(r, -1, std::max(num_dec(*a), num_dec(*b)));
  return true;
}

bool minmax(const Node& n, Ev& e, Value& out, bool want_max) {
  const Value* a = arg(n, 0, e);
  if (!a) return false;
  const Value* b = arg(n, 1, e);
  if (!b) return false;
  bool ok = (a->is_num() && b->is_num()) || (a->is_date() && b->is_date()) ||
            (a->is_char() && b->is_char());
  if (!ok) return bad_arg(n, e);
  bool a_less = false;
  // For texts the answer is worked out again below, but this call still has to succeed. The type
  // test above it has already ruled out mixed types and logical values.
  if (!compare(*a, *b, Op::Lt, e, a_less)) return false;
  if (a->is_char()) {
    // Texts compare over their whole length here.
    a_less = a->str() < b->str();
  }
  // MAX(3, 5) has a_less true and wants the maximum, so the second argument is taken; MIN(3, 5)
  // takes the first. The whole value is copied, with its type and format. For equal arguments MAX
  // gives the first and MIN the second.
  out = (a_less == want_max) ? *b : *a;
  return true;
}
bool f_max(const Node& n, Ev& e, Value& out) { return minmax(n, e, out, true); }
bool f_min(const Node& n, Ev& e, Value& out) { return minmax(n, e, out, false); }

bool rounding(const Node& n, Ev& e, Value& out, double (*fn)(double)) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  // One body serves CEILING, FLOOR and SIGN; the lambdas capture nothing, so they convert to the
  // plain function pointer wanted here.
  double r = fn(v->num());
  out.set_num(r == 0 ? 0 : r, -1, 0);
  return true;
}
double sign_of(double x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
bool f_ceiling(const Node& n, Ev& e, Value& out) {
  return rounding(n, e, out, [](double x) { return std::ceil(x); });
}
bool f_floor(const Node& n, Ev& e, Value& out) {
  return rounding(n, e, out, [](double x) { return std::floor(x); });
}
bool f_sign(const Node& n, Ev& e, Value& out) { return rounding(n, e, out, sign_of); }

bool f_log(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  double x = v->num();
  // LOG of zero or less overflows (STR shows asterisks).
  out.set_num(x > 0 ? std::log(x) : -HUGE_VAL, -1, std::max(2, num_dec(*v)));
  return true;
}

bool f_exp(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  // The result has at least two decimals, and more when the argument has more. LOG and SQRT follow
  // the same rule.
  out.set_num(std::exp(v->num()), -1, std::max(2, num_dec(*v)));
  return true;
}

bool f_sqrt(const Node& n, Ev& e, Value& out) {
  const Value* v = num_arg(n, 0, e);
  if (!v) return false;
  double x = v->num();
  // A negative argument gives 0 and no error, and the test keeps a NaN from getting into the
  // result.
  out.set_num(x > 0 ? std::sqrt(x) : 0, -1, std::max(2, num_dec(*v)));
  return true;
}

// --- Choice ------------------------------------------------------------

bool choose(const Node& n, Ev& e, const Node*& chosen) {
  const Value* c = arg(n, 0, e);
  if (!c) return false;
  if (!c->is_logic()) return bad_arg(n, e);
  chosen = n.kids[c->logic() ? 1 : 2].get();
  return true;
}

bool f_iif(const Node& n, Ev& e, Value& out) {
  const Node* k = nullptr;
  if (!choose(n, e, k)) return false;
  // The branch not chosen is never evaluated, so a condition can guard it: IIF(n = 0, 0, x / n)
  // does not reach the division when n is 0.
  return eval_node(*k, e, out);
}

// --- Work area ---------------------------------------------------------

bool f_recno(const Node&, Ev& e, Value& out) {
  out.set_num(db_recno(e.ctx.db), 7, 0);
  return true;
}
bool f_lastrec(const Node&, Ev& e, Value& out) {
  out.set_num(db_lastrec(e.ctx.db), 7, 0);
  return true;
}
bool f_eof(const Node&, Ev& e, Value& out) {
  out.set_logic(db_eof(e.ctx.db));
  return true;
}
bool f_bof(const Node&, Ev& e, Value& out) {
  out.set_logic(db_bof(e.ctx.db));
  return true;
}
bool f_found(const Node&, Ev& e, Value& out) {
  out.set_logic(db_found(e.ctx.db));
  return true;
}
bool f_deleted(const Node&, Ev& e, Value& out) {
  out.set_logic(db_deleted(e.ctx.db));
  return true;
}
bool f_fcount(const Node&, Ev& e, Value& out) {
  out.set_num(db_fcount(e.ctx.db), -1, 0);
  return true;
}
bool f_header(const Node&, Ev& e, Value& out) {
  out.set_num(db_header(e.ctx.db), -1, 0);
  return true;
}
bool f_recsize(const Node&, Ev& e, Value& out) {
  out.set_num(db_recsize(e.ctx.db), -1, 0);
  return true;
}
bool f_lupdate(const Node&, Ev& e, Value& out) {
  out.set_date(db_lupdate(e.ctx.db));
  return true;
}

bool f_fieldname(const Node& n, Ev& e, Value& out) {
  long long i = 0;
  if (!int_arg(n, 0, e, 0, i)) return false;
  // The range is tested before the number is cut down to int, so a huge argument cannot wrap round
  // to a valid position. Outside the range the result is an empty text, not an error.
  out.set_char(i > 0 && i <= 100000 ? db_fieldname(e.ctx.db, static_cast<int>(i)) : std::string());
  return true;
}

bool f_alias(const Node& n, Ev& e, Value& out) {
  long long i = 0;
  if (!int_arg(n, 0, e, 0, i)) return false;
  // One work area: number 0 (current) or 1.
  out.set_char(i == 0 || i == 1 ? db_alias(e.ctx.db) : std::string());
  return true;
}

bool f_indexkey(const Node& n, Ev& e, Value& out) {
  long long i = 0;
  if (!int_arg(n, 0, e, 0, i)) return false;
  // The same two numbers are accepted as in ALIAS; any other gives an empty text.
  out.set_char(i == 0 || i == 1 ? db_indexkey(e.ctx.db) : std::string());
  return true;
}

// In name order; the lookup scans them all (compile time only).
const FuncDef kFuncs[] = {
    {"ABS", 1, 1, f_abs},
    {"ALIAS", 0, 1, f_alias},
    {"ALLTRIM", 1, 1, f_alltrim},
    {"ASC", 1, 1, f_asc},
    {"AT", 2, 3, f_at},
    {"ATC", 2, 3, f_atc},
    {"BETWEEN", 3, 3, f_between},
    {"BIN2I", 1, 1, f_bin2i},
    {"BIN2L", 1, 1, f_bin2l},
    {"BIN2W", 1, 1, f_bin2w},
    {"BOF", 0, 0, f_bof},
    {"CDOW", 1, 1, f_cdow},
    {"CEILING", 1, 1, f_ceiling},
    {"CHR", 1, 1, f_chr},
    {"CHRTRAN", 3, 3, f_chrtran},
    {"CMONTH", 1, 1, f_cmonth},
    {"CTOD", 1, 1, f_ctod},
    {"DATE", 0, 0, f_date},
    {"DAY", 1, 1, f_day},
    {"DBF", 0, 0, f_alias},
    {"DELETED", 0, 0, f_deleted},
    {"DESCEND", 1, 1, f_descend},
    {"DIFFERENCE", 2, 2, f_difference},
    {"DOW", 1, 1, f_dow},
    {"DTOC", 1, 1, f_dtoc},
    {"DTOS", 1, 1, f_dtos},
    {"EMPTY", 1, 1, f_empty},
    {"EOF", 0, 0, f_eof},
    {"EXP", 1, 1, f_exp},
    {"FCOUNT", 0, 0, f_fcount},
    {"FIELD", 1, 1, f_fieldname},
    {"FIELDNAME", 1, 1, f_fieldname},
    {"FLOOR", 1, 1, f_floor},
    {"FOUND", 0, 0, f_found},
    {"HEADER", 0, 0, f_header},
    {"IF", 3, 3, f_iif},
    {"IIF", 3, 3, f_iif},
    {"I2BIN", 1, 1, f_i2bin},
    {"INDEXKEY", 0, 1, f_indexkey},
    {"INLIST", 2, 64, f_inlist},
    {"INT", 1, 1, f_int},
    {"ISALPHA", 1, 1, f_isalpha},
    {"ISDIGIT", 1, 1, f_isdigit},
    {"ISLOWER", 1, 1, f_islower},
    {"ISUPPER", 1, 1, f_isupper},
    {"LASTREC", 0, 0, f_lastrec},
    {"LEFT", 2, 2, f_left},
    {"LEN", 1, 1, f_len},
    {"L2BIN", 1, 1, f_l2bin},
    {"LOG", 1, 1, f_log},
    {"LOWER", 1, 1, f_lower},
    {"LTRIM", 1, 1, f_ltrim},
    {"LUPDATE", 0, 0, f_lupdate},
    {"MAX", 2, 2, f_max},
    {"MIN", 2, 2, f_min},
    {"MOD", 2, 2, f_mod},
    {"MONTH", 1, 1, f_month},
    {"OCCURS", 2, 2, f_occurs},
    {"PADC", 2, 3, f_padc},
    {"PADL", 2, 3, f_padl},
    {"PADR", 2, 3, f_padr},
    {"PROPER", 1, 1, f_proper},
    {"RAT", 2, 2, f_rat},
    {"RECCOUNT", 0, 0, f_lastrec},
    {"RECNO", 0, 0, f_recno},
    {"RECSIZE", 0, 0, f_recsize},
    {"REPLICATE", 2, 2, f_replicate},
    {"RIGHT", 2, 2, f_right},
    {"ROUND", 2, 2, f_round},
    {"RTRIM", 1, 1, f_trim},
    {"SECONDS", 0, 0, f_seconds},
    {"SIGN", 1, 1, f_sign},
    {"SOUNDEX", 1, 1, f_soundex},
    {"SPACE", 1, 1, f_space},
    {"SQRT", 1, 1, f_sqrt},
    {"STR", 1, 3, f_str},
    {"STRTRAN", 2, 5, f_strtran},
    {"STRZERO", 1, 3, f_strzero},
    {"STUFF", 4, 4, f_stuff},
    {"SUBSTR", 2, 3, f_substr},
    {"TIME", 0, 0, f_time},
    {"TRANSFORM", 2, 2, f_transform},
    {"TRIM", 1, 1, f_trim},
    {"TYPE", 1, 1, f_type},
    {"UPPER", 1, 1, f_upper},
    {"VAL", 1, 1, f_val},
    {"VALTYPE", 1, 1, f_valtype},
    {"YEAR", 1, 1, f_year},
};

}  // namespace

// Exact names are tried over the whole table first, so STR is found although STRTRAN and STRZERO
// begin with it. Names are compared as given, so the caller must pass them in upper case. The
// pointer leads into a static table and stays valid.
const FuncDef* find_function(std::string_view name) {
  for (const FuncDef& f : kFuncs)
    if (name == f.name) return &f;
  // Four letters or more may abbreviate a name, when only one fits.
  if (name.size() < 4) return nullptr;
  const FuncDef* hit = nullptr;
  for (const FuncDef& f : kFuncs) {
    std::string_view full = f.name;
    if (full.size() > name.size() && full.substr(0, name.size()) == name) {
      // Two names for one function do not clash: "FIEL" fits FIELD and FIELDNAME, which share
      // f_fieldname, and the first entry is returned. "BIN2" fits three different functions and is
      // refused.
      if (hit && hit->fn != f.fn) return nullptr;
      if (!hit) hit = &f;
    }
  }
  return hit;
}

// Writes the text of STR, DTOS or IIF straight to the end of buf, without a Value for the result.
// False means an error. True with done still false means that nothing was written and the caller
// has to evaluate the node the usual way.
bool eval_append(const Node& n, Ev& e, std::string& buf, bool& done) {
  done = false;
  std::string_view raw;
  // The order of the tests matters: field_raw has to fill raw before canonical_number looks at it.
  // A field whose stored bytes are not in that form goes on to the general STR path below.
  if (n.fn->fn == f_str && n.kids.size() == 1 && field_raw(*n.kids[0], e, 'N', raw) &&
      canonical_number(raw, n.kids[0]->slot.dec)) {
    buf.append(raw.data(), raw.size());  // STR(field) is the field as stored
    done = true;
    return true;
  }
  if (n.fn->fn == f_dtos && field_raw(*n.kids[0], e, 'D', raw)) {
    // A valid stored date is its own DTOS; anything else is the blank date.
    if (stored_date_valid(raw))
      buf.append(raw.data(), 8);
    else
      buf.append(8, ' ');
    done = true;
    return true;
  }
  if (n.fn->fn == f_str) {
    // buf already holds the caller's text, so a failure cuts it back to this length and leaves
    // that text as it was.
    size_t mark = buf.size();
    if (!str_into(n, e, buf)) {
      buf.resize(mark);
      return false;
    }
    done = true;
    return true;
  }
  if (n.fn->fn == f_dtos) {
    const Value* d = date_arg(n, 0, e);
    if (!d) return false;
    d->date().append_dtos(buf);
    done = true;
    return true;
  }
  if (n.fn->fn == f_iif) {
    const Node* k = nullptr;
    if (!choose(n, e, k)) return false;
    // The chosen branch is first offered to append_text, so that a nested STR or DTOS can also
    // write directly; d tells whether it did.
    bool d = false;
    if (!append_text(*k, e, buf, d)) return false;
    if (!d) {
      // Any other branch: evaluated, and appended when it is text.
      if (!eval_node(*k, e, k->tmp)) return false;
      // The type error names "+" because the text is being joined to what buf already holds.
      if (!k->tmp.is_char()) return e.type_error("+");
      buf += k->tmp.str();
    }
    done = true;
    return true;
  }
  return true;
}

}  // namespace runtime::exprd
