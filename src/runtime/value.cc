/*
 * Turns calendar dates into Julian day numbers and back, compares values, and prints numbers in a
 * fixed width. Date text passes from from_dtos through from_ymd and valid_ymd before to_jd does
 * its arithmetic; the readers come back through ymd and from_jd. A jd_ of 0 is the empty date, so
 * each reader tests for it before converting.
 */
#include "runtime/value.h"

#include <cmath>
#include <cstdio>

namespace runtime {

namespace {

// Gregorian calendar <-> Julian day number (Fliegel & Van Flandern).
int32_t to_jd(int y, int m, int d) {
  // The year is counted from March, so a leap day falls at its end: January gives a = 1 and mm =
  // 10 of the year before.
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
  // Months 10 and 11 of the March-based year are January and February, hence the extra year below.
  m = mm + 3 - 12 * (mm / 10);
  y = 100 * b + dd - 4800 + mm / 10;
}

}  // namespace

bool Date::valid_ymd(int y, int m, int d) {
  // The month must be in range before it indexes kDays.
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

Date Date::from_dtos(const std::string& s) {
  // Text after the eighth byte is ignored.
  if (s.size() < 8) return {};
  int v[8];
  for (int i = 0; i < 8; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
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

int Date::year() const { int y, m, d; ymd(y, m, d); return y; }
int Date::month() const { int y, m, d; ymd(y, m, d); return m; }
int Date::day() const { int y, m, d; ymd(y, m, d); return d; }

int Date::dow() const {
  if (jd_ == 0) return 0;
  // JD 0 mod 7: Monday is 0; shift so Sunday = 1.
  return static_cast<int>((jd_ + 1) % 7) + 1;
}

std::string Date::dtos() const {
  if (jd_ == 0) return std::string(8, ' ');
  int y, m, d;
  ymd(y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

bool Value::operator==(const Value& o) const {
  // Two character values may differ in type_ and still be equal.
  bool text = is_char() && o.is_char();
  if (!text && type_ != o.type_) return false;
  switch (type_) {
    case Type::Undef: return true;
    case Type::Char:
    case Type::Memo: return s_ == o.s_;
    case Type::Num: return n_ == o.n_;
    case Type::Date: return d_ == o.d_;
    case Type::Logic: return l_ == o.l_;
  }
  return false;
}

std::string str_num(const Value& n, int width, int dec) {
  if (dec < 0) dec = n.dec() >= 0 ? n.dec() : 0;
  if (width < 0) {
    if (n.width() >= 0) {
      width = n.width();
    } else {
      width = 10;
      // Room for the point and decimals: dec 2 gives width 13.
      if (dec > 0) width += dec + 1;
    }
  }
  if (width <= 0) return "";
  // Keeps a place for one digit and the point: width 5 allows 3 decimals.
  if (dec > 0 && dec > width - 2) dec = width > 1 ? width - 2 : 0;
  if (dec < 0) dec = 0;
  double v = n.num();
  // Round half away from zero at `dec` decimals; the small nudge keeps
  // values such as 2.675 (stored a hair below) rounding as typed.
  double scale = std::pow(10.0, dec);
  double r = std::round(v * scale * (1 + 1e-15)) / scale;
  if (r == 0) r = 0;  // no "-0"
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", dec, r);
  std::string s = buf;
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

}  // namespace runtime
