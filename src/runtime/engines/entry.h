// Field entry: entry fields bound to a value, edited with a picture,
// validated, read in turn (READ) until the read ends. With the scoreboard
// setting on, "Ins" and "Invalid date" show on row 0; this program turns it
// off, and then nothing is written there.
//
// Keys: Enter and the arrows move between fields (with READEXIT on, Up on
// the first and Down on the last end the read); PgUp, PgDn and Ctrl-W end
// it; Ctrl-Home goes to the first field; Ctrl-U undoes the current field; a
// key with a procedure bound (Keyboard::set_key, e.g. Ins) runs it, and Ins
// without one switches READINSERT. The field being edited shows in the enhanced
// colour, the others in the unselected colour (standard with intensity off).
//
// Esc abandons the edit of the current field
// (whose variable keeps, or entries back, the value it had when the field was
// entered) and ends the read; fields already left keep the values written
// when they were left. A variable is written when its field is left with a
// changed value, before its VALID runs, so a VALID sees it and the values
// of the fields left before.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/base/value.h"
#include "runtime/expr/picture.h"

namespace runtime {

class CodePage;
class Runtime;

struct EntryField {
  int row = 0, col = 0;
  std::string name;                       // READVAR() while it is edited, upper case
  std::function<Value()> get;             // reads the bound value
  std::function<void(const Value&)> set;  // writes it back (only when accepted)
  std::string picture;
  // VALID: must be true to leave the field (not asked on Esc).
  std::function<bool()> valid;
  // The code page of a text value (a table's field); nullptr: 866. Typed
  // characters the page cannot hold are refused with the bell.
  const CodePage* page = nullptr;
};

// An entry field bound to a variable held by the caller.
EntryField entry_var(int row, int col, std::string name, Value& var, std::string picture = "",
                     std::function<bool()> valid = {});

// An entry field bound to a field of the current record of the work area; leaving
// the field with a changed value replaces it. A field that cannot be read
// shows as undefined (blank); a replace the file refuses ends the program
// with its message, as any run-time error does.
EntryField entry_field(Runtime& rt, int row, int col, const std::string& name,
                       std::string picture = "", std::function<bool()> valid = {});

class EntryList {
 public:
  // Adds the field and draws it at once (unselected colour); the cursor
  // ends after the drawn value, as after a value written on the screen.
  void add(Runtime& rt, EntryField g);
  void add(EntryField g);   // adds without drawing (see display)
  void clear();             // forgets the pending fields
  void clear(Runtime& rt);  // the same, READVAR() "" too
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  // Draws every pending field (in the unselected/standard colour).
  void display(Runtime& rt);
  // READ: runs the pending fields; afterwards LASTKEY() is the key that
  // ended the read, entry.updated tells whether a value was written.
  // Returns false when the read was abandoned with Esc. The list is cleared.
  // The cursor is placed at the editing position; switching it on is the
  // caller's. Refused keys and invalid dates sound the bell (a warning
  // tone); typing into the last place sounds it only with the bell setting on.
  bool read(Runtime& rt);
  // Further keys that end a read as Ctrl-W does (the current field is
  // checked and written first), e.g. a function key that saves a form.
  // Kept across reads; a key procedure bound to the key comes first.
  void set_exit_keys(std::vector<int> keys) { exit_keys_ = std::move(keys); }

 private:
  std::vector<EntryField> fields_;
  std::vector<int> exit_keys_;
};

// The tone of the field-entry bell.
inline constexpr int kBellHz = 880, kBellTicks = 2;

}  // namespace runtime
