// Native helpers: machine state the run time does not offer (the start-up
// screen attribute, the current drive, the held Shift/Ctrl/Alt keys) and the
// random generator and character translation of the blanker and the search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/base/value.h"
#include "runtime/term/terminal.h"

namespace native {

int BIOSATTR(runtime::Terminal& term);    // 7 unless the host can tell
std::string CURDRIVE(runtime::Env& env);  // "C"
bool ISSHIFTON(runtime::Terminal& term);
bool ISCTRLON(runtime::Terminal& term);
bool ISALTON(runtime::Terminal& term);

// The three generators of RANDOM, held for the whole run.
struct RandomState {
  int32_t S1 = 100001, S2 = 203, S3 = 32749;
};
// RANDOM(LO, HI, SEED) with its argument checks: the number, or the text
// "errors " when the arguments are not exactly three numbers or the seed is
// above 25000 (the state is then unchanged).
runtime::Value RANDOM(RandomState& st, const std::vector<runtime::Value>& args);
// The common call RANDOM(lo, hi, 0).
double random0(RandomState& st, int lo, int hi);

// TRANSLATE(S, TABLE): "" unless exactly two texts, S not empty and TABLE
// at least 256 characters.
runtime::Value TRANSLATE(const std::vector<runtime::Value>& args);
// The fast form the search uses: no copies of the table.
std::string translate(std::string_view s, std::string_view table);
void translate_in_place(std::string& s, std::string_view table);

}  // namespace native
