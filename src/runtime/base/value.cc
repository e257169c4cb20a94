#include "runtime/base/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "runtime/base/ascii.h"
#include "runtime/base/field_text.h"

namespace runtime {

namespace {

// Gregorian calendar <-> Julian day number (Fliegel & Van Flandern).
int32_t to_jd(int y, int m, int d) {
  int a = (14 - m) / 12;
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void from_jd(int32_t jd, int& y, int& m, int& d) {
  int a = jd + 32044;
  int b = (4 * a + 3) / 146097;
  int c = a - 146097 * b / 4;
  int dd = (4 * c + 3) / 1461;
  int e = c - 1461 * dd / 4;
  int mm = (5 * e + 2) / 153;
  d = e - (153 * mm + 2) / 5 + 1;
  m = mm + 3 - 12 * (mm / 10);
  y = 100 * b + dd - 4800 + mm / 10;
}

}  // namespace

bool Date::valid_ymd(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = kDays[m - 1];
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
  return d <= dim;
}

Date Date::from_ymd(int y, int m, int d) {
  Date r;
  if (valid_ymd(y, m, d)) r.jd_ = to_jd(y, m, d);
  return r;
}

Date Date::from_dtos(std::string_view s) {
  if (s.size() < 8) return {};
  int v[8];
  // A year before 1000 may stand right-aligned in its four places, as GDAL
  // writes it (" 4820101").
  int i = 0;
  while (i < 3 && s[static_cast<size_t>(i)] == ' ') v[i++] = 0;
  for (; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if (c < '0' || c > '9') return {};
    v[i] = c - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int m = v[4] * 10 + v[5];
  int d = v[6] * 10 + v[7];
  return from_ymd(y, m, d);
}

void Date::ymd(int& y, int& m, int& d) const {
  if (jd_ == 0) {
    y = m = d = 0;
    return;
  }
  runtime::from_jd(jd_, y, m, d);
}

int Date::year() const {
  int y, m, d;
  ymd(y, m, d);
  return y;
}
int Date::month() const {
  int y, m, d;
  ymd(y, m, d);
  return m;
}
int Date::day() const {
  int y, m, d;
  ymd(y, m, d);
  return d;
}

int Date::dow() const {
  if (jd_ == 0) return 0;
  // JD 0 mod 7: Monday is 0; shift so Sunday = 1.
  return static_cast<int>((jd_ + 1) % 7) + 1;
}

std::string Date::dtos() const {
  std::string s;
  append_dtos(s);
  return s;
}

void Date::append_dtos(std::string& out) const {
  if (jd_ == 0) {
    out.append(8, ' ');
    return;
  }
  int y, m, d;
  ymd(y, m, d);
  char b[8] = {static_cast<char>('0' + y / 1000 % 10), static_cast<char>('0' + y / 100 % 10),
               static_cast<char>('0' + y / 10 % 10),   static_cast<char>('0' + y % 10),
               static_cast<char>('0' + m / 10),        static_cast<char>('0' + m % 10),
               static_cast<char>('0' + d / 10),        static_cast<char>('0' + d % 10)};
  out.append(b, 8);
}

bool Value::operator==(const Value& o) const {
  bool text = is_char() && o.is_char();
  if (!text && type_ != o.type_) return false;
  switch (type_) {
    case Type::Undef:
      return true;
    case Type::Char:
    case Type::Memo:
      return s_ == o.s_;
    case Type::Num:
      if (!s_.empty() && !o.s_.empty()) {
        // Blanks are the number 0; padding and garbage equal only itself.
        DecimalText a = parse_decimal(s_), b = parse_decimal(o.s_);
        const bool an = a.number() || a.kind == DecimalText::Kind::Blank;
        const bool bn = b.number() || b.kind == DecimalText::Kind::Blank;
        if (an && bn) return same_decimal(a, b);
        if (an != bn) return false;
        return s_ == o.s_;
      }
      return n_ == o.n_;
    case Type::Date:
      return d_ == o.d_;
    case Type::Logic:
      return l_ == o.l_;
  }
  return false;
}

namespace {

double pow10(int n) {
  static const double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return kPow[n];
  return std::pow(10.0, n);
}

// Round half away from zero at `dec` decimals, scaled by 10^dec. A value a
// few units in the last place below the half (2.675 is stored as
// 2.67499999...) rounds up, as typed. Near 15 digits four units in the last
// place reach down to the whole number below, which is no half.
double round_scaled(double v, int dec) {
  double x = std::fabs(v * pow10(dec));
  double f = std::floor(x);
  double frac = x - f;
  bool hair_below = frac > 0.25 && x < 1e15 && 0.5 - frac <= 4 * (std::nextafter(x, HUGE_VAL) - x);
  if (frac >= 0.5 || hair_below) f += 1;
  if (f == 0) return 0;  // no "-0"
  return v < 0 ? -f : f;
}

// The exact decimal value of v rounded half away from zero at `dec`
// decimals (the path of values too wide for a scaled 64-bit integer).
std::string_view exact_digits(double v, int dec, std::string& big) {
  int e2 = 0;
  std::frexp(v, &e2);
  // v is a multiple of 2^(e2 - 53): that many binary places, as many
  // decimal ones, make printf's text exact.
  const int exact = std::max(dec, std::min(53 - e2, 1100));
  int need = std::snprintf(nullptr, 0, "%.*f", exact, v);
  if (need <= 0) return {};
  big.assign(static_cast<size_t>(need) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", exact, v);
  big.resize(static_cast<size_t>(need));
  if (exact > dec) {
    const size_t point = big.find('.');
    const size_t cut = dec > 0 ? point + 1 + static_cast<size_t>(dec) : point;
    const bool up = big[dec > 0 ? cut : point + 1] >= '5';
    big.resize(cut);
    if (up) {
      size_t i = big.size();
      while (i > 0) {
        char& c = big[--i];
        if (c == '.') continue;
        if (c == '-') {
          ++i;
          break;
        }
        if (c != '9') {
          ++c;
          break;
        }
        c = '0';
        if (i == 0 || big[i - 1] == '-') {
          big.insert(i, 1, '1');
          break;
        }
      }
    }
  }
  // No "-0" once rounded.
  if (big[0] == '-' && big.find_first_not_of("-0.") == std::string::npos) big.erase(0, 1);
  return big;
}

// The digits of a value rounded at `dec` decimals: sign, integer part,
// point, decimals. Small enough values are formatted by hand into `small`
// (the per-record path); others are exact decimal texts in `big`.
std::string_view digits(double v, int dec, char (&small)[48], std::string& big) {
  double r = round_scaled(v, dec);
  if (std::fabs(r) < 1e15 && dec <= 20) {
    long long n = static_cast<long long>(r);
    bool neg = n < 0;
    unsigned long long u =
        neg ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    char* end = small + sizeof small;
    char* p = end;
    for (int i = 0; i < dec; ++i) {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    }
    if (dec > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (neg) *--p = '-';
    return std::string_view(p, static_cast<size_t>(end - p));
  }
  return exact_digits(v, dec, big);
}

bool pad_byte(char c) { return c == ' ' || c == '\0' || (c >= '\t' && c <= '\r') || c == '*'; }
bool digit_at(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

double read_number(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && pad_byte(text[i])) ++i;
  while (n > i && pad_byte(text[n - 1])) --n;
  const std::string_view s = text.substr(i, n - i);
  if (s.empty()) return 0;
  // The number's characters for from_chars: digits, the point, the
  // exponent (a field is at most 254 bytes; a longer text is no field's).
  char buf[320];
  size_t b = 0;
  size_t p = 0;
  bool neg = false;
  if (s[p] == '-' || s[p] == '+') {
    neg = s[p] == '-';
    ++p;
    while (p < s.size() && s[p] == ' ') ++p;
  }
  bool point = false, digits = false;
  long int_places = 0, zeros_after_point = 0;  // where the first significant digit stands
  bool significant = false;
  for (; p < s.size() && b < sizeof buf - 16; ++p) {
    const char c = s[p];
    if (c >= '0' && c <= '9') {
      digits = true;
      significant |= c != '0';
      if (significant && !point) ++int_places;
      if (!significant && point) ++zeros_after_point;
      buf[b++] = c;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
      buf[b++] = '.';
    } else {
      break;
    }
  }
  if (!digits) return 0;
  long exp10 = 0;
  bool has_exp = false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    size_t q = p + 1;
    bool eneg = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) eneg = s[q++] == '-';
    const size_t d0 = q;
    long e = 0;
    while (digit_at(s, q)) e = std::min(e * 10 + (s[q++] - '0'), 100000L);
    if (q == d0) return 0;  // a cut exponent: no number
    p = q;
    has_exp = true;
    exp10 = eneg ? -e : e;
    b += static_cast<size_t>(std::snprintf(buf + b, sizeof buf - b, "e%ld", exp10));
  }
  if (p != s.size()) return 0;  // garbage after it: no number
  double v = 0;
  auto r = std::from_chars(buf, buf + b, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Past the double's range: infinite or zero by where the first
    // significant digit stands.
    const long at = int_places > 0 ? int_places : -zeros_after_point;
    v = has_exp && at + exp10 > 0 ? HUGE_VAL : 0;
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return neg && v != 0 ? -v : v;
}

double round_dec(double v, int dec) {
  if (!std::isfinite(v)) return v;
  double scale = pow10(dec);
  if (!std::isfinite(v * scale)) return v;
  return round_scaled(v, dec) / scale;
}

void format_num(std::string& out, double v, int width, int dec) {
  if (width <= 0) return;
  if (dec > 0 && dec > width - 2) dec = width > 1 ? width - 2 : 0;
  if (dec < 0) dec = 0;
  size_t w = static_cast<size_t>(width);
  if (!std::isfinite(v) || std::fabs(v) >= 1e300) {
    out.append(w, '*');
    return;
  }
  char small[48];
  std::string big;
  std::string_view d = digits(v, dec, small, big);
  if (d.size() > w) {
    out.append(w, '*');
    return;
  }
  out.append(w - d.size(), ' ');
  out.append(d.data(), d.size());
}

void field_num_append(std::string& out, double v, int width, int dec) {
  const size_t at = out.size();
  format_num(out, v, width, dec);
  while (dec > 0 && out.size() > at && out[at] == '*' && std::isfinite(v)) {
    out.resize(at);
    format_num(out, v, width, --dec);
  }
}

std::string field_num(double v, int width, int dec) {
  std::string s;
  field_num_append(s, v, width, dec);
  return s;
}

void str_num_append(std::string& out, const Value& n, int width, int dec) {
  if (dec < 0) dec = n.dec() >= 0 ? n.dec() : 0;
  if (n.has_num_text()) {
    // Its own digits, at its own width unless one is asked for.
    const int w = width >= 0 ? width : n.width() >= 0 ? n.width() : -1;
    if (w >= 0 && number_str(n, w, dec, out)) return;
  }
  if (width < 0) {
    if (n.width() >= 0) {
      width = n.width();
    } else {
      // At least ten integer places; a larger integer part widens the text.
      int ip = 10;
      double v = n.num();
      if (std::isfinite(v) && std::fabs(v) >= 1e9 && std::fabs(v) < 1e300) {
        double r = std::fabs(round_scaled(v, dec) / pow10(dec));
        int d = 1;
        while (d < 310 && r >= pow10(d)) ++d;
        if (v < 0) ++d;
        if (d > ip) ip = d;
      }
      width = ip;
      if (dec > 0) width += dec + 1;
    }
  }
  format_num(out, n.num(), width, dec);
}

std::string str_num(const Value& n, int width, int dec) {
  std::string s;
  str_num_append(s, n, width, dec);
  return s;
}

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool str_num_canonical(std::string_view raw, int dec) {
  size_t i = 0, n = raw.size();
  while (i < n && raw[i] == ' ') ++i;
  if (i == n) return false;
  bool neg = false;
  if (raw[i] == '-') {
    neg = true;
    ++i;
  }
  size_t int_start = i;
  while (i < n && is_digit(raw[i])) ++i;
  size_t int_digits = i - int_start;
  // Past 15 digits a double no longer holds every digit: STR would differ.
  if (int_digits + static_cast<size_t>(dec) > 15) return false;
  if (int_digits == 0) return false;
  if (int_digits > 1 && raw[int_start] == '0') return false;
  bool nonzero = false;
  for (size_t k = int_start; k < i; ++k) nonzero |= raw[k] != '0';
  if (dec > 0) {
    if (i >= n || raw[i] != '.') return false;
    ++i;
    size_t d0 = i;
    while (i < n && is_digit(raw[i])) {
      nonzero |= raw[i] != '0';
      ++i;
    }
    if (static_cast<int>(i - d0) != dec) return false;
  }
  if (i != n) return false;
  if (neg && !nonzero) return false;
  return true;
}

}  // namespace runtime
