// Helpers shared by the picture formatter and the field-entry engine only:
// code page 866 letter tests, date text in a date format, and the template
// the entry engine derives for each type of value.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/value.h"
#include "runtime/expr/expr.h"

namespace runtime::pic {

// Code page 866: Latin and Cyrillic letters (Ё ё included).
bool is_letter(unsigned char c);
unsigned char upper_char(unsigned char c);
std::string upper_text(std::string_view s);

// A date in a format of D, M and Y runs with literal characters between
// them ("DD.MM.YY", "MM/DD/YYYY"); the blank date keeps the literals and
// blanks the digits.
std::string date_text(Date d, std::string_view format);
// The entry template of a date format: "99.99.99" for "DD.MM.YY".
std::string date_template(std::string_view format);
enum class DateParse { Ok, Blank, Invalid };
// Reads text laid out as `format` (the entry buffer); two-digit years fall
// in epoch .. epoch + 99, or in the century of `keep` when it is not blank
// (an edit of a date shown with two digits must not move it by a century).
DateParse parse_date(std::string_view text, const EvalSettings& s, Date& out, Date keep = Date());

// Places of a number template: digit places hold digits, a sign or a fill.
inline bool is_digit_place(char t) { return t == '9' || t == '#' || t == '*' || t == '$'; }
// A number through a template (no functions applied): digits right-aligned
// before the first ".", decimals after it, "," shown only with a digit to
// its left, asterisks in every place but "." when the number does not fit.
std::string number_in_template(double n, std::string_view tmpl);
// The template of a number's text form at its own width: 99999.99 for a
// width of 8 with 2 decimals (asterisks and all, the text decides).
std::string number_template(const Value& v);

}  // namespace runtime::pic
