// KORV_ASSERT(cond): an invariant of the engines' own state, checked in the
// debug, sanitizer and fuzz builds (KORV_ASSERTS, set by the build) and
// compiled out of Release, where the condition is not evaluated. Only for
// what the code guarantees whatever the input: a damaged file is reported
// (Corrupt), never asserted on. A failure names the condition and its place
// on standard error and aborts.
#pragma once

#ifndef KORV_ASSERTS
#define KORV_ASSERTS 0
#endif

namespace runtime {

// Whether KORV_ASSERT checks: for the work that only feeds an assertion
// (`if constexpr (kInvariants)`, `kInvariants && ...`).
inline constexpr bool kInvariants = KORV_ASSERTS != 0;

[[noreturn]] void invariant_failed(const char* cond, const char* file, int line);

}  // namespace runtime

#if KORV_ASSERTS
#define KORV_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::runtime::invariant_failed(#cond, __FILE__, __LINE__))
#else
#define KORV_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif
