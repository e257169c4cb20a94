// Standard input, output and error, and the signals of a limit, as a
// program of the host finds them.
#pragma once

#include <string>

namespace runtime::posix {

// Puts /dev/null on each of descriptors 0, 1 and 2 that the caller left
// closed, open the wrong way round so that using it fails as a closed one
// would: otherwise the first table opened takes the number and output or
// key reads go to the table. False when that cannot be done.
bool hold_standard_streams();

// A write past the file-size limit (ulimit -f) fails with EFBIG, reported
// and undone like a full disk, instead of killing the process with SIGXFSZ
// mid-change (the terminal left raw, temporary files behind).
void limits_fail_writes();

// "" when standard input and output are terminals; else which is not, as
// "standard input".
std::string not_a_terminal();
// Whether standard output is a terminal (a file or a pipe takes text as it
// is; a terminal must not get a file's control bytes).
bool output_is_terminal();

// Standard output (1) or error (2) is a terminal (a progress line can be
// drawn and erased there); standard error's width in columns, 0 when it
// cannot tell.
bool is_terminal(int fd);
int stderr_columns();
// Writes to standard error at once, past stdio's buffer (from any thread).
void write_stderr(const std::string& bytes);

}  // namespace runtime::posix
