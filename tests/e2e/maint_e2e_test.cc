// Index conversion, pack, reindex and the printed structure in the real
// terminal: the korv program in a pseudo-terminal, a user at the keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"
#include "runtime/base/env.h"
#include "support/printed_structure.h"

namespace {

namespace fs = std::filesystem;

const std::string kKorv = std::string(KORV_BINARY_DIR) + "/korv_e2e";

using e2e::Dir;
using e2e::run;

// Binary mode keeps each \r\n as the program wrote it. A file that cannot be opened gives an empty
// string, so a missing printout shows up as a failed comparison.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the command line and leaves running it to the caller, which takes exit status 0 to mean
// that the index agrees with the table.
std::string ntx_peer_check(const std::string& dbf, const std::string& ntx) {
  return std::string(KORV_NTX_PEER) + " --check " + dbf + " " + ntx;
}

// Counts the records with a Python library, independent of korv's own code. dbfread iterates over
// live records and leaves out those marked deleted. The check is EXPECT because ASSERT cannot be
// used in a function that returns a value. Output that is not a number counts as 0.
int dbfread_count(const std::string& dbf) {
  std::string out;
  EXPECT_EQ(
      run("/usr/bin/python3 -c \"import dbfread; print(len(list(dbfread.DBF('" + dbf + "'))))\"",
          &out),
      0)
      << out;
  return std::atoi(out.c_str());
}

bool korv_built() { return fs::exists(kKorv); }

TEST(MaintE2E, ConvertsADbaseIndex) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("big.dbf", "BIG.DBF");
  // The index holds the key expression at byte 24 and otherwise zeros. It has no keys to copy, so
  // the keys in A.NTX must come from the records of BIG.DBF.
  std::string ndx(1024, '\0');
  ndx.replace(24, 15, "UPPER(NAME)   ");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before korv
  // starts.
  std::ofstream(d / "A.NDX", std::ios::binary) << ndx;

  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "BIG"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  t.send_fkey(4, VTERM_MOD_ALT);
  // The text can be on the screen before the program is ready for a key, so each dialog is awaited
  // twice: first its text, then the idle mark.
  ASSERT_TRUE(t.wait_text("Choose Index"));
  ASSERT_TRUE(t.wait_idle());
  // One line: the window is centred on its one list row, row 13.
  EXPECT_NE(t.row_text(13).find("A.NDX        : UPPER(NAME)  "), std::string::npos)
      << t.screen_text();
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_text("DBASE Index. Convert?")) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  t.send_char('y');
  // A mark says that some screen has settled, not which one. Waiting for the question to go first
  // ties the next step to the end of the dialog.
  ASSERT_TRUE(t.wait_until([&] { return t.screen_text().find("Convert?") == std::string::npos; }));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_FALSE(t.alt_screen());
  ASSERT_TRUE(fs::exists(d / "A.NTX"));
  std::string out;
  // The index is examined once korv has exited, when it can no longer have writes pending.
  EXPECT_EQ(run(ntx_peer_check(d / "BIG.DBF", d / "A.NTX"), &out), 0) << out;
  // The expression must have been carried over from the NDX header.
  EXPECT_NE(out.find("UPPER(NAME)"), std::string::npos) << out;
}

TEST(MaintE2E, PacksATableWithDeletedRecords) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("deleted.dbf", "T.DBF");
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "T"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  t.send_fkey(8, VTERM_MOD_ALT);
  ASSERT_TRUE(t.wait_text("Pack DBF ?"));
  ASSERT_TRUE(t.wait_idle());
  t.send_char('y');
  ASSERT_TRUE(t.wait_text("Packed")) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  // Enter dismisses the message, after which row 0 must show the new record count, 2,
  // right-aligned behind the slash.
  t.send_key(VTERM_KEY_ENTER);
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).find("/    2") != std::string::npos; }))
      << t.row_text(0);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(dbfread_count(d / "T.DBF"), 2);
  // korvutil is a second check that runs if the tool has been built; its absence does not fail the
  // test.
  std::string util = std::string(KORV_BINARY_DIR) + "/korvutil", out;
  if (fs::exists(util)) {
    EXPECT_EQ(run(util + " check " + d / "T.DBF", &out), 0) << out;
  }
}

TEST(MaintE2E, PrintsTheStructureToTheSpooler) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("alltypes.dbf", "ALLTYPES.DBF");
  d.copy("alltypes.dbt", "ALLTYPES.DBT");
  fs::create_directory(d / "bin");
  std::ofstream(d / "bin/lp") << "#!/bin/sh\ncat >> '" << d / "printed"
                              << "'\n";
  fs::permissions(d / "bin/lp", fs::perms::owner_all);
  std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";

  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "ALLTYPES"}, d.path, {"PATH=" + (d / "bin") + ":" + path}));
  ASSERT_TRUE(t.wait_idle());
  t.send_fkey(2, VTERM_MOD_ALT);
  ASSERT_TRUE(t.wait_text("Print structure?"));
  ASSERT_TRUE(t.wait_idle());
  t.send_char('y');
  ASSERT_TRUE(
      t.wait_until([&] { return t.screen_text().find("Print structure?") == std::string::npos; }));
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);

  auto env = runtime::make_posix_env(d.path);
  std::string cur = env->current_dir();
  std::string db_file = "C:\\" + (cur.empty() ? "" : cur + "\\") + "ALLTYPES.DBF";
  EXPECT_EQ(read_file(d / "printed"), support::alltypes_printed_structure(db_file));
}

TEST(MaintE2E, PackAndReindexRefusedWhileAnotherKorvHoldsTheTable) {
  if (!korv_built()) GTEST_SKIP() << "korv not built";
  Dir d;
  d.copy("big.dbf", "T.DBF");
  d.copy("big_name.ntx", "T.NTX");
  e2e::VTermHarness other;
  ASSERT_TRUE(other.start({kKorv, "T", "T"}, d.path));
  // The first program must have settled with the table open before the second starts, or there
  // would be nothing to collide with.
  ASSERT_TRUE(other.wait_idle());

  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "T", "T"}, d.path));
  ASSERT_TRUE(t.wait_idle());
  std::string first_row = t.row_text(4);
  // Alt-F8 packs and Alt-F7 reindexes. Both go through the same refusal, and the second round also
  // shows that the first left the program usable.
  for (int fkey : {8, 7}) {
    t.send_fkey(fkey, VTERM_MOD_ALT);
    ASSERT_TRUE(t.wait_text(fkey == 8 ? "Pack DBF ?" : "Reindex DBF ?"));
    ASSERT_TRUE(t.wait_idle());
    t.send_char('y');
    ASSERT_TRUE(t.wait_text("File in use. Retry?")) << t.screen_text();
    ASSERT_TRUE(t.wait_idle());
    t.send_char('n');
    ASSERT_TRUE(t.wait_until([&] { return t.screen_text().find("Retry?") == std::string::npos; }));
    ASSERT_TRUE(t.wait_idle());
    // Still the first record in name order, all 300 there.
    EXPECT_TRUE(t.wait_until([&] { return t.row_text(0).find("/  300") != std::string::npos; }))
        << t.row_text(0);
    // The same record in the same place shows that the view came back as it was.
    EXPECT_EQ(t.row_text(4), first_row);
  }
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);
  other.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(other.wait_exit(), 0);
  // With both programs gone, the files themselves must be unchanged in substance: 300 records and
  // an index that still matches them.
  EXPECT_EQ(dbfread_count(d / "T.DBF"), 300);
  std::string out;
  EXPECT_EQ(run(ntx_peer_check(d / "T.DBF", d / "T.NTX"), &out), 0) << out;
}

}  // namespace
