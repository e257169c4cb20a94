// The browse procedure DBBROWSE that the grid engine calls back, the
// insert switch TOG_INS, the status line and key bar procedures, and the
// scroll bar. The status line (row STATROW) and key bar (row KEYROW) are
// drawn only here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/state/app.h"
#include "runtime/base/value.h"

namespace browse {

// The private variables of one DBBROWSE call, visible to what it calls
// (kept with the program's state, where the entry points can name it).
using BrowseCall = core::BrowseCall;

int DBBROWSE(core::App& app, int MODE, int FIELDNO);
// The body of one call, with its frame supplied (tests drive it directly).
int DBBROWSE(core::App& app, BrowseCall& call);
void TOG_INS(core::App& app);
// The field (1-based, 0 none) that column `column` of the grid shows.
int column_field(core::App& app, int column);

// The idle wait of the browse and of the form view: polls until a key the
// program has a code for comes (keys without one are passed over), counting
// the empty polls in `WORK` toward the blanker (SHUT_SCR after SHUTTIME of
// them), and keeps the key bar in step with the Alt key: the Alt labels
// while it is held, the normal ones (KEYSET_DB, then `normal_labels`, the
// caller's own) once it is released and before the key is returned.
int idle_wait(core::App& app, long& WORK, void (*normal_labels)(core::App&) = nullptr);

// Status line and key bar.
bool STAT_INIT(core::App& app);
bool STAT_UPDTE(core::App& app);
bool STAT_STAT(core::App& app, const std::string& MSG);
bool STAT_WAIT(core::App& app);
bool STAT_INS(core::App& app);
bool STAT_MEM(core::App& app);
std::string TIMEPM(core::App& app);
std::string timepm(const std::string& time);  // from TIME()'s text
bool CLEAR_FKEY(core::App& app);
bool SHOW_FKEYS(core::App& app, const std::vector<std::string>& ARRAY);
bool SHOW_1KEY(core::App& app, int NUM, const std::string& STRING);
// Beyond the screen: the key a click on the key bar's column `col` stands
// for (the label's function key, its Alt form while the Alt labels show),
// nothing for a blank label; and the terminal's window title naming the
// table by its host path and its record count (STAT_UPDTE keeps it).
std::optional<int> keybar_key(core::App& app, int col);
void show_title(core::App& app);

// Scroll bar.
bool SBAR_PUT(core::App& app, core::ScrollBar& SBAR_NAME, long TOTAL = 0, long VALUE = 1);

}  // namespace browse
