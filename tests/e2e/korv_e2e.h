// What the sessions of korv in the real terminal share: the program (the
// product with its settled screens marked), a small table, and the wait for
// the browse.
#pragma once

#include <string>

#include "e2e/vterm_harness.h"
#include "support/station.h"

namespace e2e {

inline const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";

inline fake::TableBuilder people() {
  return fake::TableBuilder()
      .field("NAME", 'C', 12)
      .field("CITY", 'C', 10)
      .row({"Ann", "Riga"})
      .row({"Bob", "Tartu"})
      .row({"Cat", "Вильнюс"});
}

// Waits until the browse sits in its idle wait on the first record: the
// grid engine polls once before it calls the browse idle, and a key read in
// that poll counts as typed ahead (Alt-F10 is ignored then).
inline bool browsing(VTermHarness& t) {
  return t.wait_until([&] { return t.row_text(0).substr(0, 10) == "Rec:    1/"; }) && t.wait_idle();
}

}  // namespace e2e
