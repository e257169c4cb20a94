// KORV assembled: the entry points filled with the procedures of every
// folder. The one place that sees the whole program; the korv executable
// and the tests that run the program take the table from here.
#pragma once

#include "core/state/app.h"

namespace program {

const core::EntryPoints& entry_points();

}  // namespace program
