// A value written on the screen through its picture.
#pragma once

#include <string_view>

#include "runtime/base/codepage.h"
#include "runtime/base/value.h"
#include "runtime/expr/expr.h"
#include "runtime/term/screen.h"

namespace runtime {

// Writes `v` at (row, col) through `picture` in the screen's standard colour;
// text in `page` (a table's; 866 when none).
void say_value(Screen& screen, int row, int col, const Value& v, std::string_view picture,
               const EvalSettings& s, const CodePage* page = nullptr);

}  // namespace runtime
