// Windows, dialog boxes, menus and the help page: the toolkit every other
// folder talks to the user through. Boxes set the colour they need and do
// not restore the caller's; each saves the whole screen and gives it back.
#pragma once

#include <string>
#include <vector>

#include "core/state/app.h"
#include "runtime/base/value.h"
#include "runtime/term/screen.h"

namespace ui {

inline constexpr int kCentre = -1;

// Windows.
bool WEXPAND(core::App& app, int Y1, int X1, int Y2, int X2, const std::string& BRDR);
bool WSHRINK(core::App& app, int Y1, int X1, int Y2, int X2, const std::string& BRDR,
             const runtime::Image& SAVSCR);
int WSHADOW(core::App& app, int Y1, int X1, int Y2, int X2);
int HCT(int LN);
int VCT(int LN);
std::string PAD(const std::string& S, int N);
std::string LPAD(const std::string& S, int N);

// Dialog boxes.
bool YNBOX(core::App& app, int Y, int X, const std::string& HEAD = "",
           const std::string& PROMPT = "");
// `page`: the code page of a text value (a table's text), 866 when none.
runtime::Value INBOX(core::App& app, int Y, int X, const runtime::Value& VAR,
                     const std::string& HEAD = "", const std::string& PROMPT = "",
                     const runtime::CodePage* page = nullptr);
bool WAITBOX(core::App& app, int Y, int X, const std::string& PROMPT = "",
             const std::string& HEAD = "");
bool MESSAGE(core::App& app, const std::string& HEAD);
// The same box in a given colour (ERRMESS uses SYSERRCOL).
bool message_box(core::App& app, const std::string& HEAD, const std::string& colour);
// Editing refused because a file of the table is read-only: the box says
// why, the first time only. False when there was nothing (more) to say.
bool tell_read_only(core::App& app);

// Menus.
int XMENU(core::App& app, int Y, int X, const std::vector<std::string>& OPTARRAY,
          const std::string& HEAD);

// Help page.
void HELPFORM(core::App& app);

}  // namespace ui
