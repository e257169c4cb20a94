// Pictures: the text a value shows through a picture (on the screen and in
// the expressions' TRANSFORM) and the parsed form the field-entry engine
// edits with.
// Functions: @K, @S<n>, @B, @!, @R, @Z, @A, @( @X @C @D @E; templates
// 9 # X ! A N L Y . , (and * $ as digit places that fill leading blanks)
// and literal characters. The functions end at the first blank; the
// template follows it.
#pragma once

#include <string>
#include <string_view>

#include "runtime/base/value.h"
#include "runtime/expr/expr.h"

namespace runtime {

struct Picture {
  bool k = false;         // @K: first typed character clears the value
  int s = 0;              // @S<n>: scrolling window of n columns (0 none)
  bool b = false;         // @B: left-justify numbers
  bool upper = false;     // @!: upper-case every character
  bool r = false;         // @R: template literals inserted, not stored
  bool z = false;         // @Z: zero shows as blanks
  bool alpha = false;     // @A: letters only
  bool paren = false;     // @(: negative numbers in parentheses
  bool cr = false;        // @C: " CR" after positive numbers
  bool db = false;        // @X: " DB" after negative numbers
  bool date = false;      // @D: dates in the date format (the default anyway)
  bool european = false;  // @E: DD/MM/YY dates, "," and "." swapped in numbers
  std::string tmpl;       // the template part ("" none)
};
Picture parse_picture(std::string_view pic);

// The text `v` shows through `picture`: without a picture a number shows at
// its width (STR), a date in the date format, a logical as T or F, text as
// it is.
std::string display_text(const Value& v, std::string_view picture, const EvalSettings& s);

}  // namespace runtime
