// korvutil: a command-line companion of KORV over the same table engine.
//
// Names are host paths taken as they are (an Env of literal names): no DOS
// drive or "\" separator, no case folding. Only a name without an
// extension that names no file gets one (".dbf", ".ntx"; see host_file).
//
// Exit status, for every command alike: 0 success; 1 "problems found"
// (check) or "not found" (seek); 2 an error (a file that cannot be opened
// or is damaged, bad arguments, a write error on standard output).
//
// Every byte written comes from text(), shown() or korvutil's own ASCII, so
// nothing read from a file reaches the terminal as a control character; only
// `dump --csv` into a file or a pipe carries text fields as they are.
//
// Commands live in a small registry. To add commands in another file (for
// example src/tools/korvutil_read.cc), define a function `int f(Context&)`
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
#include <utility>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"

namespace korvutil {

struct Context {
  runtime::Env& env;
  std::vector<std::string> pos;      // the arguments after the command, options taken out
  std::vector<std::string> options;  // the command's own options given ("--csv")
  std::ostream& out;
  std::ostream& err;
  // The code page of tables that name none (--codepage, KORV_CODEPAGE).
  const runtime::CodePage* page = nullptr;
  // Standard output is a terminal: a file's control bytes show as the
  // glyphs korv shows (elsewhere CSV carries text exactly).
  bool out_terminal = true;
  bool quiet = false;                                       // --quiet: no progress line
  std::vector<std::pair<std::string, std::string>> values;  // options with a value

  // The value of an option that takes one ("--table=" in Command::options),
  // `def` when it was not given.
  std::string value(const std::string& opt, const std::string& def = "") const;

  bool has(const std::string& opt) const;
  const std::vector<std::string>& positional() const { return pos; }
};

struct Command {
  const char* name;
  const char* usage;       // "dump TABLE [--csv]"
  const char* summary;     // one line for the usage text
  int min_args, max_args;  // positional arguments
  int (*run)(Context&);
  // The options it takes, blank-separated ("--csv"); one that ends with
  // "=" takes a value, given as --table=NAME or --table NAME.
  const char* options = "";
};

struct Register {
  explicit Register(Command c);
};
const std::vector<Command>& commands();

// An extension of `check`: given the open table and one argument (an index
// name), appends one line per problem it finds in that file; Error when the
// file cannot be checked at all (it has said why with fail()).
enum class Checked { NotMine, Done, Error };
using CheckExtension = std::function<Checked(Context&, runtime::WorkArea&, const std::string& arg,
                                             std::vector<std::string>& problems)>;
struct RegisterCheck {
  explicit RegisterCheck(CheckExtension f);
};
const std::vector<CheckExtension>& check_extensions();

// Prints "korvutil: <message>" (through shown()) to standard error; returns
// the exit status 2.
int fail(Context& c, const std::string& message);
// The file a name given for a table (ext ".dbf") or an index (".ntx") stands
// for: the file of that name when there is one, or the name has an
// extension; else the name with the extension, in the other case when only
// that file exists, in the name's own case otherwise (upper case for a name
// without lower-case letters: NAMES -> NAMES.NTX, amt -> amt.ntx).
std::string host_file(Context& c, const std::string& name, const char* ext);
// Opens a table for a command; on failure prints the one-line message and
// returns false.
bool open_table(Context& c, runtime::WorkArea& db, const std::string& name, bool exclusive,
                bool allow_missing_memo = false);
// An evaluation context over the table (index keys, their values).
runtime::EvalContext eval_context(runtime::WorkArea& db);
// An index written to the table's own file (or its memo file, through
// another name or a link) would replace it: says so and returns true.
bool index_over_table(Context& c, runtime::WorkArea& db, const std::string& ntx);
// Opens a table and its index (`ntx` the index's file); exclusive use also
// refuses an index that is the table itself. `stale_ok`: an index that no
// longer fits the table is opened too (to be rebuilt or listed). On failure
// prints the message and returns false.
bool open_indexed(Context& c, runtime::WorkArea& db, const std::string& table,
                  const std::string& ntx_arg, bool exclusive, std::string& ntx,
                  bool stale_ok = false);
// Data from a file (code page 866) as UTF-8, bytes below 32 as the glyphs
// korv shows for them.
std::string text(std::string_view cp866);
// The same for a table's text in its code page.
std::string text(const runtime::CodePage& page, std::string_view bytes);
// A field of the current record as dump --csv writes it into a file: its
// export text (runtime/base/field_text.h) or a memo's text, in UTF-8 from
// the table's code page, every character as it is (control bytes and line
// ends too).
std::string field_export_text(runtime::WorkArea& db, int field);
// Text of mixed origin (messages, host names, command-line arguments): valid
// UTF-8 is kept, every other byte and every control character appears as
// its code page 866 glyph.
std::string shown(std::string_view bytes);

}  // namespace korvutil
