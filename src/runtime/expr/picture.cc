/*
 * Turns values into the text a picture describes, and reads typed dates back by the positions of
 * the date format. display_text has parse_picture split the picture into function flags and a
 * template, then chooses a path by value type: text goes character by character through the
 * template, numbers are placed digit by digit and then decorated, and dates become text first.
 * Characters are single bytes, so a template and its text line up by index. Apart from the out
 * parameter of parse_date, results are returned as new values and nothing is kept between calls.
 */
#include "runtime/expr/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "runtime/base/field_text.h"
#include "runtime/expr/picture_text.h"

namespace runtime {

namespace pic {

// Bytes 128-175 and 224-241 are the Cyrillic letters as code page 866 places them; the gap between
// them holds no letters.
bool is_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 175) ||
         (c >= 224 && c <= 241);
}

// Lower-case Cyrillic comes in two runs with different distances to upper case: 175 maps to 143
// and 224 to 144, so the results join into one run.
unsigned char upper_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 160 && c <= 175) return static_cast<unsigned char>(c - 32);  // а-п
  if (c >= 224 && c <= 239) return static_cast<unsigned char>(c - 80);  // р-я
  if (c == 241) return 240;                                             // ё
  return c;
}

std::string upper_text(std::string_view s) {
  std::string r(s);
  for (char& ch : r) ch = static_cast<char>(upper_char(static_cast<unsigned char>(ch)));
  return r;
}

namespace {

// Knows upper case only, so formats must pass through format_upper first.
bool is_date_letter(char c) { return c == 'D' || c == 'M' || c == 'Y'; }

// The date format in upper case; "" is the start-up one.
std::string format_upper(std::string_view s) {
  if (s.empty()) s = "DD.MM.YY";
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

std::string date_text(Date d, std::string_view format) {
  std::string f = format_upper(format);
  int y = 0, m = 0, dd = 0;
  d.ymd(y, m, dd);
  std::string out;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (!is_date_letter(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < f.size() && f[j] == c) ++j;
    int n = static_cast<int>(j - i);
    // An empty date keeps its separators and gets blanks for the digits, so the text is as wide as
    // for a real date.
    if (d.empty()) {
      out.append(n, ' ');
    } else {
      int v = c == 'D' ? dd : c == 'M' ? m : y;
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*d", n, v);
      std::string t = buf;
      out += t.substr(t.size() - n);  // YY: the last two digits
    }
    i = j;
  }
  return out;
}

// "DD.MM.YY" gives "99.99.99": each digit place keeps the index at which parse_date will look for
// it.
std::string date_template(std::string_view format) {
  std::string f = format_upper(format);
  for (char& c : f)
    if (is_date_letter(c)) c = '9';
  return f;
}

// Reads each part from the columns its letters occupy in the format; what the text holds in
// separator columns is not checked. `out` becomes an empty date on Blank and is left untouched on
// Invalid.
DateParse parse_date(std::string_view text, const EvalSettings& s, Date& out, Date keep) {
  std::string f = format_upper(s.date_format);
  int part[3] = {-1, -1, -1};  // D M Y
  int ydigits = 0;
  bool any = false, bad = false;
  for (size_t i = 0; i < f.size();) {
    char c = f[i];
    if (!is_date_letter(c)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < f.size() && f[j] == c) ++j;
    int v = 0, digits = 0;
    for (size_t k = i; k < j; ++k) {
      // Text shorter than the format reads as blanks, and blanks within a part are skipped, so "5
      // " and " 5" both give 5.
      unsigned char ch = k < text.size() ? static_cast<unsigned char>(text[k]) : ' ';
      if (ch >= '0' && ch <= '9') {
        v = v * 10 + (ch - '0');
        ++digits;
      } else if (ch != ' ') {
        bad = true;
      }
    }
    if (digits) any = true;
    int idx = c == 'D' ? 0 : c == 'M' ? 1 : 2;
    // -1 marks a part without digits, which keeps it apart from a typed zero.
    part[idx] = digits ? v : -1;
    if (idx == 2) ydigits = digits;
    i = j;
  }
  if (!any && !bad) {
    out = Date();
    return DateParse::Blank;
  }
  if (bad || part[0] < 0 || part[1] < 0 || part[2] < 0) return DateParse::Invalid;
  int y = part[2];
  // The digits typed count here, not the letters in the format. With `keep` in 1987, a typed 05
  // becomes 1905. Without it the epoch decides: for 1950, 50 gives 1950, while 49 gives 1949,
  // which is too early and moves to 2049.
  if (ydigits <= 2 && !keep.empty()) {
    y += keep.year() / 100 * 100;
  } else if (ydigits <= 2) {
    int century = s.epoch / 100 * 100;
    y += century;
    if (y < s.epoch) y += 100;
  }
  if (!Date::valid_ymd(y, part[1], part[0])) return DateParse::Invalid;
  out = Date::from_ymd(y, part[1], part[0]);
  return DateParse::Ok;
}

std::string number_in_template(const Value& n, std::string_view tmpl) {
  // Stored bytes that are no plain number at the value's width (asterisks,
  // garbage, an exponent no plain text fits) show as stored through a
  // template as wide, as everywhere else.
  if (n.has_num_text() && n.width() == static_cast<int>(tmpl.size())) {
    std::string form = number_form(n);
    if (!plain_number(form)) return form;
  }
  size_t point = tmpl.find('.');
  int int_places = 0, dec_places = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (!is_digit_place(tmpl[i])) continue;
    if (point != std::string_view::npos && i > point)
      ++dec_places;
    else
      ++int_places;
  }
  bool neg = false;
  // Wide enough for the template's places, a sign and the point.
  std::string digits = str_num(n, std::max(40, int_places + dec_places + 3), dec_places);
  size_t first = digits.find_first_not_of(' ');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  if (!digits.empty() && digits[0] == '-') {
    neg = true;
    digits.erase(0, 1);
  }
  std::string ip = digits, fp;
  if (size_t p = digits.find('.'); p != std::string::npos) {
    ip = digits.substr(0, p);
    fp = digits.substr(p + 1);
  }
  // A template such as ".99" has no place for the leading zero of 0.50, which would otherwise
  // count as overflow.
  if (int_places == 0 && ip == "0") ip.clear();
  // The minus needs a digit place of its own: -123 does not fit "999" and fills it with asterisks,
  // the point excepted.
  int need = static_cast<int>(ip.size()) + (neg ? 1 : 0);
  std::string out(tmpl);
  if (need > int_places) {
    for (size_t i = 0; i < out.size(); ++i)
      if (i != point) out[i] = '*';
    return out;
  }
  // Integer part, right to left.
  size_t end = point == std::string_view::npos ? tmpl.size() : point;
  int left = static_cast<int>(ip.size());
  bool sign_done = !neg;
  // The minus takes the first free digit place left of the number, and a comma with no digits left
  // to place turns blank: -1234 in "99,999" gives "-1,234", and -12 in "9,999" gives "  -12".
  for (size_t k = end; k-- > 0;) {
    char t = tmpl[k];
    if (is_digit_place(t)) {
      if (left > 0) {
        out[k] = ip[--left];
      } else if (!sign_done) {
        out[k] = '-';
        sign_done = true;
      } else {
        out[k] = t == '*' ? '*' : t == '$' ? '$' : ' ';
      }
    } else if (t == ',') {
      out[k] = left > 0 ? ',' : ' ';
    }
  }
  // Decimals, left to right.
  if (point != std::string_view::npos) {
    size_t d = 0;
    for (size_t k = point + 1; k < tmpl.size(); ++k)
      if (is_digit_place(tmpl[k])) out[k] = d < fp.size() ? fp[d++] : '0';
  }
  return out;
}

std::string declared_template(const Value& v) {
  // The text form of zero at the value's width shows where the point is.
  std::string t = str_num(Value::num(0, v.width(), v.dec()));
  // Leading blanks become places too: "  0.00" turns into "999.99".
  for (char& c : t) c = c == '.' ? '.' : '9';
  return t;
}

std::string number_form(const Value& v) {
  return v.width() >= 0 ? number_shown(v, v.width(), v.dec()) : str_num(v);
}

// Text that is no plain number, such as asterisks, cannot show where the point belongs, so the
// declared width and decimals supply the template.
std::string number_template(const Value& v) {
  std::string t = number_form(v);
  if (!plain_number(t)) return declared_template(v);
  for (char& c : t) c = c == '.' ? '.' : '9';
  return t;
}

}  // namespace pic

// With a leading '@', letters up to the first blank are functions and the rest is the template;
// otherwise the whole picture is the template.
Picture parse_picture(std::string_view pic) {
  Picture p;
  size_t i = 0;
  if (!pic.empty() && pic[0] == '@') {
    i = 1;
    while (i < pic.size() && pic[i] != ' ') {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pic[i])));
      ++i;
      switch (c) {
        case 'K':
          p.k = true;
          break;
        case 'B':
          p.b = true;
          break;
        case '!':
          p.upper = true;
          break;
        case 'R':
          p.r = true;
          break;
        case 'Z':
          p.z = true;
          break;
        case 'A':
          p.alpha = true;
          break;
        case '(':
          p.paren = true;
          break;
        case 'C':
          p.cr = true;
          break;
        case 'X':
          p.db = true;
          break;
        case 'D':
          p.date = true;
          break;
        case 'E':
          p.european = true;
          break;
        case 'S': {
          int n = 0;
          // The bound stops `n` at six digits, before it could overflow; further digits fall to
          // the default case and are ignored.
          while (i < pic.size() && pic[i] >= '0' && pic[i] <= '9' && n < 100000)
            n = n * 10 + (pic[i++] - '0');
          p.s = n;
          break;
        }
        default:
          break;  // unknown functions are ignored
      }
    }
    // Only one blank is dropped; further ones belong to the template.
    if (i < pic.size()) ++i;  // the blank before the template
  }
  p.tmpl = std::string(pic.substr(i));
  return p;
}

namespace {

bool is_template_char(char t) {
  return t == '9' || t == '#' || t == 'X' || t == '!' || t == 'A' || t == 'N' || t == 'L' ||
         t == 'Y';
}

// The template fixes the length: longer values are cut, shorter ones padded with blanks. "12345"
// through "99-99" gives "12-45", as the literal uses up the 3; with @R it gives "12-34".
std::string text_through(const std::string& value, const Picture& p) {
  if (p.tmpl.empty()) return p.upper ? pic::upper_text(value) : value;
  std::string out;
  size_t vi = 0;
  for (char t : p.tmpl) {
    if (is_template_char(t)) {
      unsigned char c = vi < value.size() ? static_cast<unsigned char>(value[vi]) : ' ';
      ++vi;
      if (t == '!' || p.upper || t == 'Y' || t == 'L') c = pic::upper_char(c);
      out += static_cast<char>(c);
    } else {
      out += t;
      if (!p.r) ++vi;  // without @R the literal stands in the value's place
    }
  }
  return out;
}

std::string number_through(const Value& v, const Picture& p) {
  double n = v.num();
  bool neg = n < 0;
  // Parentheses or DB replace the minus, so it must go before the digits are placed: -123 then
  // fits "999".
  bool own_sign = neg && (p.paren || p.db);
  // The sign shown by the picture: the value without it, its digits kept.
  const Value m = own_sign ? number_negated(v) : v;
  std::string s;
  if (p.tmpl.empty()) {
    s = pic::number_form(m);
  } else {
    s = pic::number_in_template(m, p.tmpl);
  }
  // Blanking comes after formatting to keep the width, and before the suffixes, so a blanked zero
  // gets no CR.
  if (p.z && n == 0) return std::string(s.size(), ' ');
  if (p.b) {
    size_t f = s.find_first_not_of(' ');
    std::string t = f == std::string::npos ? "" : s.substr(f);
    s = t + std::string(s.size() - t.size(), ' ');
  }
  // The opening parenthesis takes over one leading blank if there is one: "  12" becomes " (12)".
  // Trailing blanks left by @B absorb the added width.
  if (own_sign && p.paren) {
    size_t f = s.find_first_not_of(' ');
    if (f == std::string::npos) f = s.size();
    size_t e = s.find_last_not_of(' ');
    std::string body = f < s.size() ? s.substr(f, e - f + 1) : "";
    std::string wrapped = "(" + body + ")";
    std::string lead = f > 0 ? std::string(f - 1, ' ') : "";
    s = lead + wrapped +
        std::string(
            s.size() > lead.size() + wrapped.size() ? s.size() - lead.size() - wrapped.size() : 0,
            ' ');
  }
  if (p.cr && !neg) s += " CR";
  if (p.db && neg) s += " DB";
  // Swapped last and in one pass, because number_in_template looks for '.' as the decimal point:
  // "1,234.50" becomes "1.234,50".
  if (p.european)
    for (char& c : s) c = c == '.' ? ',' : c == ',' ? '.' : c;
  return s;
}

}  // namespace

std::string display_text(const Value& v, std::string_view picture, const EvalSettings& s) {
  Picture p = parse_picture(picture);
  switch (v.type()) {
    case Type::Char:
    case Type::Memo:
      return text_through(v.str(), p);
    case Type::Num:
      return number_through(v, p);
    case Type::Date: {
      std::string t = pic::date_text(v.date(), p.european ? "DD/MM/YY" : s.date_format);
      if (!p.tmpl.empty()) {
        Picture q = p;
        // The date text already has separators, so template literals must replace them: "31.12.24"
        // through "99/99/99" gives "31/12/24". With @R the points would land in digit places.
        q.r = false;
        t = text_through(t, q);
      }
      return t;
    }
    case Type::Logic: {
      bool yn = !p.tmpl.empty() && (p.tmpl[0] == 'Y' || p.tmpl[0] == 'y');
      return v.logic() ? (yn ? "Y" : "T") : (yn ? "N" : "F");
    }
    case Type::Undef:
      break;
  }
  return "";
}

}  // namespace runtime
