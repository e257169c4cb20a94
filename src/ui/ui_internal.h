// Helpers shared by the files of the toolkit only.
#pragma once

#include <string>

#include "core/state/app.h"
#include "runtime/base/ascii.h"

namespace ui::internal {

// Text without its trailing blanks.
using runtime::ascii::trim_right;

// Writes TRIM(text) on `row`, centred over a window of `width` columns
// starting at `x`: column x + (width + 1 - length) / 2. A text wider than
// the inside of the window is cut to it.
void centred(core::App& app, int row, int x, int width, const std::string& text);

// The frame string every window is drawn with.
inline std::string frame(const core::App& app) { return app.g.WNBORDER + app.g.WNBACKGR; }

}  // namespace ui::internal
