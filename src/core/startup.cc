// KORV's start-up: the command-line forms, name normalisation, the usage
// screen, the start-up colour, the run-time settings and every global with
// its start value. The main screen and the main loop are in korv.cc.
#include <cctype>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/core_internal.h"
#include "native/native.h"
#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/expr/expr.h"
#include "runtime/term/keys.h"
#include "runtime/term/screen.h"

namespace core {

namespace {

// Names are upper-cased in ASCII only, so that host names given in UTF-8
// keep their bytes (the host layer matches names case-insensitively).
using runtime::ascii::trim_right;
// UPPER: Cyrillic letters of names fold as Latin ones do.
using runtime::upper866;

bool has(const std::string& s, char c) { return s.find(c) != std::string::npos; }

// The extension test of a name: a "." anywhere in a word as typed, in the
// last component of a host path (dotted and hidden directories are common
// there: ~/.cache/t, /srv/proj.v2/t).
bool has_dot(const std::string& name, bool host_path) {
  const size_t sep = host_path ? name.rfind('\\') : std::string::npos;
  return name.find('.', sep == std::string::npos ? 0 : sep + 1) != std::string::npos;
}

// The colour scheme: colour value and monochrome value of each variable.
struct SchemeEntry {
  std::string Globals::*var;
  const char* colour;
  const char* mono;
};
const SchemeEntry kScheme[] = {
    {&Globals::SYSSCRCOL, "BG+/B", "W/N"},   {&Globals::SYSFLDCOL, "BG+/B", "W/N"},
    {&Globals::SYSFHICOL, "GR+/N", "N/W"},   {&Globals::SYSFLOCOL, "N/BG", "N/W"},
    {&Globals::SYSSTLCOL, "N/BG", "N/W"},    {&Globals::SYSSTHCOL, "GR+/N", "W+/N"},
    {&Globals::SYSWRKCOL, "*W+/R", "*W+/N"}, {&Globals::SYSMESCOL, "N/W", "N/W"},
    {&Globals::SYSERRCOL, "W+/R", "*W+/N"},  {&Globals::SYSKEYCOL, "W/N", "W/N"},
    {&Globals::SYSLABCOL, "N/BG", "N/W"},    {&Globals::SYSWBDCOL, "BG+/B", "W/N"},
    {&Globals::SYSWTXCOL, "N/W", "N/W"},     {&Globals::SYSWHDCOL, "N/BG", "W+/N"},
    {&Globals::SYSMLOCOL, "N/W", "N/W"},     {&Globals::SYSMHICOL, "W/N", "W/N"},
    {&Globals::SYSMUNCOL, "N/W", "N/W"},
};

constexpr const char* kPressAKey = " Press a key ...";

std::string banner() {
  return "KORV " + std::string(kVersion) +
         "  dBASE table viewer and editor.  (c) The KORV developers";
}

const char* const kUsage[] = {
    "Usage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]",
    "Options: /N - no editing",
    "          M - b/w monitor",
    "          L - network sharing OFF",
    kPressAKey,
};

const char* const kNotice[] = {
    "KORV shows a dBASE table (.DBF with its .DBT memo file) as a grid in which",
    "records are browsed, edited, appended, marked deleted, searched and indexed",
    "(.NTX). Tables are opened shared with the other stations of a network unless",
    "/L is given. Inside the program F1 lists the keys.",
};

}  // namespace

void line_out(App& app, const std::string& text, bool newline_before) {
  std::string bytes = newline_before ? "\r\n" + text : text;
  app.rt.screen.console(bytes);
  app.rt.term.console_write(bytes);
}

std::string attr_to_color(int attr) {
  static const char* const kFore[16] = {"N",  "B",  "G",  "BG",  "R",  "RB",  "GR",  "W",
                                        "N+", "B+", "G+", "BG+", "R+", "RB+", "GR+", "W+"};
  static const char* const kBack[16] = {"N",  "B",  "G",  "BG",  "R",  "RB",  "GR",  "W",
                                        "N*", "B*", "G*", "BG*", "R*", "RB*", "GR*", "W*"};
  attr &= 0xFF;
  return std::string(kFore[attr % 16]) + "/" + kBack[attr / 16];
}

std::string tab_useful() {
  std::string t(256, ' ');
  for (int c = 0; c < 256; ++c) {
    int to = ' ';
    if (c == 35 || (c >= 40 && c <= 57)) {
      to = c;
    } else if (c >= 65 && c <= 90) {
      to = c;
    } else if (c == 91 || c == 123) {
      to = '(';
    } else if (c == 93 || c == 125) {
      to = ')';
    } else if (c == 95) {
      to = '-';
    } else if (c >= 97 && c <= 122) {
      to = c - 32;
    } else if (c >= 128 && c <= 159) {
      to = c;
    } else if (c >= 160 && c <= 175) {
      to = c - 32;
    } else if (c >= 224 && c <= 239) {
      to = c - 80;
    }
    t[c] = static_cast<char>(to);
  }
  // Latin capitals that look like Cyrillic ones become those (lower case
  // letters were mapped to the capitals above, so map them again).
  const struct {
    char latin;
    int cyr;
  } kLookAlike[] = {{'A', 128}, {'B', 130}, {'C', 145}, {'E', 133}, {'H', 141}, {'K', 138},
                    {'M', 140}, {'O', 142}, {'P', 144}, {'T', 146}, {'X', 149}, {'Y', 147}};
  for (const auto& la : kLookAlike) {
    t[static_cast<unsigned char>(la.latin)] = static_cast<char>(la.cyr);
    t[static_cast<unsigned char>(la.latin + 32)] = static_cast<char>(la.cyr);
  }
  // Cyrillic letters that look like digits or like each other.
  t[135] = '3';                     // З
  t[154] = static_cast<char>(156);  // Ъ -> Ь
  t[157] = '3';                     // Э
  t[167] = '3';                     // з
  t[234] = static_cast<char>(156);  // ъ -> Ь
  t[237] = '3';                     // э
  return t;
}

namespace {

bool option_word(const std::string& w) {
  if (w.empty() || w[0] != '/') return false;
  for (size_t i = 1; i < w.size(); ++i) {
    const char c = w[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// A host path in DOS form. "." components go; a path that climbs with ".."
// is made absolute from the current directory, so that the extension and
// completion rules see a plain name ("../big" from C:\HOME\X\DATA is
// C:\HOME\X\BIG, "./big" is BIG).
std::string dos_path(const std::string& w, runtime::Env& env) {
  const std::string curdir = env.current_dir();
  std::vector<std::string> comps;
  bool climbs = false;
  size_t i = 0;
  while (i <= w.size()) {
    size_t j = w.find('/', i);
    if (j == std::string::npos) j = w.size();
    std::string c = w.substr(i, j - i);
    if (c == "..") climbs = true;
    if (!c.empty() && c != ".") comps.push_back(c == ".." ? c : env.from_host(c, true));
    i = j + 1;
  }
  const bool absolute = w[0] == '/' || climbs;
  std::vector<std::string> out;
  if (absolute && w[0] != '/') {
    size_t k = 0;
    while (k < curdir.size()) {
      size_t e = curdir.find('\\', k);
      if (e == std::string::npos) e = curdir.size();
      if (e > k) out.push_back(curdir.substr(k, e - k));
      k = e + 1;
    }
  }
  for (const std::string& c : comps) {
    if (c != "..") {
      out.push_back(c);
    } else if (!out.empty()) {
      out.pop_back();
    }
  }
  std::string dos = absolute ? "C:\\" : "";
  for (size_t k = 0; k < out.size(); ++k) dos += (k ? "\\" : "") + out[k];
  return dos;
}

}  // namespace

std::vector<std::string> command_words(const std::vector<std::string>& args, runtime::Env& env,
                                       std::vector<bool>* host_path) {
  std::vector<std::string> words;
  if (host_path) host_path->clear();
  for (const std::string& a : args) {
    // The shell has split the line: a word may hold blanks, but one of
    // nothing else is no word.
    if (a.find_first_not_of(' ') == std::string::npos) continue;
    const bool drive = a.size() >= 2 && a[1] == ':';
    const bool host = a.find('/') != std::string::npos && !option_word(a) && !drive;
    words.push_back(host ? dos_path(a, env) : env.from_host(a, false));
    if (host_path) host_path->push_back(host);
  }
  return words;
}

std::string host_option_text(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--version") return "KORV " + std::string(kVersion) + "\n";
    if (a == "--help") {
      std::string t = banner() + "\n";
      for (const char* line : kUsage)
        if (std::string(line) != kPressAKey) t += std::string(line) + "\n";
      t += "\n";
      t += "  --codepage=NAME  the code page of the tables that name none (or KORV_CODEPAGE)\n";
      t += "\n";
      for (const char* line : kNotice) t += std::string(line) + "\n";
      t += "\nWhere the terminal reports the mouse, the wheel moves as Up and Down, a click\n"
           "on a cell or a menu item goes there, on a key-bar label acts as its key;\n"
           "--no-mouse (or KORV_MOUSE=0) leaves the mouse to the terminal.\n";
      return t;
    }
  }
  return "";
}

const runtime::CodePage* take_code_page(std::vector<std::string>& args, const char* from_env,
                                        std::string& error) {
  static const std::string kOption = "--codepage";
  error.clear();
  std::string name, from;
  bool given = false;
  for (auto it = args.begin(); it != args.end();) {
    if (it->rfind(kOption, 0) == 0 &&
        (it->size() == kOption.size() || (*it)[kOption.size()] == '=')) {
      if (it->size() <= kOption.size() + 1) {
        error = kOption + " needs a name: " + kOption + "=NAME";
        return nullptr;
      }
      name = it->substr(kOption.size() + 1);
      from = kOption;
      given = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (!given && from_env && *from_env) {
    name = from_env;
    from = "KORV_CODEPAGE";
    given = true;
  }
  if (!given) return nullptr;
  const runtime::CodePage* page = runtime::CodePage::chosen(name, error);
  if (!page) error = from + ": " + error;
  return page;
}

bool startup(App& app, const std::vector<std::string>& args, int& exit_status) {
  runtime::Runtime& rt = app.rt;
  Globals& g = app.g;
  exit_status = 0;

  // The command-line forms.
  std::vector<bool> host;
  const std::vector<std::string> w = command_words(args, rt.env, &host);
  const size_t PCOUNT = w.size();
  std::string DB_PARM, DB_NTX;
  bool file_host = false, ntx_host = false;
  g.DB_FILE.clear();
  if (PCOUNT == 3) {
    DB_PARM = w[0];
    g.DB_FILE = w[1];
    DB_NTX = w[2];
    file_host = host[1];
    ntx_host = host[2];
  } else if (PCOUNT == 2) {
    if (has(w[0], '/')) {
      DB_PARM = w[0];
      g.DB_FILE = w[1];
      file_host = host[1];
    } else {
      g.DB_FILE = w[0];
      DB_NTX = w[1];
      file_host = host[0];
      ntx_host = host[1];
    }
  } else if (PCOUNT == 1) {
    g.DB_FILE = w[0];
    file_host = host[0];
  }
  g.X_UNIQ = false;

  // Upper case; ".DBF" when the name holds no "." (in a host path's last
  // component).
  DB_PARM = upper866(DB_PARM);
  g.DB_FILE = has_dot(g.DB_FILE, file_host) ? upper866(g.DB_FILE)
                                            : upper866(trim_right(g.DB_FILE)) + ".DBF";

  // The blanker threshold, the search state and the option letters.
  g.SHUTTIME = 20000;
  g.SEARCHKEY.clear();
  g.TAB_USEFUL = tab_useful();
  g.IS_MONO = has(DB_PARM, 'M');
  g.IS_EDIT = !has(DB_PARM, 'N');
  g.EDIT_ASKED = g.MEMO_EDIT = g.IS_EDIT;
  g.IS_EXCL = has(DB_PARM, 'L');

  // Run-time settings, then the colour of the starting screen.
  rt.set.eval.date_format = "DD.MM.YY";
  rt.set.scoreboard = false;
  rt.set.softseek = true;
  rt.db.set_softseek(true);
  rt.screen.set_cursor(false);
  rt.set.confirm = true;
  rt.set.bell = true;
  rt.kb.set_key(runtime::key::F1, {});
  rt.set.exclusive = false;
  rt.entry.exit = true;    // READEXIT(.T.)
  rt.entry.insert = true;  // READINSERT(.T.)
  const int A = native::BIOSATTR(rt.term);
  g.SAV_COL = attr_to_color(A);
  rt.screen.setcolor(g.SAV_COL);

  // Version and banner.
  g.VER = kVersion;
  g.COPY_RIGHT = banner();

  // The usage screen.
  if (PCOUNT == 0) {
    line_out(app, g.COPY_RIGHT, true);
    for (const char* line : kUsage) line_out(app, line, true);
    rt.kb.inkey_wait();
    line_out(app, "", true);
    for (const char* line : kNotice) line_out(app, line, true);
    line_out(app, "", true);
    return false;
  }

  // The cursor on the user's screen, where the exit writes the banner.
  g.SAV_X = rt.screen.col();
  g.SAV_Y = rt.screen.row();

  // Drive and directory in front of a bare name.
  if (!has(g.DB_FILE, '\\') && !has(g.DB_FILE, ':')) {
    const std::string drive = native::CURDRIVE(rt.env);
    const std::string dir = rt.env.current_dir();
    g.DB_FILE = dir.empty() ? drive + ":\\" + g.DB_FILE : drive + ":\\" + dir + "\\" + g.DB_FILE;
  }
  {
    const size_t colon = g.DB_FILE.find(':');
    const size_t slash = g.DB_FILE.rfind('\\');
    size_t start = 0;
    if (colon != std::string::npos) start = colon + 1;
    if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
    g.DB_NAME = g.DB_FILE.substr(start);
  }

  // The index name: relative to the current directory.
  if (!DB_NTX.empty() && !has_dot(DB_NTX, ntx_host)) {
    g.NTX_FILE = upper866(trim_right(DB_NTX)) + ".NTX";
  } else {
    g.NTX_FILE = upper866(trim_right(DB_NTX));
  }

  // A table that is not there ends the program before it takes the screen.
  if (!rt.env.exists(g.DB_FILE)) {
    line_out(app, "Can't locate '" + g.DB_FILE + "'", true);
    exit_status = 1;
    return false;
  }

  // The user's screen; from here on the program's own screen is shown.
  g.MAIN_SCR = rt.screen.save();
  rt.term.enter();

  // The colour scheme.
  rt.screen.set_iscolor(rt.term.is_color());
  const bool colour = rt.screen.iscolor() && !g.IS_MONO;
  for (const SchemeEntry& e : kScheme) g.*e.var = colour ? e.colour : e.mono;

  // Window style and the fixed rows.
  g.WNEXPAND = g.WNSHRINK = g.WNSHADOW = true;
  g.WNBORDER = runtime::utf8_to_cp866("┌─╥║╝═╘│");
  g.WNBACKGR = " ";
  g.STATROW = 0;
  g.KEYROW = 24;

  // Key labels and the browse state.
  g.KEYSET_DB = {"Help", "Struct", "", "Form", "Go to", "      ", "Search", "Delete", "", "Quit"};
  g.ALTSET_DB = {"Info", "PrtStr", "Select", "SetNtx", "Seek", "", "Reindx", "Pack", "Zap", "Quit"};
  g.SHOW_BAR = 0;
  g.MAIN_SBAR = {3, 79, 18, 0};
  g.LASTCHR = static_cast<char>(runtime::key::Right);
  g.IS_APPEND = g.ANY_APPEND = false;
  {
    using namespace runtime::key;
    g.MOVE_CHRS = {static_cast<char>(Down),     static_cast<char>(Up),
                   static_cast<char>(Right),    static_cast<char>(Left),
                   static_cast<char>(PgDn),     static_cast<char>(PgUp),
                   static_cast<char>(CtrlPgUp), static_cast<char>(CtrlPgDn)};
  }
  return true;
}

}  // namespace core
