// The program's shared state: the globals the start-up creates (private
// variables of KORV, alive for the whole run) and App, the bundle every
// procedure of the program receives.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "native/native.h"
#include "runtime/runtime.h"
#include "runtime/screen.h"

namespace core {

// Scroll-bar descriptor: top row, column, length, drawn position.
using ScrollBar = std::array<int, 4>;

struct Globals {
  std::string DB_FILE, DB_NAME, NTX_FILE;
  bool X_UNIQ = false;
  bool IS_MONO = false, IS_EDIT = true, IS_EXCL = false;
  int SAV_X = 0, SAV_Y = 0;
  std::string SAV_COL = "W/N";
  runtime::Image MAIN_SCR;
  std::string VER = "3.12N";  // _VER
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

struct App {
  runtime::Runtime& rt;
  Globals& g;
  native::RandomState rnd;
};

// The colour string of an attribute (start-up colour name tables): 7 -> "W/N",
// 0x1E -> "GR+/B", 0xCF -> "W+/R*".
std::string attr_to_color(int attr);

}  // namespace core
