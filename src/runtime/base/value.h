// Value: the typed values of the run-time layer (character, numeric, date,
// logical, memo) and the date type. Character data are code page 866 bytes
// held in std::string; nothing here converts code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// A calendar date as a Julian day number; 0 is the blank date.
class Date {
 public:
  Date() = default;
  static Date from_jd(int32_t jd) {
    Date d;
    d.jd_ = jd;
    return d;
  }
  // Invalid y/m/d gives the blank date.
  static Date from_ymd(int y, int m, int d);
  // "YYYYMMDD" (a year before 1000 may be blank-padded: " 4820101"); blank,
  // all zeros or invalid text give the blank date.
  static Date from_dtos(std::string_view s);
  static bool valid_ymd(int y, int m, int d);

  bool empty() const { return jd_ == 0; }
  int32_t jd() const { return jd_; }
  void ymd(int& y, int& m, int& d) const;  // 0,0,0 for the blank date
  int year() const;
  int month() const;
  int day() const;
  int dow() const;                           // 1 = Sunday ... 7 = Saturday, 0 blank
  std::string dtos() const;                  // "YYYYMMDD" or 8 blanks
  void append_dtos(std::string& out) const;  // the same, appended
  bool operator==(const Date& o) const { return jd_ == o.jd_; }
  bool operator<(const Date& o) const { return jd_ < o.jd_; }

 private:
  int32_t jd_ = 0;
};

enum class Type : char {
  Undef = 'U',
  Char = 'C',
  Num = 'N',
  Date = 'D',
  Logic = 'L',
  Memo = 'M',
};

// A value. Numeric values carry a display width and decimals when known
// (a field's own, RECNO()'s 7, a literal's); -1 means "the default" (10 and
// the decimals of the computation), which is what STR() with one argument
// and the entry pictures rely on. A number read from a field or typed into
// an entry also keeps that text (field_text.h): it is shown, stored and
// exported from its digits, the double serving arithmetic and comparison.
class Value {
 public:
  Value() = default;  // undefined
  static Value chr(std::string s) {
    Value v;
    v.type_ = Type::Char;
    v.s_ = std::move(s);
    return v;
  }
  static Value memo(std::string s) {
    Value v;
    v.type_ = Type::Memo;
    v.s_ = std::move(s);
    return v;
  }
  static Value num(double n, int width = -1, int dec = -1) {
    Value v;
    v.type_ = Type::Num;
    v.n_ = n;
    v.width_ = width;
    v.dec_ = dec;
    return v;
  }
  // A number with the text it was read from (a field's stored bytes) or
  // typed as.
  static Value num_text(double n, int width, int dec, std::string text) {
    Value v = num(n, width, dec);
    v.s_ = std::move(text);
    return v;
  }
  static Value date(Date d) {
    Value v;
    v.type_ = Type::Date;
    v.d_ = d;
    return v;
  }
  static Value logic(bool b) {
    Value v;
    v.type_ = Type::Logic;
    v.l_ = b;
    return v;
  }

  Type type() const { return type_; }
  bool is_undef() const { return type_ == Type::Undef; }
  bool is_char() const {
    return type_ == Type::Char || type_ == Type::Memo;
  }  // memo counts as text
  bool is_num() const { return type_ == Type::Num; }
  bool is_date() const { return type_ == Type::Date; }
  bool is_logic() const { return type_ == Type::Logic; }

  const std::string& str() const { return s_; }
  std::string& str() { return s_; }
  // The text a number was read from or typed as ("" for a computed one).
  bool has_num_text() const { return type_ == Type::Num && !s_.empty(); }
  const std::string& num_text() const { return s_; }
  double num() const { return n_; }
  Date date() const { return d_; }
  bool logic() const { return l_; }
  int width() const { return width_; }  // numeric display width, -1 default
  int dec() const { return dec_; }      // numeric decimals, -1 default
  void set_width(int w, int d) {
    width_ = w;
    dec_ = d;
  }

  // In-place setters for evaluation loops: they keep the text buffer's
  // capacity, so a value reused per record does not allocate again.
  std::string& set_char() {
    type_ = Type::Char;
    s_.clear();
    return s_;
  }
  void set_char(std::string_view s) {
    type_ = Type::Char;
    s_.assign(s.data(), s.size());
  }
  void set_memo(std::string_view s) {
    type_ = Type::Memo;
    s_.assign(s.data(), s.size());
  }
  void set_num(double n, int width = -1, int dec = -1) {
    type_ = Type::Num;
    n_ = n;
    width_ = width;
    dec_ = dec;
    s_.clear();
  }
  void set_num_text(double n, int width, int dec, std::string_view text) {
    set_num(n, width, dec);
    s_.assign(text.data(), text.size());
  }
  void set_date(Date d) {
    type_ = Type::Date;
    d_ = d;
  }
  void set_logic(bool b) {
    type_ = Type::Logic;
    l_ = b;
  }
  void set_undef() { type_ = Type::Undef; }

  // Same type and value (numbers compared exactly: by their texts' digits
  // when both have one, else as doubles; texts byte for byte).
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  Type type_ = Type::Undef;
  std::string s_;
  double n_ = 0;
  int width_ = -1;
  int dec_ = -1;
  Date d_;
  bool l_ = false;
};

// The number a numeric field's stored text stands for (N and F fields; the
// one reader of them), by the grammar of field_text.h: blanks, a sign,
// digits with one point (or comma), an exponent; padding alone and
// whatever else is no number read as 0. The value is the double nearest to
// the text.
double read_number(std::string_view text);

// STR(n, width, dec): right-aligned, rounded half away from zero, asterisks
// when the value does not fit (or is not finite). A number with a text
// (field_text.h) is its digits so rounded, never the double's. width < 0: the value's own
// width, else at least 10 integer digits (more when the integer part needs
// them) plus the decimals; dec < 0: the value's own decimals (0 by default).
// Past 15 digits (wide N(24,15) fields) the text is the double's exact
// decimal value rounded at `dec`, the digits C's printf and Python's "%.*f"
// write: those past the 17th are the binary value's, not the text a writer
// stored, but the same on every run and read back as the same double.
std::string str_num(const Value& n, int width = -1, int dec = -1);
// v rounded half away from zero at `dec` decimals (negative: tens,
// hundreds ...), the rounding STR and ROUND share.
double round_dec(double v, int dec);
// The same text appended to `out` (no allocation once `out` has room).
void str_num_append(std::string& out, const Value& n, int width = -1, int dec = -1);
// The same for a bare number with width and decimals already decided
// (width > 0, 0 <= dec).
void format_num(std::string& out, double v, int width, int dec);
// A number field's value as the grid and korvutil show it: STR
// at the field's width and decimals; a value another writer stored with
// fewer decimals to make room for its integer part (123456789.12 in
// N(12,4)) keeps as many decimals as fit; asterisks when even its integer
// part does not fit.
std::string field_num(double v, int width, int dec);
void field_num_append(std::string& out, double v, int width, int dec);
// True when `raw` is exactly what STR() of its value writes at its width and
// `dec` decimals: right-aligned, no leading zeros, no "-0". Such stored
// bytes can stand for the converted text.
bool str_num_canonical(std::string_view raw, int dec);

}  // namespace runtime
