// Editing in the real terminal: a cell, a memo, an appended record and a
// search, then the files checked by the peer tools; two korv processes on
// one record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"

namespace {

namespace fs = std::filesystem;

// The browser and the checking tool both come from the build directory; korv_e2e is the korv that
// marks its settled screen.
const std::string kKorv = std::string(KORV_BINARY_DIR) + "/korv_e2e";
const std::string kKorvutil = std::string(KORV_BINARY_DIR) + "/korvutil";

using e2e::Dir;
using e2e::run;

// A python expression over the records of `dbf` (a list `r` of dicts).
std::string dbfread(const std::string& dbf, const std::string& expr) {
  std::string out;
  // The expression lands inside a double-quoted argument, so callers quote python strings with
  // single quotes only. A failed run is a non-fatal failure that shows the output, and that output
  // is still returned.
  EXPECT_EQ(run("/usr/bin/python3 -c \"import dbfread; r = list(dbfread.DBF('" + dbf +
                    "', char_decode_errors='replace')); print(" + expr + ")\"",
                &out),
            0)
      << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// korv on T.DBF (alltypes), the memo of the first record open in its
// window: NOTES is the sixth column.
void open_first_memo(e2e::VTermHarness& t, const Dir& d) {
  ASSERT_TRUE(t.start({kKorv, "T"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  for (int i = 0; i < 5; ++i) {
    t.send_key(VTERM_KEY_RIGHT);
    ASSERT_TRUE(t.wait_idle());
  }
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_text("MEMO EDIT"));
  ASSERT_TRUE(t.wait_idle());
}

// Runs korvutil's check on the table, together with the index when one is named. An index is also
// put to a second, separate checker, so korv's own tool is not the sole judge of what korv wrote.
void expect_sound(const Dir& d, const std::string& table, const std::string& ntx = "") {
  std::string out;
  EXPECT_EQ(run(kKorvutil + " check " + (d / table) + (ntx.empty() ? "" : " " + (d / ntx)), &out),
            0)
      << out;
  if (!ntx.empty()) {
    EXPECT_EQ(run(std::string(KORV_NTX_PEER) + " --check " + (d / table) + " " + (d / ntx), &out),
              0)
        << out;
  }
}

// Both binaries are needed: korv is driven on screen, korvutil checks the files afterwards.
// Without either one the tests skip instead of failing.
bool korv_built() { return fs::exists(kKorv) && fs::exists(kKorvutil); }

TEST(EditE2E, EditACellAndAppendARecordUnderAnIndex) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("big.dbf", "T.DBF");
  d.copy("big_name.ntx", "T.NTX");
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "T", "T"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_text("EDIT"));
  ASSERT_TRUE(t.wait_idle());
  t.send_text("ZZZTOP");
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.screen_text().find("ZZZTOP"), std::string::npos);

  // Ctrl+PageDown goes to the end of the table, so a single Down then steps past the last record
  // onto the blank row, where Enter appends.
  t.send_key(VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_DOWN);
  ASSERT_TRUE(t.wait_text("NEW REC"));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_text("APPEND"));
  ASSERT_TRUE(t.wait_idle());
  t.send_text("AAANEW");
  t.send_key(VTERM_KEY_ENTER);
  // The table begins with 300 records, so a total of 301 in the top row shows that the append was
  // counted.
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).find("/  301") != std::string::npos; }))
      << t.row_text(0);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);

  EXPECT_EQ(dbfread(d / "T.DBF", "len(r)"), "301");
  // Python adds up the comparisons as 0 or 1, so "1" means the edit reached exactly one record.
  EXPECT_EQ(dbfread(d / "T.DBF", "sum(x['NAME'] == 'ZZZTOP' for x in r)"), "1");
  // The list counts from 0, so r[300] is record 301, the appended one. AAANEW sorts early by name
  // but still has to be last in file order.
  EXPECT_EQ(dbfread(d / "T.DBF", "r[300]['NAME']"), "AAANEW");
  expect_sound(d, "T.DBF", "T.NTX");
}

// A text pasted into the memo window keeps its lines and tabs (CR LF, LF
// and CR line ends alike), a long one too; pasted into a one-line field
// its line breaks do not end the entry.
TEST(EditE2E, APasteKeepsItsLinesInTheMemoWindowOnly) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("alltypes.dbf", "T.DBF");
  d.copy("alltypes.dbt", "T.DBT");
  std::string lines;
  for (int i = 1; i <= 2000; ++i) lines += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  {
    e2e::VTermHarness t;
    ASSERT_NO_FATAL_FAILURE(open_first_memo(t, d));
    t.send_key(VTERM_KEY_HOME, VTERM_MOD_CTRL);  // the start of the text
    ASSERT_TRUE(t.wait_idle());
    t.send_raw("\x1b[200~first\tcell\rsecond\n" + lines + "\x1b[201~");
    t.send_fkey(2);
    ASSERT_TRUE(t.wait_until([&] { return t.screen_text().find("MEMO EDIT") == std::string::npos; },
                             60000));
    ASSERT_TRUE(t.wait_idle());
    // The grid's cell: Enter with a pasted line break in it is still one
    // edit, ended by the Enter typed after the paste.
    for (int i = 0; i < 5; ++i) {
      t.send_key(VTERM_KEY_LEFT);
      ASSERT_TRUE(t.wait_idle());
    }
    t.send_key(VTERM_KEY_ENTER);
    ASSERT_TRUE(t.wait_text("EDIT"));
    ASSERT_TRUE(t.wait_idle());
    t.send_raw("\x1b[200~AB\r\nCD\x1b[201~");
    ASSERT_TRUE(t.wait_idle());
    EXPECT_NE(t.row_text(0).find("EDIT"), std::string::npos) << t.row_text(0);
    t.send_key(VTERM_KEY_ENTER);
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).find("EDIT") == std::string::npos; }));
    ASSERT_TRUE(t.wait_idle());
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  EXPECT_EQ(dbfread(d / "T.DBF", "repr(r[0]['NOTES'].split('\\r\\n')[:3])"),
            "['first   cell', 'second', 'line 1']");
  EXPECT_EQ(dbfread(d / "T.DBF", "r[0]['NOTES'].count('\\r\\n')"), "2002");
  EXPECT_EQ(dbfread(d / "T.DBF", "r[0]['NAME'].rstrip()[:4]"), "ABCD");
  expect_sound(d, "T.DBF");
}

TEST(EditE2E, EditAMemoAndSearch) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("alltypes.dbf", "T.DBF");
  d.copy("alltypes.dbt", "T.DBT");
  d.copy("big.dbf", "B.DBF");
  std::string before = dbfread(d / "T.DBF", "repr(r[0]['NOTES'])");
  {
    e2e::VTermHarness t;
    ASSERT_NO_FATAL_FAILURE(open_first_memo(t, d));
    EXPECT_NE(t.row_text(24).find("Update"), std::string::npos);
    t.send_text("hello ");
    t.send_fkey(2);
    ASSERT_TRUE(
        t.wait_until([&] { return t.screen_text().find("MEMO EDIT") == std::string::npos; }));
    ASSERT_TRUE(t.wait_idle());
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  EXPECT_EQ(dbfread(d / "T.DBF", "r[0]['NOTES'].startswith('hello ')"), "True");
  EXPECT_EQ(dbfread(d / "T.DBF", "repr(r[0]['NOTES'][6:])"), before);
  expect_sound(d, "T.DBF");

  // F7: a name in lower case finds record 42; a text that is not there
  // leaves the pointer where it was.
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "B"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  t.send_fkey(7);
  ASSERT_TRUE(t.wait_text("Enter search string:"));
  ASSERT_TRUE(t.wait_idle());
  t.send_text("lys");
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).find("42/  300") != std::string::npos; }))
      << t.row_text(0);
  ASSERT_TRUE(t.wait_idle());
  t.send_fkey(7);
  ASSERT_TRUE(t.wait_text("Enter search string:"));
  ASSERT_TRUE(t.wait_idle());
  t.send_text("nobody here");
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_text("String not found"));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.row_text(0).find("42/  300"), std::string::npos) << t.row_text(0);
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(EditE2E, TwoKorvsOnOneRecordAskAndLoseNothing) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("big.dbf", "T.DBF");
  e2e::VTermHarness a, b;
  ASSERT_TRUE(a.start({kKorv, "T"}, d.path));
  ASSERT_TRUE(a.wait_idle());
  ASSERT_TRUE(b.start({kKorv, "T"}, d.path));
  ASSERT_TRUE(b.wait_idle());
  // A edits NAME of record 1 and holds the lock while typing.
  a.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(a.wait_text("EDIT"));
  ASSERT_TRUE(a.wait_idle());
  a.send_text("FIRST");
  // A must be settled in its edit before B tries the record, or B might get the lock first and no
  // question would appear.
  ASSERT_TRUE(a.wait_idle());
  // B is refused the record, says no, then tries again once A is done.
  b.send_key(VTERM_KEY_RIGHT);
  ASSERT_TRUE(b.wait_idle());
  b.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(b.wait_text("Record in use.Retry?"));
  ASSERT_TRUE(b.wait_idle());
  b.send_char('n');
  ASSERT_TRUE(b.wait_until([&] { return b.screen_text().find("Retry?") == std::string::npos; }));
  ASSERT_TRUE(b.wait_idle());
  a.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(a.wait_idle());
  // B loaded the record before A changed it. Its second attempt must keep A's new NAME when it
  // writes AMOUNT, which the final checks on both fields prove.
  b.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(b.wait_text("EDIT"));
  ASSERT_TRUE(b.wait_idle());
  b.send_text("1");
  b.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(b.wait_idle());
  a.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(a.wait_exit(), 0);
  b.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(b.wait_exit(), 0);
  // Both changes are in the record.
  EXPECT_EQ(dbfread(d / "T.DBF", "r[0]['NAME']"), "FIRST");
  // dbfread returns the typed 1 as a float, hence "1.0".
  EXPECT_EQ(dbfread(d / "T.DBF", "r[0]['AMOUNT']"), "1.0");
  expect_sound(d, "T.DBF");
}

}  // namespace
