// Runtime: everything the run-time layer offers the program, in one object
// handed to every procedure - the host (Env, Terminal), the screen, the
// keyboard, the work area, the settings and the field-entry state.
#pragma once

#include <functional>
#include <string>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/term/keyboard.h"
#include "runtime/term/screen.h"
#include "runtime/term/terminal.h"

namespace runtime {

struct Settings {
  EvalSettings eval;       // date format, epoch, exact
  bool softseek = false;   // a seek without an equal key stops on the next higher one
  bool confirm = false;    // a filled entry field is left only by a key
  bool bell = false;       // typing into an entry field's last place beeps
  bool scoreboard = true;  // entry shows "Ins" and its messages on row 0
  bool exclusive = false;  // tables open for exclusive use unless asked otherwise
  bool unique = false;     // index building keeps one record per key
  bool intensity = true;   // the field being edited shows in the enhanced colour
  bool console = true;     // ? output on the screen
  bool printer = false;    // ? output to the printer
  // The longest memo the memo editor is given to edit: it holds a memo as
  // characters of four bytes and more, and one of 64 MiB is already a
  // quarter of a gigabyte (a test may lower it).
  size_t memo_edit_max = 64 * 1024 * 1024;
};

// Field-entry state shared by READ, READINSERT, READEXIT, UPDATED, READVAR.
struct EntryState {
  bool insert = false;   // READINSERT()
  bool exit = false;     // READEXIT()
  bool updated = false;  // UPDATED() after the last read
  std::string readvar;   // READVAR(), upper case, "" outside a read
  bool pending = false;  // a GET list is pending (not yet read)
};

class Runtime {
 public:
  Runtime(Env& env, Terminal& term);

  Env& env;
  Terminal& term;
  Screen screen;
  Keyboard kb;
  WorkArea db;
  Settings set;
  EntryState entry;
  // While the browse grid runs: reads the current record again and redraws
  // its row (what the grid does with its callback's result 1), for a
  // callback that waits before it answers. Empty otherwise.
  std::function<void()> grid_row_refresh;

  // TONE(hz, ticks); `warning` as Terminal::tone. Returns at once.
  void tone(int hz, int ticks, bool warning = false);
  // An evaluation context over the work area and these settings.
  EvalContext eval_ctx(Resolver* vars = nullptr);
  Date today();             // DATE()
  std::string date_text();  // DATE() in the date format (DTOC(DATE()))
  std::string time_text();  // TIME(): "hh:mm:ss"
  // Shows the screen now (animation frames); the keyboard does this itself
  // before every wait.
  void refresh();

  // Line output (? and ??): to the screen when `set.console` is on and to
  // the printer when `set.printer` is on. A printer that is not ready asks on row
  // 0 ("Proc <proc> line 0, printer not ready", "Retry? (Y/N)"): Y retries,
  // N ends the program (throws ProgramEnd).
  void print_line(std::string_view text);  // new line, then text
  void print_text(std::string_view text);  // text at the current position
  void set_printer(bool on, const std::string& proc = "");

 private:
  void out(std::string_view bytes);
  // Runs a printer call until it succeeds or the user gives up (N ends the
  // program).
  template <typename F>
  void until_printed(F call);
  std::string printer_proc_;
};

}  // namespace runtime
