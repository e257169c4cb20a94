// How the Linux backend reports a failed system call: the Status, message
// and DOS error number (FERROR()) of each kind of file operation. The fault
// injecting Env of the tests (fake/) gives the same values for an error it
// pretends, so a test sees what a real failure would show.
#pragma once

#include <string>

#include "runtime/base/status.h"

namespace runtime::posix {

// errno of a failed open/stat to the DOS error number (2 file not found, 3
// path not found, 4 too many open files, 5 access denied, 6 bad handle).
int dos_error_of(int err, bool dir_exists);

// A failed read, write, stat, truncate, flush, rename or delete of `path`:
// `what` is the activity ("writing", "flushing", ...). A full disk or quota
// reads "disk full while writing".
Status io_error(const std::string& path, const char* what, int err);
// A failed open of an existing file named `dosname`.
Status open_error(const std::string& dosname, int err);
// A refused byte-range lock (another open holds it: Busy, 33).
Status lock_error(const std::string& path, int err);
// A temporary file that cannot be made beside `dosname`.
Status create_error(const std::string& dosname, int err);

}  // namespace runtime::posix
