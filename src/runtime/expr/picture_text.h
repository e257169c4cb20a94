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
// A number with a text (field_text.h) shows its own digits.
std::string number_in_template(const Value& n, std::string_view tmpl);
// The value's text form at its own width (field_text.h's number_shown: the
// digits that fit, another writer's as stored) and the template of its
// layout: 99999.99 for a width of 8 with 2 decimals. A text form that is
// no plain number (asterisks) has the declared layout's template.
std::string number_form(const Value& v);
std::string number_template(const Value& v);
// The template of the declared layout: the field's width and decimals.
std::string declared_template(const Value& v);

}  // namespace runtime::pic
