// Record editing and navigation: in-place editing of a grid cell, the form
// view, the memo window, go to / seek / search / delete, field pictures.
// None of the navigation commands redraws; callers compare RECNO().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "core/state/app.h"
#include "runtime/base/value.h"

namespace edit {

// Field pictures, by the value's type.
std::string GETPIC(const runtime::Value& v);
std::string SAYPIC(const runtime::Value& v, int SAV_COL);
int ANYLEN(const runtime::Value& v);

// In-place editing.
void ED_REC(core::App& app, browse::BrowseCall& call);

// Form view: the state FORMREC, SHOWFORM, ED_FREC and CHECK_MEMO share.
struct FormCall {
  std::vector<runtime::Value> ARVAL;
  int PAGE = 1, OLDPAGE = 1, XPAGE = 1, REDISP = 1;
  long OLDREC = 0;
  runtime::Value MEMO_;  // _MEMO
  int KEY = 0;
  long WORK = 0;
  bool memo_saved = false;  // a memo window was left with its update key
  std::vector<bool> saved;  // per field: its memo was saved in this edit
  std::string frame_left;   // the frame's left side as it was on entry
};
void FORMREC(core::App& app, browse::BrowseCall& call);
int SCATTER(core::App& app, std::vector<runtime::Value>& ARRAY);
// Writes back only the fields whose value differs from the record's (and
// those flagged in `saved`, memos saved in their window): every other field
// keeps its stored bytes, a blank number or an unknown logical included.
int GATHER(core::App& app, const std::vector<runtime::Value>& ARRAY,
           const std::vector<bool>& saved = {});

// Memo window: the text to store, or nullopt (false) when no table is open
// or VAR is neither character nor memo.
std::optional<std::string> MEMOBOX(core::App& app, int Y, int X, const runtime::Value& VAR,
                                   const std::string& HEAD, int R, int C, bool E);

// Navigation and search.
void GOTO_REC(core::App& app);
void SEEK_REC(core::App& app);
void SEARCH_REC(core::App& app);
void DEL_REC(core::App& app);
runtime::Value INDEXVAL(core::App& app);
std::string CONCAT_ALL(core::App& app);

}  // namespace edit
