// KORV_ASSERT: checked where the build turns the invariants on (debug and
// sanitizer builds), not even evaluated where it does not (Release).
#include "runtime/base/invariant.h"

#include <gtest/gtest.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
static_assert(runtime::kInvariants, "the sanitizer build checks the invariants");
#endif

TEST(Invariant, ChecksWhereTurnedOnAndCostsNothingElsewhere) {
  int evaluated = 0;
  KORV_ASSERT(++evaluated > 0);
  EXPECT_EQ(evaluated, runtime::kInvariants ? 1 : 0);
  if (runtime::kInvariants) {
    EXPECT_DEATH(KORV_ASSERT(evaluated < 0), "invariant failed: evaluated < 0");
  }
}

}  // namespace
