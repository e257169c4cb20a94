// A new, empty dBASE III table (and its .DBT memo file when a field is a
// memo) from a structure written as text:
//
//   NAME C(30); QTY N(8,2); BORN D; OK L; NOTES M
//
// Fields are separated by ';' (or line ends), each a name and a type letter
// with its width in parentheses where the type has a choice: C(1..254),
// N(1..19) or N(w,d) with d up to w - 2 (and 15), D, L and M of their fixed
// widths (D(8), L(1), M(10) are accepted too). Names: a letter, then letters,
// digits or '_', at most 10, stored in upper case; no two alike. At most 128
// fields and 4000 bytes a record, the limits dBASE III readers assume.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/base/status.h"

namespace runtime {

struct FieldSpec {
  std::string name;  // upper case
  char type = 'C';
  int len = 0;
  int dec = 0;
  bool operator==(const FieldSpec&) const = default;
};

// Invalid with a message naming the field and what is wrong with it.
Result<std::vector<FieldSpec>> parse_structure(std::string_view text);

// The header bytes of an empty table of these fields, last updated on
// `today` (year, month, day): header, descriptors, terminator, end marker.
std::string empty_table_bytes(const std::vector<FieldSpec>& fields, int year, int month, int day);
// An empty memo file: block 0 with next free block 1.
std::string empty_memo_bytes();

// Writes the table `dosname` (and beside it the memo file `memo_dosname`
// when a field is a memo) as new files. An existing file of either name is
// refused and left alone; on any failure neither file is left behind.
Status create_table(Env& env, const std::string& dosname, const std::string& memo_dosname,
                    const std::vector<FieldSpec>& fields);

}  // namespace runtime
