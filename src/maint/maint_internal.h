// Helpers shared by the maintenance commands only.
#pragma once

#include <string>

#include "core/state/app.h"
#include "runtime/ascii.h"
#include "runtime/status.h"

namespace maint::internal {

// Text without its trailing blanks.
using runtime::ascii::trim_right;

// Opens NTX_FILE as the controlling index and goes to the first record. A
// file that cannot be opened is reported and the table stays in record
// order with NTX_FILE emptied, so what is shown matches the state. Chosen
// in the index menu, an index that is not one of this table is refused with
// "Can't maintain this index"; one about to be rebuilt need not fit.
enum class Attach { Again, Chosen, ToRebuild };
bool attach_index(core::App& app, Attach how = Attach::Again);

// Reports a failed engine operation in the error box.
void report(core::App& app, const runtime::Status& s);

}  // namespace maint::internal
