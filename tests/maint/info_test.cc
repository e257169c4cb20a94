/*
 * Checks what the information window, the structure list and the printed structure show for a
 * table. A test makes a fresh directory through MaintDir, copies or writes a table there and opens
 * it. Keys and screen checks go into the terminal's script before the command is called, and the
 * command works through them in that order, so a check sees the window as it stands when its turn
 * comes. The key after a check lets the command go on or end. Afterwards a test may compare the
 * saved screen, the globals or the data the recording printer took.
 */
#include <gtest/gtest.h>

#include "maint/maint.h"
#include "maint_fixture.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "support/printed_structure.h"
#include "support/screen_text.h"
#include "ui/ui.h"

namespace {

using maint_test::MaintDir;
using support::cells;
namespace key = runtime::key;

// A table of `n` character fields F01, F02 ... of length 5, no records.
void write_wide_table(const std::string& path, int n) {
  // Offsets below follow the dBASE III file header. Bytes 4 to 7, the record count, keep the zeros
  // of the fill.
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = 124, h[2] = 5, h[3] = 17;
  // A 32-byte header, 32 bytes for each field and one end byte; a record is the deletion flag plus
  // 5 bytes for each field. For n = 20 that gives 673 and 101. Both are stored in 16 bits, low
  // byte first: 673 is 0x2A1 and goes in as A1 02. The header size reaches the limit first: n =
  // 2046 gives 65505 and still fits.
  int hsize = 32 + 32 * n + 1, rsize = 1 + 5 * n;
  h[8] = static_cast<char>(hsize & 0xFF), h[9] = static_cast<char>(hsize >> 8);
  h[10] = static_cast<char>(rsize & 0xFF), h[11] = static_cast<char>(rsize >> 8);
  std::string data = h;
  for (int i = 1; i <= n; ++i) {
    std::string f(32, '\0');
    // One zero of padding, below 10 alone: F09, F10, F999, F1000. The tests that look for F1000
    // rely on this.
    std::string name = (i < 10 ? "F0" : "F") + std::to_string(i);
    // Overwrites as many zero bytes as the name is long, so the descriptor stays 32 bytes and the
    // name stays zero-terminated.
    f.replace(0, name.size(), name);
    f[11] = 'C';
    f[16] = 5;
    data += f;
  }
  // The carriage return closes the field descriptors and is the one extra byte counted in hsize;
  // 0x1A marks the end of the file.
  data += "\r\x1A";
  maint_test::write_file(path, data);
}

// The rows of the information window, columns 16-69, as they must read.
std::vector<std::string> info_rows(const std::string& name, const std::string& date,
                                   const std::string& header, const std::string& recsize,
                                   const std::string& fields, const std::string& records,
                                   const std::string& ntx, const std::string& expr,
                                   const std::string& page = "866") {
  // Builds one row from (screen column, text) parts. Later parts overwrite earlier ones, so a
  // value can be laid over the blanks inside its label.
  auto row = [](std::initializer_list<std::pair<int, std::string>> parts, const char* left = "│",
                const char* right = "║") {
    // The 52 blanks are columns 17 to 68; the two frame characters make 54. Column 43 is offset
    // 26, which leaves 26 places for a value. Texts must be plain ASCII and end by column 68,
    // because replace counts bytes and would lengthen the line past its end.
    std::string line(52, ' ');
    for (const auto& [col, text] : parts)
      line.replace(static_cast<size_t>(col - 17), text.size(), text);
    return std::string(left) + line + right;
  };
  std::vector<std::string> rows;
  // Row 3 is built separately (frame characters are multibyte).
  rows.push_back(row({}));                                                 // 4
  rows.push_back(row({{26, "Name of a File :"}, {43, name}}));             // 5
  rows.push_back(row({{28, "Last Updated :"}, {43, date}}));               // 6
  rows.push_back(row({{31, "Code Page :"}, {43, page}}));                  // 7
  // The label leaves columns 42 to 47 blank before "bytes"; a four-character value such as "225 "
  // fills 43 to 46.
  rows.push_back(row({{29, "Header Size :      bytes"}, {43, header}}));   // 8
  rows.push_back(row({{29, "Record Size :      bytes"}, {43, recsize}}));  // 9
  rows.push_back(row({}));                                                 // 10
  rows.push_back(row({{24, "Number of Fields :"}, {43, fields}}));         // 11
  rows.push_back(row({{23, "Number of Records :"}, {43, records}}));       // 12
  rows.push_back(row({}));                                                 // 13
  rows.push_back(row({{22, "Current Index File :"}, {43, ntx}}));          // 14
  rows.push_back(row({{22, "Current Index Expr :"}, {43, expr}}));         // 15
  rows.push_back(row({}));                                                 // 16
  return rows;
}

TEST(Inf, WindowCellForCell) {
  MaintDir t;
  t.copy("alltypes.dbf", "ALLTYPES.DBF");
  t.copy("alltypes.dbt", "ALLTYPES.DBT");
  t.copy("alltypes_amount.ntx", "ALLTYPES_AMOUNT.NTX");
  t.open_table("ALLTYPES.DBF", "ALLTYPES_AMOUNT.NTX");
  // Lower case on purpose of the check: the window row below is expected in capitals.
  t.g.DB_NAME = "alltypes.dbf";
  t.fill_screen();
  runtime::Image before = t.rt.screen.save();
  t.term.check([&](const runtime::Screen& s) {
    std::string top;
    // Cell by cell, 54 in all: the corner, 18 line characters, the 15 of the title, 19 more and
    // the right corner.
    for (int c = 16; c <= 69; ++c) top += cells(s, 3, c, 1);
    EXPECT_EQ(
        top, "┌" + std::string() + [] {
          std::string r;
          for (int c = 17; c < 35; ++c) r += "─";
          r += " DBF File Info ";
          for (int c = 50; c < 69; ++c) r += "─";
          return r + "╥";
        }());
    // The header size can be worked out from the field count: 32 + 6 * 32 + 1 = 225.
    auto rows = info_rows("ALLTYPES.DBF", "08.11.23", "225 ", "55  ", "6     ", "8     ",
                          "ALLTYPES_AMOUNT.NTX       ", "AMOUNT", "866 (byte 29)");
    // rows starts at screen row 4, hence r - 4.
    for (int r = 4; r <= 16; ++r)
      EXPECT_EQ(cells(s, r, 16, 54), rows[static_cast<size_t>(r - 4)]) << r;
    std::string rule = "│";
    for (int c = 17; c <= 68; ++c) rule += "─";
    EXPECT_EQ(cells(s, 17, 16, 54), rule + "╢");
    EXPECT_EQ(cells(s, 19, 16, 1), "│");
    EXPECT_NE(cells(s, 19, 25, 44), std::string(44, ' '));  // the notice
    EXPECT_EQ(cells(s, 20, 16, 1), "╘");
    EXPECT_EQ(s.at(8, 43).attr, toolkit_test::Toolkit::colour(t.g.SYSWBDCOL));
  });
  t.term.key(key::F(10));
  maint::INF(t.app);
  // The window must give back every cell it covered, which is why fill_screen ran before the
  // snapshot.
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
}

// The code page of the table's text and where it came from: its .cpg
// file, byte 29, the user's choice, or its text read as UTF-8.
TEST(Inf, CodePageOfTheTable) {
  struct Case {
    const char* table;
    const char* chosen;
    const char* shown;
  };
  // The second case has both a .cpg file and a chosen page, and the .cpg file wins. The two
  // gis_wide cases differ in the choice alone: without one the page falls back to 866.
  const Case cases[] = {
      {"cp_1252", nullptr, "1252 (byte 29)"},
      {"cp_utf8", "437", "UTF-8 (.cpg)"},
      {"gis_wide", "1252", "1252 (chosen)"},
      {"gis_wide", nullptr, "866 (none named)"},
      {"foreign/pyshp_utf8", nullptr, "UTF-8 (detected)"},
      {"cp_ldid_unknown", nullptr, "866 (byte 29 unknown)"},
  };
  for (const Case& c : cases) {
    // Named copies, not bindings: clang 14 cannot capture a binding.
    const std::string table = c.table, shown = c.shown;
    SCOPED_TRACE(table);
    MaintDir t;
    // The companions take the name T as well, since they belong to the table by its base name; a
    // fixture without them is copied as it is.
    for (const char* ext : {".dbf", ".dbt", ".cpg"})
      if (std::filesystem::exists(maint_test::fixture(table + ext)))
        t.copy(table + ext, std::string("T") + ext);
    // Set before the table is opened, so that the choice is already there when its page is
    // settled.
    if (c.chosen) t.rt.db.set_chosen_page(runtime::CodePage::by_name(c.chosen));
    t.open_table("T.dbf");
    t.term.check([&](const runtime::Screen& s) {
      // The label covers columns 31 to 42 and leaves 26 for the value, padded with blanks. A shown
      // text longer than 26 would make the unsigned subtraction wrap; the longest here has 21
      // characters.
      EXPECT_EQ(s.cells_text(7, 31, 38),
                "Code Page : " + shown + std::string(26 - shown.size(), ' '));
    });
    t.term.key(key::Esc);
    maint::INF(t.app);
  }
}

TEST(Inf, UniqueMarkOnlyAfterAChoiceAndLongKeysCut) {
  MaintDir t;
  t.copy("big.dbf", "BIG.DBF");
  t.open_table("BIG.DBF");
  ASSERT_TRUE(runtime::ntx_index_on(t.rt.db, "UPPER(NAME)+DTOS(BORN)+STR(AMOUNT,8,2)", "U.NTX",
                                    true, t.rt.eval_ctx())
                  .is_ok());
  t.g.NTX_FILE = "U.NTX";
  // As given on the command line: X_UNIQ starts false, no mark.
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 14, 43, 12), "U.NTX       ");
    // The expression has 38 characters; 25 of them are shown, then a blank before the frame.
    EXPECT_EQ(cells(s, 15, 43, 26), "UPPER(NAME)+DTOS(BORN)+ST ");
  });
  t.term.key(key::Esc);
  maint::INF(t.app);

  // Chosen through the menu: the header's flag shows.
  t.term.key(key::Enter);
  maint::CHOOSE_NDX(t.app, t.call);
  ASSERT_TRUE(t.g.X_UNIQ);
  ASSERT_EQ(t.g.NTX_FILE, "U.NTX");
  // queued() empties the keyboard buffer as it reads, so this key is gone before the next window
  // waits for one.
  ASSERT_EQ(t.queued(), std::vector<int>{31});
  t.term.check([&](const runtime::Screen& s) { EXPECT_EQ(cells(s, 14, 43, 12), "U.NTX (UNIQ)"); });
  t.term.key(key::Esc);
  maint::INF(t.app);

  // A host name longer than DOS allows stays inside the window, the mark
  // after it.
  t.g.NTX_FILE = std::string(40, 'I') + ".NTX";
  t.term.check([&](const runtime::Screen& s) {
    // The 26 places hold 19 characters of the name and the 7 of " (UNIQ)"; the 27th cell is the
    // frame. Without the mark, below, the name gets all 26.
    EXPECT_EQ(cells(s, 14, 43, 27), std::string(19, 'I') + " (UNIQ)║");
    // An intact left frame on the next row shows that the long name did not run over.
    EXPECT_EQ(cells(s, 15, 16, 1), "│");
  });
  t.term.key(key::Esc);
  maint::INF(t.app);
  t.g.X_UNIQ = false;
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 14, 43, 27), std::string(26, 'I') + "║");
  });
  t.term.key(key::Esc);
  maint::INF(t.app);

  // No index: nothing after the labels, whatever X_UNIQ holds.
  t.g.NTX_FILE = "";
  t.rt.db.close_order();
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 14, 43, 26), std::string(26, ' '));
    EXPECT_EQ(cells(s, 15, 43, 26), std::string(26, ' '));
  });
  t.term.key(key::Esc);
  maint::INF(t.app);
}

TEST(DispStru, FieldLines) {
  MaintDir t;
  t.copy("alltypes.dbf", "ALLTYPES.DBF");
  t.copy("alltypes.dbt", "ALLTYPES.DBT");
  t.open_table("ALLTYPES.DBF");
  t.term.check([&](const runtime::Screen& s) {
    // 36 wide at 22, six list rows from row 10.
    EXPECT_EQ(cells(s, 9, 22, 1), "┌");
    EXPECT_EQ(cells(s, 9, 57, 1), "╥");
    EXPECT_EQ(cells(s, 9, 33, 14), "DBF Structure:");
    // The 34 cells between the frames: number, name, type, length and decimals.
    EXPECT_EQ(cells(s, 10, 23, 34), "  1. NAME         C      20      0");
    EXPECT_EQ(cells(s, 11, 23, 34), "  2. AMOUNT       N      10      2");
    EXPECT_EQ(cells(s, 15, 23, 34), "  6. NOTES        M      10      0");
    EXPECT_EQ(cells(s, 10, 57, 1), "↑");
  });
  // Right ends the list as Esc does in the tests below; the finished script shows that no key was
  // left over.
  t.term.key(key::Right);
  maint::DISP_STRU(t.app);
  EXPECT_TRUE(t.term.script_done());
}

// Float fields (dBASE IV) keep their letter; wide numbers their width.
TEST(DispStru, FloatAndWideNumbersInTheListAndTheReport) {
  MaintDir t;
  t.copy("gis_wide.dbf", "GIS.DBF");
  t.open_table("GIS.DBF");
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 12, 23, 34), "  2. AREA         N      24     15");
    EXPECT_EQ(cells(s, 14, 23, 34), "  4. DENS         F      19     11");
  });
  t.term.key(key::Esc);
  maint::DISP_STRU(t.app);
  // Answers the print question, so that the report can be compared with the list for the same
  // field.
  t.term.key('y');
  maint::PRINTSTR(t.app);
  const std::string& data = t.env.recording_printer().data;
  EXPECT_NE(data.find("\r\n  4    DENS            F        19       11\r\n"), std::string::npos)
      << data;
}

TEST(DispStru, ScrollsPastEighteenFields) {
  MaintDir t;
  write_wide_table(t.path("WIDE.DBF"), 20);
  t.open_table("WIDE.DBF");
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 3, 22, 1), "┌");
    EXPECT_EQ(cells(s, 22, 22, 1), "╘");
    // Rows 4 to 21 hold 18 fields, so F19 and F20 start out of view.
    EXPECT_EQ(cells(s, 21, 23, 8), " 18. F18");
  });
  t.term.key(key::CtrlPgDn);
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(cells(s, 21, 23, 34), " 20. F20          C       5      0");
    // With field 20 on the last of 18 rows, the first row shows 20 - 18 + 1 = 3.
    EXPECT_EQ(cells(s, 4, 23, 8), "  3. F03");
  });
  t.term.key(key::Esc);
  maint::DISP_STRU(t.app);
}

TEST(DispStru, NothingWithoutFields) {
  MaintDir t;
  maint::DISP_STRU(t.app);  // no table open: no menu, no key wanted
  EXPECT_TRUE(t.term.script_done());
}

struct Printing : MaintDir {
  Printing() {
    copy("alltypes.dbf", "ALLTYPES.DBF");
    copy("alltypes.dbt", "ALLTYPES.DBT");
    open_table("ALLTYPES.DBF");
  }
  // Needs the table open: open_table is what fills DB_FILE, with a path that depends on the test's
  // directory.
  std::string report() const { return support::alltypes_printed_structure(g.DB_FILE); }
};

TEST(Printstr, ReportLinesThroughThePrinter) {
  Printing t;
  // The status line has to be drawn before the snapshot, or the comparison at the end would not
  // cover its return.
  browse::STAT_INIT(t.app);
  runtime::Image before = t.rt.screen.save();
  t.term.check(
      [&](const runtime::Screen& s) { EXPECT_EQ(cells(s, 11, 31, 18), "┌Print structure?╥"); });
  t.term.key('y');
  maint::PRINTSTR(t.app);
  EXPECT_EQ(t.env.recording_printer().data, t.report());
  EXPECT_EQ(t.env.recording_printer().jobs, 1);
  // The screen got nothing; the status word is back.
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before));
  // Output was switched to the printer for the report; both settings must be back, or later output
  // would go the wrong way.
  EXPECT_TRUE(t.rt.set.console);
  EXPECT_FALSE(t.rt.set.printer);
  EXPECT_TRUE(t.term.console().empty());
}

TEST(Printstr, FieldNumbersBeyondThreeDigitsShowAsAsterisks) {
  MaintDir t;
  write_wide_table(t.path("WIDE.DBF"), 1000);
  t.open_table("WIDE.DBF");
  ASSERT_EQ(t.rt.db.fcount(), 1000);
  t.term.key('y');
  maint::PRINTSTR(t.app);
  const std::string& data = t.env.recording_printer().data;
  EXPECT_NE(data.find("\r\n999    F999   "), std::string::npos);
  // Field 999 is the last whose number fits three places. The name is unaffected, and the record
  // size is 1 + 1000 * 5 = 5001.
  EXPECT_NE(data.find("\r\n***    F1000  "), std::string::npos);
  EXPECT_NE(data.find("\r\n*** Recsize   5001 ***"), std::string::npos);
}

TEST(Printstr, DeclinedPrintsNothing) {
  Printing t;
  t.term.key('n');
  maint::PRINTSTR(t.app);
  EXPECT_EQ(t.env.recording_printer().data, "");
}

TEST(Printstr, PrinterNotReadyRetried) {
  Printing t;
  // One failure: the first attempt meets a printer that is not ready, the second goes through.
  t.env.recording_printer().fail_next = 1;
  t.term.key('y');
  t.term.check([&](const runtime::Screen& s) {
    EXPECT_EQ(s.row_text(0).substr(0, 39), "Proc PRINTSTR line 0, printer not ready");
    EXPECT_EQ(cells(s, 0, 65, 12), "Retry? (Y/N)");
  });
  // 'x' is no answer and leaves the question standing; 'y' then retries, and the report must come
  // out whole and once.
  t.term.keys({'x', 'y'});
  browse::STAT_INIT(t.app);
  runtime::Image before = t.rt.screen.save();
  maint::PRINTSTR(t.app);
  EXPECT_EQ(t.env.recording_printer().data, t.report());
  // The status line is whole again.
  EXPECT_TRUE(toolkit_test::same_cells(t.rt.screen.save(), before)) << t.rt.screen.row_text(0);
}

TEST(Printstr, PrinterNotReadyAnsweredNoEndsTheProgram) {
  Printing t;
  t.env.recording_printer().fail_next = 1;
  // 'y' starts the printing, 'n' refuses the retry, which leaves PRINTSTR by an exception instead
  // of a return.
  t.term.keys({'y', 'n'});
  EXPECT_THROW(maint::PRINTSTR(t.app), runtime::ProgramEnd);
}

}  // namespace
