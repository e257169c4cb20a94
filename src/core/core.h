// Program core: the main procedure KORV (start-up, main screen, main loop),
// the table access helpers, the screen blanker and the orderly exit.
#pragma once

#include <string>
#include <vector>

#include "core/state/app.h"

namespace core {

// The whole program: `args` are the command-line words after the program
// name, `up` the procedures of the folders above core. Returns the exit
// status (0, or 1 for "Can't locate", "Not a .DBF file format" and run-time
// errors).
int KORV(runtime::Runtime& rt, const EntryPoints& up, const std::vector<std::string>& args);

// "--help" and "--version" on the host's command line: the text for
// standard output, "" when neither was given (the program then runs).
std::string host_option_text(const std::vector<std::string>& args);

// The code page of the tables that name none, as the user chose it: the
// last "--codepage=NAME" of `args` (every one taken out of them), else
// `from_env` (KORV_CODEPAGE) when it is set and not empty. nullptr when
// neither chose one, and also when a name is no code page: `error` then
// says so with the list of names.
const runtime::CodePage* take_code_page(std::vector<std::string>& args, const char* from_env,
                                        std::string& error);

// The start-up alone, for tests: from the command line to the globals and
// the program's screen taken. Returns false when the program ends there
// (usage screen, "Can't locate").
bool startup(App& app, const std::vector<std::string>& args, int& exit_status);
std::string tab_useful();  // the search folding table, 256 characters

// The colour string of an attribute (start-up colour name tables): 7 -> "W/N",
// 0x1E -> "GR+/B", 0xCF -> "W+/R*".
std::string attr_to_color(int attr);

// Table access helpers.
bool ISDBF(App& app, const std::string& FILESPEC);
bool NETUSE(App& app, const std::string& CDATABASE, bool LOPENMODE);
bool ERRMESS(App& app, const std::string& HEAD);
bool RECLOCK(App& app);
bool FILLOCK(App& app);
bool ADDREC(App& app);
// After a table or index is opened: editing (IS_EDIT, MEMO_EDIT) as asked,
// less what the table, its memo file or its index cannot be written to, as
// with /N; READ_ONLY names the file (ui::tell_read_only shows it).
void note_read_only(App& app);

// The locks of one change of a shared table, taken the way every change
// takes them: while the record lock (or the append) is refused the user is
// asked "Record in use.Retry?" ("NET APPEND ERROR. RETRY?"), and no gives
// up. What the guard took is released by release() or when the guard goes,
// on every way out (a run-time error included).
class RecordLock {
 public:
  explicit RecordLock(App& app) : app_(app) {}
  ~RecordLock() { release(); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // Locks the current record (RECLOCK); false when the user gave up.
  bool lock();
  // Appends a blank record and goes to it, locked (ADDREC); false when the
  // user gave up, the table unchanged.
  bool append();
  void release();

 private:
  App& app_;
  bool held_ = false;
};

// Screen blanker.
bool SHUT_SCR(App& app);

// Orderly exit: closes the tables, gives the user's screen, colour and
// cursor back, writes the banner; ends the program (throws ProgramEnd).
[[noreturn]] void EXITPROC(App& app);

}  // namespace core
