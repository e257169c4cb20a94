// The status line (row STATROW) and the function-key bar (row KEYROW).
// Each procedure writes only its own columns and leaves its colour set.
#include <string>

#include "browse/browse.h"
#include "runtime/base/codepage.h"
#include "runtime/base/value.h"
#include "runtime/term/keys.h"
#include "ui/ui.h"

namespace browse {

namespace {

// The columns fit what the procedures write: the status word fills 29 to 38 between the brackets
// at 28 and 39, the insert word 52 to 54 between the angle signs at 51 and 55, and a
// seven-character time from 73 ends on column 79.
constexpr int kRecCol = 4, kNameCol = 17, kWordCol = 29, kDelCol = 42, kInsCol = 52, kMemCol = 58,
              kDateCol = 64, kTimeCol = 73;

std::string num(long n, int width) {
  return runtime::str_num(runtime::Value::num(static_cast<double>(n)), width, 0);
}

// Column of the label field of key n (1-10); key 10's number is three wide.
int label_col(int n) { return n >= 10 ? 74 : 8 * (n - 1) + 1; }

}  // namespace

// The template has to come first, since it blanks the whole row; the calls after it then fill
// their own columns.
bool STAT_INIT(core::App& app) {
  auto& scr = app.rt.screen;
  const auto& g = app.g;
  scr.setcolor(g.SYSSTLCOL);
  scr.clear_eol(g.STATROW, 0);
  std::string tmpl(runtime::kCols, ' ');
  tmpl.replace(0, 4, "Rec:");
  tmpl[28] = '[';
  tmpl[39] = ']';
  tmpl[51] = '<';
  tmpl[55] = '>';
  scr.say(g.STATROW, 0, tmpl);
  scr.say(g.STATROW, kDateCol, app.rt.date_text());
  scr.say(g.STATROW, kNameCol, ui::PAD("KORV " + g.VER, 10));
  STAT_STAT(app, "");
  STAT_INS(app);
  STAT_MEM(app);
  STAT_UPDTE(app);
  return true;
}

bool STAT_UPDTE(core::App& app) {
  auto& scr = app.rt.screen;
  const auto& g = app.g;
  auto& db = app.rt.db;
  // With no table open both numbers show as 0.
  long rec = db.used() ? static_cast<long>(db.recno()) : 0;
  long count = db.used() ? static_cast<long>(db.lastrec()) : 0;
  scr.setcolor(g.SYSSTHCOL);
  scr.say(g.STATROW, kRecCol, num(rec, 5) + "/" + num(count, 5));
  if (db.used() && db.deleted()) {
    scr.say(g.STATROW, kDelCol, "Deleted");
  } else {
    scr.setcolor(g.SYSSTLCOL);
    // Seven blanks wipe the word "Deleted" left by an earlier record.
    scr.say(g.STATROW, kDelCol, std::string(7, ' '));
  }
  scr.setcolor(g.SYSSTLCOL);
  scr.say(g.STATROW, kTimeCol, TIMEPM(app));
  show_title(app);
  return true;
}

void show_title(core::App& app) {
  auto& db = app.rt.db;
  if (!db.used()) return;
  // The host path once per table: resolving a DOS name reads directories.
  static std::string for_name, host;
  // The cached path is kept until the table's DOS name changes, while the record count below is
  // read afresh on each call.
  if (db.dosname() != for_name) {
    for_name = db.dosname();
    host = app.rt.env.resolve(for_name);
    if (host.empty()) host = runtime::cp866_to_utf8(for_name);
  }
  const uint32_t n = db.lastrec();
  app.rt.term.set_title("KORV " + host + ": " + std::to_string(n) +
                        (n == 1 ? " record" : " records"));
}

// The ten ranges take in each key's number as well as its label and meet without gaps: key 1 has
// columns 0 to 6, key 2 has 7 to 14, key 10 has 71 to 79. Column 15 thus gives key 3.
std::optional<int> keybar_key(core::App& app, int col) {
  int n = 0;
  for (int k = 1; k <= 10 && n == 0; ++k) {
    const int first = k == 1 ? 0 : (k == 10 ? 71 : 8 * (k - 1) - 1);
    const int last = label_col(k) + 5;
    if (col >= first && col <= last) n = k;
  }
  if (n == 0) return std::nullopt;
  // The label is read back from the screen, so a key counts as blank or not by what was last drawn
  // there, a label from SHOW_1KEY included.
  const std::string label = app.rt.screen.cells_text(app.g.KEYROW, label_col(n), 6);
  if (label.find_first_not_of(' ') == std::string::npos) return std::nullopt;
  // idle_wait sets SHOW_BAR to 3 while the Alt labels are up.
  return app.g.SHOW_BAR == 3 ? runtime::key::AltF(n) : runtime::key::F(n);
}

bool STAT_STAT(core::App& app, const std::string& MSG) {
  app.rt.screen.setcolor(app.g.SYSSTLCOL);
  app.rt.screen.say(app.g.STATROW, kWordCol, ui::PAD(MSG, 10));
  return true;
}

bool STAT_WAIT(core::App& app) {
  app.rt.screen.setcolor(app.g.SYSWRKCOL);
  app.rt.screen.say(app.g.STATROW, kWordCol, " WORKING  ");
  return true;
}

bool STAT_INS(core::App& app) {
  app.rt.screen.setcolor(app.g.SYSSTHCOL);
  app.rt.screen.say(app.g.STATROW, kInsCol, app.rt.entry.insert ? "Ins" : "Ovr");
  return true;
}

bool STAT_MEM(core::App& app) {
  app.rt.screen.setcolor(app.g.SYSSTHCOL);
  app.rt.screen.say(app.g.STATROW, kMemCol, num(app.rt.env.free_memory_kb(), 3) + "K");
  return true;
}

// "13:05:22" is cut to "13:05" and becomes " 1:05pm"; hour 12 stays as it is with "pm", and
// "00:30" gives "00:30am". Text that does not start with two digits counts as hour 0.
std::string timepm(const std::string& time) {
  std::string hm = time.substr(0, 5);
  // Short text is filled out so that the digit tests below stay inside the string.
  hm.resize(5, ' ');
  int hour = 0;
  if (hm[0] >= '0' && hm[0] <= '9' && hm[1] >= '0' && hm[1] <= '9')
    hour = (hm[0] - '0') * 10 + (hm[1] - '0');
  if (hour < 12) return hm + "am";
  if (hour == 12) return hm + "pm";
  return num(hour - 12, 2) + hm.substr(2) + "pm";
}

std::string TIMEPM(core::App& app) { return timepm(app.rt.time_text()); }

bool CLEAR_FKEY(core::App& app) {
  auto& scr = app.rt.screen;
  const auto& g = app.g;
  scr.setcolor(g.SYSKEYCOL);
  scr.say(g.KEYROW, 0, "1");
  // Each number is right-aligned in the two columns just before its label: key 2 has 7 and 8, its
  // label starts at 9.
  for (int n = 2; n <= 9; ++n) scr.say(g.KEYROW, 8 * (n - 1) - 1, num(n, 2));
  scr.say(g.KEYROW, 71, " 10");
  scr.setcolor(g.SYSLABCOL);
  for (int n = 1; n <= 10; ++n) scr.say(g.KEYROW, label_col(n), std::string(6, ' '));
  return true;
}

// Keys beyond the end of ARRAY get a blank label, which wipes the old one. SHOW_BAR is left to the
// caller.
bool SHOW_FKEYS(core::App& app, const std::vector<std::string>& ARRAY) {
  auto& scr = app.rt.screen;
  scr.setcolor(app.g.SYSLABCOL);
  for (int n = 1; n <= 10; ++n) {
    const std::string label =
        static_cast<size_t>(n) <= ARRAY.size() ? ARRAY[static_cast<size_t>(n - 1)] : "";
    scr.say(app.g.KEYROW, label_col(n), ui::PAD(label, 6));
  }
  return true;
}

bool SHOW_1KEY(core::App& app, int NUM, const std::string& STRING) {
  app.rt.screen.setcolor(app.g.SYSLABCOL);
  // Key numbers below 1 name no field.
  if (NUM >= 1) app.rt.screen.say(app.g.KEYROW, label_col(NUM), ui::PAD(STRING, 6));
  return true;
}

}  // namespace browse
