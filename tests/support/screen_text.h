// What the cells of a screen show, for the tests of every layer that draws:
// the text of a stretch of a row as UTF-8 (each cell's glyph, as the user
// sees it), of the screen model or of a saved image; and the code page 866
// bytes of the cells, for the tests of the screen model itself.
#pragma once

#include <string>

#include "runtime/base/codepage.h"
#include "runtime/term/screen.h"

namespace support {

inline std::string cells(const runtime::Screen& s, int row, int col, int n) {
  return s.cells_text(row, col, n);
}

inline std::string cells(const runtime::Image& img, int row, int col, int n) {
  std::string out;
  for (int c = col; c < col + n && c < runtime::kCols; ++c)
    runtime::utf8::append(out, img.cells[static_cast<size_t>(row * runtime::kCols + c)].glyph());
  return out;
}

// The bytes of `n` cells from (row, col) in reading order, running on into
// the rows below.
inline std::string cell_bytes(const runtime::Screen& s, int row, int col, int n) {
  std::string out;
  for (int i = 0, at = row * runtime::kCols + col; i < n && at < runtime::kRows * runtime::kCols;
       ++i, ++at)
    out += static_cast<char>(s.at(at / runtime::kCols, at % runtime::kCols).ch);
  return out;
}

}  // namespace support
