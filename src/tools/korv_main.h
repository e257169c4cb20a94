// korv's main: the real host (files, clock, printer), the real terminal and
// the run-time layer around the main procedure KORV and the assembled
// program. The product runs it with the default terminal; the real-terminal
// test harness's korv_e2e with its settled screens marked.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"
#include "runtime/base/env.h"
#include "runtime/engines/runtime.h"
#include "runtime/posix/std_streams.h"
#include "runtime/posix/terminal_posix.h"
#include "runtime/posix/terminfo_caps.h"
#include "runtime/posix/tty_signals.h"
#include "tools/program.h"

inline int korv_main(int argc, char** argv, runtime::PosixTerminalOptions terminal = {}) {
  if (!runtime::posix::hold_standard_streams()) return 1;
  runtime::posix::limits_fail_writes();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The mouse is left to the terminal with --no-mouse or KORV_MOUSE=0; the
  // word is the host's, not the program's command line.
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--no-mouse") {
      terminal.mouse = false;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (const char* m = std::getenv("KORV_MOUSE"); m && std::string(m) == "0") terminal.mouse = false;
  // Answered before the terminal is touched.
  if (const std::string text = core::host_option_text(args); !text.empty()) {
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  std::string page_error;
  const runtime::CodePage* page =
      core::take_code_page(args, std::getenv("KORV_CODEPAGE"), page_error);
  if (!page_error.empty()) {
    std::fprintf(stderr, "korv: %s\n", page_error.c_str());
    return 1;
  }
  // Keys read from a file, or the screen drawn into one, would edit blindly.
  if (const std::string which = runtime::posix::not_a_terminal(); !which.empty()) {
    std::fprintf(stderr, "korv: %s is not a terminal\n", which.c_str());
    return 1;
  }
  // A terminal that cannot draw the screen would show it as garbage.
  if (const std::string why = runtime::posix::unusable_terminal(1); !why.empty()) {
    std::fprintf(stderr, "korv: %s\n", why.c_str());
    return 1;
  }
  int status;
  {
    std::unique_ptr<runtime::Env> env = runtime::make_posix_env();
    std::unique_ptr<runtime::Terminal> term = runtime::make_posix_terminal(std::move(terminal));
    runtime::Runtime rt(*env, *term);
    rt.db.set_chosen_page(page);
    status = core::KORV(rt, program::entry_points(), args);
  }
  // The orderly end a termination signal asked for (table closed, screen
  // given back, banner) still ends of that signal, as its sender and the
  // shell expect; SIGQUIT as its status only, without the core its default
  // would write.
  if (const int sig = runtime::posix::tty::end_signal()) {
    runtime::posix::tty::finish_output();
    std::fflush(nullptr);
    if (sig != SIGQUIT) {
      std::signal(sig, SIG_DFL);
      std::raise(sig);
    }
    return 128 + sig;
  }
  return status;
}
