// The program's shared state: the globals the start-up creates (private
// variables of KORV, alive for the whole run), the frame of one DBBROWSE
// call, the entry points, and App, the bundle every procedure of the
// program receives. Every folder of the program is built on this header,
// so it holds state only, no procedures.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/state/version.h"
#include "native/native.h"
#include "runtime/base/value.h"
#include "runtime/engines/runtime.h"
#include "runtime/term/screen.h"

namespace core {

// Scroll-bar descriptor: top row, column, length, drawn position.
using ScrollBar = std::array<int, 4>;

struct Globals {
  std::string DB_FILE, DB_NAME, NTX_FILE;
  bool X_UNIQ = false;
  bool IS_MONO = false, IS_EDIT = true, IS_EXCL = false;
  // Editing as the command line asks for it (no /N); IS_EDIT and MEMO_EDIT
  // are that, less what the open table's files do not let us write:
  // READ_ONLY says why (told once, when the user first tries; "" nothing).
  bool EDIT_ASKED = true, MEMO_EDIT = true;
  std::string READ_ONLY;
  bool READ_ONLY_TOLD = false;
  int SAV_X = 0, SAV_Y = 0;
  std::string SAV_COL = "W/N";
  runtime::Image MAIN_SCR;
  std::string VER = kVersion;  // _VER
  std::string COPY_RIGHT;
  long SHUTTIME = 20000;
  std::string SEARCHKEY;
  std::string TAB_USEFUL;  // 256 characters
  std::string MOVE_CHRS;   // Down Up Right Left PgDn PgUp Ctrl-PgUp Ctrl-PgDn

  // Colour scheme.
  std::string SYSSCRCOL, SYSFLDCOL, SYSFHICOL, SYSFLOCOL, SYSSTLCOL, SYSSTHCOL, SYSWRKCOL,
      SYSMESCOL, SYSERRCOL, SYSKEYCOL, SYSLABCOL, SYSWBDCOL, SYSWTXCOL, SYSWHDCOL, SYSMLOCOL,
      SYSMHICOL, SYSMUNCOL;

  // Window style.
  bool WNEXPAND = true, WNSHRINK = true, WNSHADOW = true;
  std::string WNBORDER;  // 8 frame characters, code page 866
  std::string WNBACKGR = " ";

  int STATROW = 0, KEYROW = 24;
  std::vector<std::string> KEYSET_DB, ALTSET_DB;  // 10 labels each

  // Browse state.
  int SHOW_BAR = 0;
  ScrollBar MAIN_SBAR{3, 79, 18, 0};
  char LASTCHR = 4;
  bool IS_APPEND = false, ANY_APPEND = false;
  std::vector<std::string> ARFLD, ARHEAD;
};

// The private variables of one DBBROWSE call, visible to what it calls
// (known to its users as browse::BrowseCall).
struct BrowseCall {
  int MODE = 0, FIELDNO = 1;
  int RET_VAL = 1;
  int KEY = 0;
  std::string CURVAR;
  // The field of the current column by its place (0 none): a table may
  // repeat a name, which CURVAR alone cannot tell apart.
  int CURFIELD = 0;
  int SAV_ROW = 0, SAV_COL = 0;  // hides Globals::SAV_COL
  long WORK = 0;
  runtime::Value GET_DATA, INDEXVAL;
};

struct App;

// The procedures that a folder calls in a folder above it. The program's
// procedures call each other across folders (the browse runs the editing
// and maintenance commands, which draw on its status line); each folder is
// built only on the folders below it, so the few calls that go the other
// way are made through this table. It is filled once, where the program is
// assembled (tools/program.cc), with the procedures of the same names.
struct EntryPoints {
  // The toolkit's (ui): the wait word of the status line and the scroll bar
  // (browse), the entry picture and width of a value (edit).
  bool (*STAT_WAIT)(App& app);
  bool (*SBAR_PUT)(App& app, ScrollBar& SBAR_NAME, long TOTAL, long VALUE);
  std::string (*GETPIC)(const runtime::Value& v);
  int (*ANYLEN)(const runtime::Value& v);

  // The browse's: the blanker (core), the display picture (edit), and the
  // commands of its key dispatch (edit and maint).
  bool (*SHUT_SCR)(App& app);
  std::string (*SAYPIC)(const runtime::Value& v, int SAV_COL);
  void (*ED_REC)(App& app, BrowseCall& call);
  void (*FORMREC)(App& app, BrowseCall& call);
  void (*GOTO_REC)(App& app);
  void (*SEEK_REC)(App& app);
  void (*SEARCH_REC)(App& app);
  void (*DEL_REC)(App& app);
  void (*DISP_STRU)(App& app);
  void (*INF)(App& app);
  void (*PRINTSTR)(App& app);
  void (*CHOOSE_DBF)(App& app, BrowseCall& call);
  void (*CHOOSE_NDX)(App& app, BrowseCall& call);
  void (*INDEX_DBF)(App& app, BrowseCall& call);
  void (*PACK_REC)(App& app, BrowseCall& call);
  void (*ZAP_REC)(App& app, BrowseCall& call);
};

struct App {
  runtime::Runtime& rt;
  Globals& g;
  native::RandomState rnd;
  const EntryPoints& up;  // calls up the layers
};

}  // namespace core
