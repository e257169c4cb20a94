// Helpers shared by the maintenance commands only.
#pragma once

#include <string>

#include "core/app.h"
#include "runtime/ascii.h"
#include "runtime/status.h"

namespace maint::internal {

// Text without its trailing blanks.
using runtime::ascii::trim_right;

// Opens NTX_FILE as the controlling index and goes to the first record. A
// file that cannot be opened is reported and the table stays in record
// order with NTX_FILE emptied, so what is shown matches the state.
bool attach_index(core::App& app);

// Reports a failed engine operation in the error box.
void report(core::App& app, const runtime::Status& s);

}  // namespace maint::internal
