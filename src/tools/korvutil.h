// korvutil: a command-line companion of KORV over the same table engine.
//
// Commands live in a small registry. To add commands in another file (for
// example src/tools/korvutil_index.cc), define a function `int f(Context&)`
// and register it with a static object; nothing in korvutil.cc changes:
//
//   namespace {
//   int run_keys(korvutil::Context& c) { ... return 0; }
//   korvutil::Register keys_cmd{{"keys", "keys TABLE NTX", "list the keys in index order", 2, 2,
//   run_keys}};
//   }
//
// `check TABLE NTX...` hands every argument after the table to the check
// extensions registered with korvutil::RegisterCheck (an index checker).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/env.h"
#include "runtime/table.h"

namespace korvutil {

struct Context {
  runtime::Env& env;
  std::vector<std::string> args;     // after the command name, options included
  std::vector<std::string> options;  // the "--x" arguments, also left in args
  std::ostream& out;
  std::ostream& err;

  bool has(const std::string& opt) const;
  std::vector<std::string> positional() const;  // args without options
};

struct Command {
  const char* name;
  const char* usage;       // "dump TABLE [--csv]"
  const char* summary;     // one line for the usage text
  int min_args, max_args;  // positional arguments
  int (*run)(Context&);
};

struct Register {
  explicit Register(Command c);
};
const std::vector<Command>& commands();

// An extension of `check`: given the open table and one argument (an index
// name), appends one line per problem; returns false when the argument is
// not its kind of file.
using CheckExtension = std::function<bool(Context&, runtime::WorkArea&, const std::string& arg,
                                          std::vector<std::string>& problems)>;
struct RegisterCheck {
  explicit RegisterCheck(CheckExtension f);
};
const std::vector<CheckExtension>& check_extensions();

// Prints "korvutil: <message>" to standard error; returns the exit status 1.
int fail(Context& c, const std::string& message);
// Opens a table for a command (host path or DOS name); on failure prints
// the one-line message and returns false.
bool open_table(Context& c, runtime::WorkArea& db, const std::string& name, bool exclusive,
                bool allow_missing_memo = false);
// Code page 866 text to UTF-8 (control bytes kept as they are).
std::string to_utf8(std::string_view cp866);

}  // namespace korvutil
