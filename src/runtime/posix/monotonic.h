// The monotonic clock in milliseconds, for the terminal's timeouts.
#pragma once

#include <time.h>

#include <cstdint>

namespace runtime::posix {

inline uint64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace runtime::posix
