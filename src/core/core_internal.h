// Helpers shared by the files of core/ only.
#pragma once

#include <string>
#include <vector>

#include "core/state/app.h"
#include "runtime/base/env.h"

namespace core {

// Line output on the user's own screen (before the program takes the
// terminal or after it gave it back): into the screen model at the cursor
// and to the terminal. `newline_before` starts a new line first.
void line_out(App& app, const std::string& text, bool newline_before);

// The words of the command line: one per host argument (blanks kept), in
// the program's code page through Env::from_host; host paths in DOS form
// ("/home/x/big" -> "C:\HOME\X\BIG" but for case, "sub/big" -> "sub\big");
// option words ("/" and letters) stay. `host_path`, when given, gets one
// flag per word: true for a word that was a host path.
std::vector<std::string> command_words(const std::vector<std::string>& args, runtime::Env& env,
                                       std::vector<bool>* host_path = nullptr);

// Closes the tables and gives the user's screen, colour and cursor back
// (the steps EXITPROC and the error exits share).
void give_screen_back(App& app);

}  // namespace core
