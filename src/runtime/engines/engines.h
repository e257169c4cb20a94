// The interaction engines that call back a procedure of the program: the
// light-bar menu, the choice list, the memo editor and the browse grid
// (DBEDIT). Each draws inside the area it is given, in the current colour
// setting, and returns what its contract says; none of them restores the
// caller's colour.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/base/codepage.h"

namespace runtime {

class Runtime;

// --- Light-bar menu ---------------------------------------------------------
struct Prompt {
  int row = 0, col = 0;
  std::string text;
};
// The light-bar menu: starts on prompt `initial` (1-based) when it is in range, else on
// the first; arrows move the bar, Enter chooses, a typed first letter (either
// case) chooses at once, Esc gives 0. Standard colour for the prompts,
// enhanced for the bar.
int light_bar_menu(Runtime& rt, const std::vector<Prompt>& prompts, int initial = 0);

// --- Choice list ------------------------------------------------------------
// The callback: (mode, element 1-based, row within the area 0-based) ->
// 0 leave (the list returns 0), 1 choose the highlighted element (returns
// its number), 2 go on. Modes: 0 idle, 1 tried to move above the first
// line, 2 below the last, 3 any key the list does not handle (LASTKEY()),
// 4 no line can be chosen.
using ChoiceUdf = std::function<int(int mode, int elem, int pos)>;
// The choice list over rows top..bottom, columns left..right. The items end at the
// first empty text. Keys handled: Up, Down, PgUp, PgDn, Ctrl-PgUp (first),
// Ctrl-PgDn (last), Ctrl-Home (first of the window), Ctrl-End (last of the
// window). Colours: standard for lines, enhanced for the bar, unselected
// for lines that cannot be chosen. Lines longer than the area are cut.
int choice_list(Runtime& rt, int top, int left, int bottom, int right,
                const std::vector<std::string>& items, bool selectable, const ChoiceUdf& udf,
                int initial = 1);

// --- Memo editor ------------------------------------------------------------
// The callback: (mode, line 1-based, column 0-based) -> 0 go on, 34 toggle
// word wrap (honoured only during initialisation and while editing is
// allowed; the editor starts with wrap on), 32 ignore the key. Modes: 3
// initialisation (called until it returns 0), 0 idle, 1/2 a key the editor
// does not handle (LASTKEY()).
using MemoUdf = std::function<int(int mode, int line, int col)>;
// The memo editor: edits `text` in rows top..bottom, columns left..right (standard
// colour). Ctrl-W saves and ends (returns the edited text, LASTKEY() 23);
// Esc abandons without a question (returns `text` unchanged, LASTKEY() 27).
// With `edit` false the text is only viewed. Lines end with CR LF; the soft
// line ends of other editors (141 followed by LF) show as line breaks and
// are kept.
// `page`: the text's code page (a table's memo); typed characters it cannot
// hold are refused with the bell.
// The editor holds a text as lines of characters, four bytes each and more:
// a memo longer than the settings' memo_edit_max bytes (runtime.h) is for
// the caller to show only in part, and never to save from what was shown.
std::string memo_editor(Runtime& rt, const std::string& text, int top, int left, int bottom,
                        int right, bool edit, const MemoUdf& udf, int line_len = 256,
                        const CodePage& page = cp866());

// --- Browse grid ------------------------------------------------------------
// The callback: (mode, column 1-based) -> 0 stop, 1 go on (re-read the
// current row), 2 re-read and redraw everything (leaving append mode),
// 3 toggle append mode. Modes: 0 idle, 1 tried to pass the first record
// (in append mode: any upward move), 2 the last (in append mode: any
// downward move and Ctrl-PgDn), 3 table empty and not in append mode, 4 a
// key the grid does not handle (LASTKEY()). The cursor is on the top-left
// corner of the current cell when it is called.
using BrowseUdf = std::function<int(int mode, int column)>;
// DBEDIT over the work area of `rt` and its controlling order: headings on
// the first row, `heading_sep` under them, one row per record, columns
// separated by `column_sep`. Keys handled: Up, Down, PgUp, PgDn, Ctrl-PgUp,
// Ctrl-PgDn, Left, Right, Home, End, Ctrl-Left, Ctrl-Right, Ctrl-Home,
// Ctrl-End; every other key goes to the callback in mode 4.
void dbedit(Runtime& rt, int top, int left, int bottom, int right,
            const std::vector<std::string>& columns, const BrowseUdf& udf,
            const std::vector<std::string>& headings, const std::string& heading_sep,
            const std::string& column_sep);

}  // namespace runtime
