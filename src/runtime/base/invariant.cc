/*
 * Ends a failed KORV_ASSERT, flushing the message first because abort may drop buffered output.
 */
#include "runtime/base/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace runtime {

void invariant_failed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, cond);
  std::fflush(stderr);
  std::abort();
}

}  // namespace runtime
