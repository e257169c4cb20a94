// Helpers shared by the maintenance commands only.
#pragma once

#include <string>

#include "core/state/app.h"
#include "runtime/base/ascii.h"
#include "runtime/base/status.h"

namespace maint::internal {

// Text without its trailing blanks.
using runtime::ascii::trim_right;

// Opens NTX_FILE as the controlling index and goes to the first record.
// Chosen in the index menu, an index that is not one of this table is
// refused with "Can't maintain this index": the table stays in record order
// with NTX_FILE emptied, so what is shown matches the state. One about to be
// rebuilt need not fit. Any other failure (a damaged or unreadable file)
// ends the program through report().
enum class Attach { Again, Chosen, ToRebuild };
void attach_index(core::App& app, Attach how = Attach::Again);

// Ends the program with a failed engine operation as its run-time error.
[[noreturn]] void report(core::App& app, const runtime::Status& s);

}  // namespace maint::internal
