// Field entry (@...GET and READ): entry fields bound to a value, edited
// with a picture, validated, read in turn until the read ends. The
// scoreboard is off for this program, so nothing is written on row 0.
//
// Keys: Enter and the arrows move between fields (with READEXIT on, Up on
// the first and Down on the last end the read); PgUp, PgDn and Ctrl-W end
// it; Esc abandons it, leaving every bound value as it was; Ctrl-U undoes
// the current field; a key with a procedure bound (SET KEY, e.g. Ins) runs
// it. The field being edited shows in the enhanced colour, the others in the
// unselected colour when that place is set, else the standard one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/picture.h"
#include "runtime/value.h"

namespace runtime {

class Runtime;

struct Get {
  int row = 0, col = 0;
  std::string name;                       // READVAR() while it is edited, upper case
  std::function<Value()> get;             // reads the bound value
  std::function<void(const Value&)> set;  // writes it back (only when accepted)
  std::string picture;
  // VALID: must be true to leave the field (not asked on Esc).
  std::function<bool()> valid;
};

// Binds a Get to a variable held by the caller.
Get get_var(int row, int col, std::string name, Value& var, std::string picture = "",
            std::function<bool()> valid = {});

class GetList {
 public:
  void add(Get g);                        // @...GET: draws the field at once
  void clear();                           // CLEAR GETS
  bool empty() const { return gets_.empty(); }
  size_t size() const { return gets_.size(); }
  // Draws every pending field (in the unselected/standard colour).
  void display(Runtime& rt);
  // READ: runs the pending fields; afterwards LASTKEY() is the key that
  // ended the read, entry.updated tells whether a value changed. Returns
  // false when the read was abandoned with Esc. The list is cleared.
  bool read(Runtime& rt);

 private:
  std::vector<Get> gets_;
};

// The engine's edit buffer for one value, exposed for unit tests of the
// editing rules: the text as shown, and the value it parses back to.
// (Implementation detail of entry.cc; see tests/runtime/entry_test.cc.)

}  // namespace runtime
