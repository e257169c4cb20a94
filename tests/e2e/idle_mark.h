// The private OSC that programs run under the real-terminal harness write
// each time their screen has settled (runtime::PosixTerminalOptions's
// on_settled); the harness's wait_idle() waits for it.
#pragma once

#include <cstdio>
#include <string_view>

namespace e2e {

inline constexpr std::string_view kIdleMark = "\x1b]999;idle\a";

inline void write_idle_mark() {
  std::fwrite(kIdleMark.data(), 1, kIdleMark.size(), stdout);
  std::fflush(stdout);
}

}  // namespace e2e
