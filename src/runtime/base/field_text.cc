/*
 * Turns the text of numbers into exact decimal digits, and those digits into the text to show,
 * store or export, keeping no state between calls. parse_decimal sorts the bytes into blank,
 * overflow, number or garbage and splits a number into integer digits and decimals with any
 * exponent applied. decimal_digits rounds those digits to a given count of decimals, which
 * number_shown and number_str then fit to a width. A value that carries no text is left to its
 * double. field_export_text picks the form by type letter and hands N and F to number_export.
 */
#include "runtime/base/field_text.h"

#include <algorithm>
#include <cstdio>

namespace runtime {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool blank_byte(char c) { return c == ' ' || c == '\0' || (c >= '\t' && c <= '\r'); }
bool pad_byte(char c) { return blank_byte(c) || c == '*'; }

// An exponent past this is far beyond any field's width and any double:
// its digits are not spelt out.
constexpr long kMaxExponent = 1100;

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// All zeros give "", the form that zero() and same_decimal() rely on for an integer part of 0.
std::string strip_zeros(std::string_view digits) {
  size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

// Counts the decimals up to the last nonzero one: "2500" gives 2, "000" gives 0.
size_t significant_decimals(const std::string& frac) {
  size_t n = frac.size();
  while (n > 0 && frac[n - 1] == '0') --n;
  return n;
}

// The stored bytes less their padding (blanks, NULs, asterisks).
std::string_view unpadded(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n && pad_byte(s[i])) ++i;
  while (n > i && pad_byte(s[n - 1])) --n;
  return s.substr(i, n - i);
}

}  // namespace

bool DecimalText::zero() const {
  return whole.empty() && frac.find_first_not_of('0') == std::string::npos;
}

DecimalText parse_decimal(std::string_view text) {
  DecimalText x;
  // Trimming takes asterisks away as well, so they are noted first: afterwards "****" and four
  // blanks are both empty, and only this flag tells Overflow from Blank.
  bool stars = false;
  for (char c : text) stars |= c == '*';
  const std::string_view s = unpadded(text);
  if (s.empty()) {
    x.kind = stars ? DecimalText::Kind::Overflow : DecimalText::Kind::Blank;
    return x;
  }
  // Set before the scan so that each early return below reports garbage, with whole and frac still
  // empty.
  x.kind = DecimalText::Kind::NotANumber;
  size_t p = 0;
  bool neg = false;
  if (s[p] == '+' || s[p] == '-') {
    neg = s[p] == '-';
    ++p;
    while (p < s.size() && s[p] == ' ') ++p;
  }
  std::string mant;
  // -1 means no point yet, since 0 is a real position (".5"). A second point ends the scan, and
  // the check for leftover text then refuses "1.2.3".
  long point = -1;  // digits before the point
  for (; p < s.size(); ++p) {
    const char c = s[p];
    if (is_digit(c)) {
      mant += c;
    } else if ((c == '.' || c == ',') && point < 0) {
      point = static_cast<long>(mant.size());
    } else {
      break;
    }
  }
  if (mant.empty()) return x;
  if (point < 0) point = static_cast<long>(mant.size());
  long e = 0;
  bool exponent = false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    size_t q = p + 1;
    bool eneg = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) eneg = s[q++] == '-';
    const size_t d0 = q;
    // The cap is applied at each digit, so a long run of exponent digits cannot overflow e, and
    // the zeros added below stay bounded.
    for (; q < s.size() && is_digit(s[q]); ++q) e = std::min(e * 10 + (s[q] - '0'), kMaxExponent);
    if (q == d0) return x;  // a cut exponent
    p = q;
    exponent = true;
    if (eneg) e = -e;
  }
  if (p != s.size()) return x;
  // Where the point falls in mant once the exponent is applied. "1.5E3" has mant "15", point 1 and
  // np 4, so two zeros are added: "1500". "1.5E-3" has np -2, so frac becomes "0015".
  const long np = point + e;
  const long m = static_cast<long>(mant.size());
  if (np <= 0) {
    x.frac = std::string(static_cast<size_t>(-np), '0') + mant;
  } else if (np >= m) {
    x.whole = mant + std::string(static_cast<size_t>(np - m), '0');
  } else {
    x.whole = mant.substr(0, static_cast<size_t>(np));
    x.frac = mant.substr(static_cast<size_t>(np));
  }
  // Stripped only after the point has moved: "0.05E2" gives whole "005" here, which becomes "5".
  x.whole = strip_zeros(x.whole);
  x.neg = neg;
  x.exponent = exponent;
  x.kind = DecimalText::Kind::Number;
  return x;
}

std::string decimal_digits(const DecimalText& x, int dec) {
  if (dec < 0) dec = 0;
  const size_t d = static_cast<size_t>(dec);
  std::string w = x.whole, f = x.frac;
  if (f.size() > d) {
    const bool up = f[d] >= '5';
    f.resize(d);
    if (up) {
      // Integer digits and decimals are joined so that a carry can cross the point. 9.996 at 2
      // decimals gives "999", which turns into "1000".
      std::string all = w + f;
      size_t i = all.size();
      while (i > 0 && all[i - 1] == '9') all[--i] = '0';
      if (i == 0)
        all.insert(0, 1, '1');
      else
        ++all[i - 1];
      // Split from the right, because the carry may have added a digit: "1000" with d = 2 is "10"
      // and "00".
      w = all.substr(0, all.size() - d);
      f = all.substr(all.size() - d);
    }
  } else {
    f.append(d - f.size(), '0');
  }
  w = strip_zeros(w);
  if (w.empty()) w = "0";
  // The sign is decided after rounding, so -0.004 at 2 decimals is "0.00".
  const bool nonzero = w != "0" || f.find_first_not_of('0') != std::string::npos;
  std::string out = x.neg && nonzero ? "-" : "";
  out += w;
  if (d > 0) {
    out += '.';
    out += f;
  }
  return out;
}

bool same_decimal(const DecimalText& a, const DecimalText& b) {
  // Zeros match whatever their sign. Kind is not compared, so blanks, asterisks and garbage, which
  // have no digits, also equal 0.
  if (a.zero() && b.zero()) return true;
  return a.neg == b.neg && a.whole == b.whole &&
         a.frac.substr(0, significant_decimals(a.frac)) ==
             b.frac.substr(0, significant_decimals(b.frac));
}

Value number_from_field(std::string_view raw, int len, int dec) {
  return Value::num_text(read_number(raw), len, dec, std::string(raw));
}

bool plain_number(std::string_view shown) {
  bool digit = false, point = false, sign = false;
  for (char c : shown) {
    if (is_digit(c)) {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else if (c == '-' && !sign && !digit && !point) {
      sign = true;
    } else if (c != ' ') {
      return false;
    }
  }
  return digit;
}

std::string number_shown(const Value& v, int width, int dec) {
  if (width <= 0) return "";
  // Leaves room for a digit and the point: width 5 allows 3 decimals at most, width 2 or less
  // none.
  if (dec > 0 && dec > width - 2) dec = width > 1 ? width - 2 : 0;
  if (dec < 0) dec = 0;
  const size_t w = static_cast<size_t>(width);
  if (!v.has_num_text()) return field_num(v.num(), width, dec);
  const std::string& t = v.num_text();
  if (t.size() == w && str_num_canonical(t, dec)) return t;
  DecimalText x = parse_decimal(t);
  switch (x.kind) {
    case DecimalText::Kind::Overflow:
      return std::string(w, '*');
    case DecimalText::Kind::NotANumber: {
      // Shown as stored: nothing of it is a value to make up digits for.
      std::string s(t);
      std::replace(s.begin(), s.end(), '\0', ' ');
      if (s.size() == w) return s;
      std::string_view u = unpadded(s);
      return u.size() <= w ? pad_left(std::string(u), w) : std::string(w, '*');
    }
    case DecimalText::Kind::Blank:
    case DecimalText::Kind::Number:
      break;
  }
  // The declared decimals when they hold the value; else the decimals its
  // own digits need, then fewer, as long as the text is too wide. A point
  // and d decimals need d + 2 columns at least.
  const int most = std::max(0, width - 2);
  // For 31647227904 at width 12 with dec 3, first is 3; the text needs 15, 14 and 13 columns at 3,
  // 2 and 1 decimals, and fits with 11 at none.
  const int first = std::min(std::max(dec, static_cast<int>(significant_decimals(x.frac))), most);
  for (int d = first; d >= 0; --d) {
    std::string s = decimal_digits(x, d);
    if (s.size() <= w) return pad_left(std::move(s), w);
  }
  // Reached when the integer digits alone are too wide: "1E20" at width 10 needs 21 columns in
  // plain form, so the stored text is shown.
  std::string_view stored = unpadded(t);
  if (!stored.empty() && stored.size() <= w) return pad_left(std::string(stored), w);
  return std::string(w, '*');
}

std::string number_to_field(const Value& v, int len, int dec) { return number_shown(v, len, dec); }

std::optional<Value> number_typed(std::string_view text, int len, int dec) {
  DecimalText x = parse_decimal(text);
  if (x.kind == DecimalText::Kind::Blank) return Value::num_text(0, len, dec, "0");
  // Asterisks alone are refused here, unlike blanks.
  if (!x.number()) return std::nullopt;
  std::string_view u = unpadded(text);
  return Value::num_text(read_number(u), len, dec, std::string(u));
}

Value number_negated(const Value& v) {
  if (!v.has_num_text()) return Value::num(-v.num(), v.width(), v.dec());
  std::string_view t = unpadded(v.num_text());
  std::string text;
  // The sign is changed in the text itself, since digits rebuilt from the double could differ from
  // those stored. "+5" becomes "-5", and "- 5" becomes "5".
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    size_t i = 1;
    while (i < t.size() && t[i] == ' ') ++i;
    text = (t[0] == '+' ? "-" : "") + std::string(t.substr(i));
  } else {
    text = "-" + std::string(t);
  }
  return Value::num_text(-v.num(), v.width(), v.dec(), std::move(text));
}

bool number_str(const Value& v, int width, int dec, std::string& out) {
  if (!v.has_num_text()) return false;
  DecimalText x = parse_decimal(v.num_text());
  // Blanks go on as 0, while asterisks and garbage return false with `out` untouched.
  if (!x.number() && x.kind != DecimalText::Kind::Blank) return false;
  if (width <= 0) return true;
  if (dec > 0 && dec > width - 2) dec = width > 1 ? width - 2 : 0;
  std::string s = decimal_digits(x, dec);
  const size_t w = static_cast<size_t>(width);
  if (s.size() > w) {
    out.append(w, '*');
  } else {
    out.append(w - s.size(), ' ');
    out += s;
  }
  return true;
}

std::string number_export(std::string_view raw, int len, int) {
  DecimalText x = parse_decimal(raw);
  switch (x.kind) {
    case DecimalText::Kind::Blank:
    case DecimalText::Kind::Overflow:
      return "";
    case DecimalText::Kind::NotANumber: {
      size_t i = 0, n = raw.size();
      while (i < n && blank_byte(raw[i])) ++i;
      while (n > i && blank_byte(raw[n - 1])) --n;
      return std::string(raw.substr(i, n - i));
    }
    case DecimalText::Kind::Number:
      break;
  }
  std::string plain = x.neg && !x.zero() ? "-" : "";
  plain += x.whole.empty() ? "0" : x.whole;
  if (!x.frac.empty()) plain += "." + x.frac;
  // "1.5E3" in a field of 10 comes out as "1500"; "1E20" there would take 21 characters and keeps
  // its stored form. Without an exponent the width does not matter.
  if (!x.exponent || plain.size() <= static_cast<size_t>(std::max(len, 0))) return plain;
  return std::string(unpadded(raw));
}

std::string field_export_text(char type, int len, int dec, std::string_view raw) {
  switch (type) {
    case 'C': {
      // Only the end is trimmed; leading blanks belong to the text.
      size_t n = raw.size();
      while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
      return std::string(raw.substr(0, n));
    }
    case 'N':
    case 'F':
      return number_export(raw, len, dec);
    case 'D': {
      const Date d = Date::from_dtos(raw);
      if (!d.empty()) {
        char b[16];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", d.year(), d.month(), d.day());
        return b;
      }
      size_t i = 0, n = raw.size();
      while (i < n && (raw[i] == ' ' || raw[i] == '\0')) ++i;
      while (n > i && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
      std::string t(raw.substr(i, n - i));
      // Eight zeros count as a blank date.
      return t == "00000000" ? "" : t;
    }
    case 'L': {
      const char c = raw.empty() ? ' ' : raw[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return "T";
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return "F";
      return "";
    }
    default:
      return "";
  }
}

}  // namespace runtime
