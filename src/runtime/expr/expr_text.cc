// Text helpers of the expression engine: date texts in a date format, VAL, SOUNDEX, and decoding of
// stored field bytes.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/base/codepage.h"
#include "runtime/expr/expr_internal.h"

namespace runtime {

namespace exprd {

namespace {

double pow10i(int n) {
  static const double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  return n >= 0 && n <= 22 ? kPow[n] : std::pow(10.0, n);
}

// Digits [b, e) with an optional point, as a double; `dec` digits after it.
double number_text(const char* b, const char* e, int& dec) {
  unsigned long long mant = 0;
  int digits = 0;
  dec = 0;
  bool point = false;
  for (const char* p = b; p < e; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    if (digits > 0 || *p != '0') ++digits;
    if (digits <= 18) mant = mant * 10 + static_cast<unsigned>(*p - '0');
    if (point) ++dec;
  }
  if (digits <= 15 && dec <= 22) return static_cast<double>(mant) / pow10i(dec);
  double v = 0;
  std::from_chars(b, e, v);
  return v;
}

}  // namespace

std::string soundex(std::string_view s) {
  // Letter codes A..Z; 0 for vowels (they separate equal codes), '-' for H
  // and W (they do not).
  static const char kCode[] = "0123012-02245501262301-202";
  std::string r;
  char last = 0;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    if (c < 'A' || c > 'Z') continue;
    char code = kCode[c - 'A'];
    if (r.empty()) {
      r += static_cast<char>(c);
      last = code;
      continue;
    }
    if (code == '-') continue;
    if (code != '0' && code != last) r += code;
    last = code;
    if (r.size() == 4) break;
  }
  if (r.empty()) return "0000";
  r.resize(4, '0');
  return r;
}

const char* month_name(int m) {
  static const char* kNames[] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};
  return m >= 1 && m <= 12 ? kNames[m - 1] : "";
}

const char* day_name(int dow) {
  static const char* kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
  return dow >= 1 && dow <= 7 ? kNames[dow - 1] : "";
}

double parse_val(std::string_view s, int& dec) {
  dec = 0;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  size_t b = i;
  bool point = false;
  while (i < s.size() &&
         (std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] == '.' && !point))) {
    if (s[i] == '.') point = true;
    ++i;
  }
  if (i == b) return 0;
  double v = number_text(s.data() + b, s.data() + i, dec);
  return neg && v != 0 ? -v : v;
}

Date decode_date(std::string_view raw) { return Date::from_dtos(raw); }

// Whether a numeric field's stored text is exactly what STR() makes of its
// value: right-aligned, no leading zeros, the field's decimals, a minus only
// before a non-zero value, and few enough digits to survive a double.
bool canonical_number(std::string_view r, int dec) {
  size_t i = 0, n = r.size();
  while (i < n && r[i] == ' ') ++i;
  bool neg = i < n && r[i] == '-';
  if (neg) ++i;
  size_t b = i;
  bool nonzero = false;
  while (i < n && r[i] >= '0' && r[i] <= '9') nonzero |= r[i++] != '0';
  size_t ip = i - b;
  if (ip == 0 || (ip > 1 && r[b] == '0')) return false;
  size_t fp = 0;
  if (dec > 0) {
    if (i >= n || r[i] != '.') return false;
    ++i;
    size_t f0 = i;
    while (i < n && r[i] >= '0' && r[i] <= '9') nonzero |= r[i++] != '0';
    fp = i - f0;
    if (fp != static_cast<size_t>(dec)) return false;
  }
  return i == n && ip + fp <= 15 && (!neg || nonzero) &&
         (dec == 0 || static_cast<int>(n) - 2 >= dec);
}

bool stored_date_valid(std::string_view r) {
  if (r.size() != 8) return false;
  for (char c : r)
    if (c < '0' || c > '9') return false;
  return Date::valid_ymd(
      (r[0] - '0') * 1000 + (r[1] - '0') * 100 + (r[2] - '0') * 10 + (r[3] - '0'),
      (r[4] - '0') * 10 + (r[5] - '0'), (r[6] - '0') * 10 + (r[7] - '0'));
}

bool decode_logic(std::string_view raw) {
  char c = raw.empty() ? ' ' : raw[0];
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

Finder::Finder(std::string_view needle) : p_(needle) {
  if (p_.size() <= 1) return;
  uint32_t* b = inline_;
  if (p_.size() > kInline) {
    long_.resize(p_.size());
    b = long_.data();
  }
  b[0] = 0;
  uint32_t k = 0;
  for (size_t i = 1; i < p_.size(); ++i) {
    while (k > 0 && p_[i] != p_[k]) k = b[k - 1];
    if (p_[i] == p_[k]) ++k;
    b[i] = k;
  }
  border_ = b;
}

// Knuth-Morris-Pratt from hay[i] with `q` bytes of the needle matched: the
// position just past the next match, npos at the end of the text.
size_t Finder::step(std::string_view hay, size_t i, size_t& q) const {
  const size_t m = p_.size(), n = hay.size();
  while (i < n) {
    if (q == 0) {
      const void* c = std::memchr(hay.data() + i, p_[0], n - i);
      if (!c) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(c) - hay.data());
    }
    const char c = hay[i++];
    while (q > 0 && c != p_[q]) q = border_[q - 1];
    if (c == p_[q]) ++q;
    if (q == m) return i;
  }
  return std::string_view::npos;
}

size_t Finder::find(std::string_view hay, size_t from) const {
  if (p_.empty() || from > hay.size()) return std::string_view::npos;
  if (!border_) return hay.find(p_[0], from);
  size_t q = 0;
  size_t end = step(hay, from, q);
  return end == std::string_view::npos ? end : end - p_.size();
}

size_t Finder::rfind(std::string_view hay) const {
  if (p_.empty() || p_.size() > hay.size()) return std::string_view::npos;
  if (!border_) return hay.rfind(p_[0]);
  // The first match in the reversed text is the last one.
  std::string rp(p_.rbegin(), p_.rend()), rh(hay.rbegin(), hay.rend());
  size_t k = Finder(rp).find(rh);
  return k == std::string_view::npos ? k : hay.size() - k - p_.size();
}

}  // namespace exprd

namespace {

// A date format as runs of D, M and Y (any case) between literal characters.
struct FormatPart {
  char what;  // 'D', 'M', 'Y' or 0 for a literal
  size_t len;
  char lit;
};

std::vector<FormatPart> split_format(std::string_view f) {
  std::vector<FormatPart> parts;
  for (size_t i = 0; i < f.size();) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    if (c == 'D' || c == 'M' || c == 'Y') {
      size_t j = i;
      while (j < f.size() && std::toupper(static_cast<unsigned char>(f[j])) == c) ++j;
      parts.push_back({c, j - i, 0});
      i = j;
    } else {
      parts.push_back({0, 1, f[i]});
      ++i;
    }
  }
  return parts;
}

void put_number(std::string& out, int v, size_t width) {
  std::string digits = std::to_string(v);
  if (digits.size() > width) digits = digits.substr(digits.size() - width);
  out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string dtoc(Date d, const EvalSettings& s) {
  std::string_view fmt = s.date_format.empty() ? std::string_view("DD.MM.YY") : s.date_format;
  std::string out;
  int y = 0, m = 0, day = 0;
  d.ymd(y, m, day);
  for (const FormatPart& p : split_format(fmt)) {
    if (!p.what) {
      out += p.lit;
    } else if (d.empty()) {
      out.append(p.len, ' ');
    } else {
      put_number(out, p.what == 'D' ? day : p.what == 'M' ? m : y, p.len);
    }
  }
  return out;
}

Date ctod(std::string_view text, const EvalSettings& s) {
  std::string_view fmt = s.date_format.empty() ? std::string_view("DD.MM.YY") : s.date_format;
  std::vector<FormatPart> parts = split_format(fmt);
  std::vector<char> order;  // D, M, Y in the format's order
  std::vector<size_t> widths;
  for (const FormatPart& p : parts) {
    if (p.what) {
      order.push_back(p.what);
      widths.push_back(p.len);
    }
  }
  // The digit groups of the text, whatever separates them.
  std::vector<std::string_view> groups;
  for (size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    groups.push_back(text.substr(i, j - i));
    i = j;
  }
  // A format without separators ("YYYYMMDD") cuts one run by the widths.
  if (groups.size() == 1 && order.size() == 3) {
    size_t total = widths[0] + widths[1] + widths[2];
    if (groups[0].size() == total) {
      std::string_view g = groups[0];
      groups = {g.substr(0, widths[0]), g.substr(widths[0], widths[1]),
                g.substr(widths[0] + widths[1], widths[2])};
    }
  }
  if (order.size() != 3 || groups.size() < 3) return Date();
  int y = -1, m = -1, d = -1;
  size_t ydigits = 0;
  for (size_t k = 0; k < 3; ++k) {
    std::string_view g = groups[k];
    if (g.size() > 6) return Date();
    int v = 0;
    for (char c : g) v = v * 10 + (c - '0');
    switch (order[k]) {
      case 'D':
        d = v;
        break;
      case 'M':
        m = v;
        break;
      default:
        y = v;
        ydigits = g.size();
        break;
    }
  }
  if (y < 0 || m < 0 || d < 0) return Date();
  if (ydigits <= 2) {
    // Two-digit years fall in epoch .. epoch + 99.
    int century = s.epoch / 100 * 100;
    y += century;
    if (y < s.epoch) y += 100;
  }
  return Date::from_ymd(y, m, d);
}

}  // namespace runtime
