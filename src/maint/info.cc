// Read-only views of the open table: the information window, the
// structure list and the printed structure report.
#include <string>
#include <vector>

#include "browse/browse.h"
#include "maint/maint.h"
#include "runtime/base/codepage.h"
#include "runtime/expr/expr.h"
#include "runtime/term/screen.h"
#include "ui/ui.h"

namespace maint {

namespace {

// The count passes through a double, which holds whole numbers exactly up to 2^53, so no 32-bit
// record number is rounded on the way.
std::string num(long n, int width) {
  return runtime::str_num(runtime::Value::num(static_cast<double>(n)), width, 0);
}

// A number left-justified in `width` digit positions (asterisks when it
// does not fit).
std::string left_num(long n, int width) {
  // The length is tested before padding, so a number too wide is never cut to a wrong but
  // believable value: 12345 in width 4 gives "****". A minus sign takes one of the positions.
  std::string t = std::to_string(n);
  if (static_cast<int>(t.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return ui::PAD(t, width);
}

}  // namespace

void INF(core::App& app) {
  auto& scr = app.rt.screen;
  auto& db = app.rt.db;
  const auto& g = app.g;
  // Taken before the window is drawn: WSHRINK gets this image at the end, so it must hold the
  // screen without the window.
  runtime::Image SAVSCR = scr.save();
  scr.setcolor(g.SYSWBDCOL);
  ui::WEXPAND(app, 3, 16, 20, 69, g.WNBORDER + g.WNBACKGR);
  scr.say(3, 35, " DBF File Info ");
  // The rule drawn further down fills columns 17-68 of this row and meets the window's right edge,
  // column 69, in this character.
  scr.say(17, 69, runtime::utf8_to_cp866("╢"));
  scr.say(5, 26, "Name of a File :");
  scr.say(6, 28, "Last Updated :");
  scr.say(7, 31, "Code Page :");
  scr.say(8, 29, "Header Size :      bytes");
  scr.say(9, 29, "Record Size :      bytes");
  scr.say(11, 24, "Number of Fields :");
  scr.say(12, 23, "Number of Records :");
  scr.say(14, 22, "Current Index File :");
  scr.say(15, 22, "Current Index Expr :");
  scr.say(17, 17, std::string(52, static_cast<char>(196)));  // ─
  scr.say(19, 25, "Press any key to return");

  // Without an open table the window still comes up, with zeros, an empty date and an empty key in
  // place of the work area's values.
  const bool open = db.used();
  scr.say(5, 43, runtime::upper866(g.DB_NAME).substr(0, 12));
  scr.say(6, 43, runtime::dtoc(open ? db.lupdate() : runtime::Date(), app.rt.set.eval));
  // The code page the table's text is shown and typed in, and where it
  // came from.
  if (open) {
    using Source = runtime::WorkArea::PageSource;
    const Source from = db.codepage_source();
    // A source that is none of the four named ones is told apart by codepage_origin(): empty gives
    // "none named", anything else "byte 29 unknown".
    const char* why = from == Source::Cpg            ? ".cpg"
                      : from == Source::Byte29       ? "byte 29"
                      : from == Source::Chosen       ? "chosen"
                      : from == Source::Detected     ? "detected"
                      : db.codepage_origin().empty() ? "none named"
                                                     : "byte 29 unknown";
    scr.say(7, 43, db.codepage().name() + " (" + why + ")");
  }
  // Four positions from column 43 end at 46, clear of the word "bytes" that the label put at
  // column 48. A header of 10000 bytes or more shows as "****".
  scr.say(8, 43, left_num(open ? db.header() : 0, 4));
  scr.say(9, 43, left_num(open ? db.recsize() : 0, 4));
  scr.say(11, 43, left_num(open ? db.fcount() : 0, 6));
  scr.say(12, 43, left_num(open ? static_cast<long>(db.lastrec()) : 0, 6));
  // X_UNIQ alone is not enough: NTX_KEY sets it for each file the index menu lists, and it can
  // stay set after the menu has emptied NTX_FILE.
  bool uniq = g.X_UNIQ && !g.NTX_FILE.empty();
  // A host name can be longer than a DOS one: it is cut at the frame, the
  // mark kept.
  constexpr size_t kRoom = 26;  // columns 43-68
  const std::string mark = uniq ? " (UNIQ)" : std::string(7, ' ');
  // The mark is 7 characters, so a unique index keeps 19 of its name and the mark still fits in
  // 26. Otherwise the name may use all 26, and the last substr cuts off the blanks added after it.
  const std::string ntx = g.NTX_FILE.substr(0, uniq ? kRoom - mark.size() : kRoom);
  scr.say(14, 43, (ntx + mark).substr(0, kRoom));
  scr.say(15, 43, runtime::upper866(open ? db.indexkey() : "").substr(0, 25));

  app.rt.kb.inkey_wait();
  ui::WSHRINK(app, 3, 16, 20, 69, g.WNBORDER + g.WNBACKGR, SAVSCR);
}

void DISP_STRU(core::App& app) {
  auto& db = app.rt.db;
  // Past this test the menu has at least one row.
  if (!db.used() || db.fcount() == 0) return;
  std::vector<std::string> lines;
  int i = 0;
  for (const auto& f : db.fields()) {
    ++i;
    lines.push_back(num(i, 3) + ". " + ui::PAD(f.name, 13) + std::string(1, f.letter) + "  " +
                    ui::LPAD(num(f.len, 4), 6) + " " + ui::LPAD(num(f.dec, 4), 6));
  }
  // Only for looking: the choice is ignored.
  (void)ui::XMENU(app, ui::kCentre, ui::kCentre, lines, "DBF Structure:");
}

void PRINTSTR(core::App& app) {
  auto& rt = app.rt;
  auto& db = rt.db;
  const auto& g = app.g;
  if (!ui::YNBOX(app, ui::kCentre, ui::kCentre, "Print structure?")) return;
  // The printer question of the run time takes row 0; it is put back after.
  const int row = g.STATROW;
  // Saved before STAT_WAIT is called, so the row put back at the end is the one from before the
  // wait.
  std::string status = rt.screen.savescreen(row, 0, row, runtime::kCols - 1);
  browse::STAT_WAIT(app);
  rt.refresh();
  // The setting found here is put back after printing, rather than the console simply being turned
  // on.
  bool console = rt.set.console;
  rt.set.console = false;
  rt.set_printer(true, "PRINTSTR");
  const bool open = db.used();
  rt.print_line("*** Structure for DBF file  " + g.DB_FILE + " ***");
  rt.print_line("Total " + num(open ? static_cast<long>(db.lastrec()) : 0, 7) +
                " records.  LUpdated " +
                runtime::dtoc(open ? db.lupdate() : runtime::Date(), rt.set.eval));
  rt.print_line("");
  rt.print_line("  #   " + ui::PAD("Field name", 13) + "   Type    Len      Dec");
  rt.print_line("");
  if (open) {
    int i = 0;
    for (const auto& f : db.fields()) {
      ++i;
      rt.print_line(num(i, 3) + "    " + ui::PAD(f.name, 13) + "   " + std::string(1, f.letter) +
                    "    " + num(f.len, 6) + "   " + num(f.dec, 6));
    }
  }
  rt.print_line("*** Recsize " + num(open ? db.recsize() : 0, 6) + " ***");
  rt.print_line("");
  rt.print_line("");
  // The setup is undone in reverse: printer, console, then the status row. STAT_STAT comes last,
  // since restoring the row after it would overwrite anything it writes there.
  rt.set_printer(false);
  rt.set.console = console;
  rt.screen.restscreen(row, 0, row, runtime::kCols - 1, status);
  browse::STAT_STAT(app, "");
}

}  // namespace maint
