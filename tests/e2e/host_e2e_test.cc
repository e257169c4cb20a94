// korv as a user of a Unix host starts it, in a real terminal: host paths
// (absolute, relative, with blanks) on the command line, --help and
// --version without the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"
#include "support/station.h"

namespace {

namespace fs = std::filesystem;
const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";  // korv with its settled screens marked
const std::string kProduct = KORV_BINARY_DIR "/korv";
const std::string kKorvutil = KORV_BINARY_DIR "/korvutil";

fake::TableBuilder people() {
  return fake::TableBuilder().field("NAME", 'C', 12).row({"Cat"}).row({"Ann"}).row({"Bob"});
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// DOS form of a host directory: /tmp/x -> C:\TMP\X.
std::string dos(const std::string& host) {
  std::string d = "C:";
  for (char c : upper(host)) d += c == '/' ? '\\' : c;
  return d;
}

struct Form {
  std::vector<std::string> args;
  std::string title;  // the table's DOS path on the frame
  std::string first;  // the first record shown (index order when one is given)
};

TEST(HostCommandLine, EachFormOpensItsTable) {
  fake::Station dir;
  fs::create_directories(dir.path("sub/deeper"));
  fs::create_directories(dir.path("with blank"));
  fs::create_directories(dir.path("Документы"));
  dir.put("sub/big.dbf", people().dbf());
  dir.put("with blank/my table.dbf", people().dbf());
  dir.put("Документы/таблица.dbf", people().dbf());
  std::string out;
  ASSERT_EQ(
      e2e::run("cd '" + dir.dir() + "' && " + kKorvutil + " index sub/big.dbf big_name.ntx NAME",
               &out),
      0)
      << out;
  const std::string base = dir.dir().substr(dir.dir().rfind('/') + 1);
  const Form forms[] = {
      {{dir.path("sub/big")}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"sub/big"}, "SUB\\BIG.DBF", "Cat"},
      {{"sub/big", "big_name"}, "SUB\\BIG.DBF", "Ann"},  // the second word is the index
      {{"/n", "sub/big.dbf", "big_name.ntx"}, "SUB\\BIG.DBF", "Ann"},
      {{"./sub/big"}, "SUB\\BIG.DBF", "Cat"},
      {{"sub/deeper/../big"}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"../" + base + "/sub/big"}, dos(dir.path("sub/big")) + ".DBF", "Cat"},
      {{"with blank/my table"}, "WITH BLANK\\MY TABLE.DBF", "Cat"},
      {{dir.path("with blank/my table.dbf")}, dos(dir.path("with blank/my table.dbf")), "Cat"},
      {{"Документы/таблица"}, "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", "Cat"},
      {{dir.path("Документы/таблица.dbf")}, dos(dir.path("")) + "ДОКУМЕНТЫ\\ТАБЛИЦА.DBF", "Cat"},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.args[0] + (f.args.size() > 1 ? " " + f.args[1] : ""));
    std::vector<std::string> argv = {kKorv};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start(argv, dir.dir()));
    ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
        << t.screen_text();
    ASSERT_TRUE(t.wait_idle());
    EXPECT_NE(t.row_text(2).find(f.title), std::string::npos) << t.row_text(2);
    EXPECT_EQ(t.row_text(5).substr(3, 3), f.first) << t.screen_text();  // after the frame line
    t.send_key(VTERM_KEY_ESCAPE);
    EXPECT_EQ(t.wait_exit(), 0);
  }
  // A host path that names nothing is looked for under its DOS name.
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "/nowhere/clients"}, dir.dir()));
  EXPECT_EQ(t.wait_exit(), 1);
  EXPECT_NE(t.screen_text().find("Can't locate 'C:\\NOWHERE\\CLIENTS.DBF'"), std::string::npos)
      << t.screen_text();
}

// Cyrillic names show in the title, "Can't locate" and the index menu,
// whole (cut by characters, not bytes).
TEST(HostCommandLine, CyrillicNamesShowWhole) {
  fake::Station dir;
  fs::create_directories(dir.path("Отдел продаж"));
  dir.put("Отдел продаж/клиенты.dbf", people().dbf());
  std::string out;
  ASSERT_EQ(e2e::run("cd '" + dir.path("Отдел продаж") + "' && " + kKorvutil +
                         " index клиенты.dbf индекс.ntx NAME",
                     &out),
            0)
      << out;
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "клиенты"}, dir.path("Отдел продаж")));
  ASSERT_TRUE(t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }))
      << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.row_text(2).find("\\ОТДЕЛ ПРОДАЖ\\КЛИЕНТЫ.DBF"), std::string::npos) << t.row_text(2);
  t.send_fkey(4, VTERM_MOD_SHIFT);  // Alt-F4: the index menu
  ASSERT_TRUE(t.wait_text("Choose Index")) << t.screen_text();
  ASSERT_TRUE(t.wait_idle());
  EXPECT_NE(t.screen_text().find("ИНДЕКС.NTX   : NAME"), std::string::npos) << t.screen_text();
  t.send_key(VTERM_KEY_ESCAPE);
  ASSERT_TRUE(t.wait_idle());
  t.send_key(VTERM_KEY_ESCAPE);
  EXPECT_EQ(t.wait_exit(), 0);

  e2e::VTermHarness missing;
  ASSERT_TRUE(missing.start({kKorv, "нет такой"}, dir.path("Отдел продаж")));
  EXPECT_EQ(missing.wait_exit(), 1);
  EXPECT_NE(missing.screen_text().find("\\ОТДЕЛ ПРОДАЖ\\НЕТ ТАКОЙ.DBF'"), std::string::npos)
      << missing.screen_text();
}

TEST(HostCommandLine, HelpAndVersionNeedNoTerminal) {
  std::string out;
  EXPECT_EQ(e2e::run(kProduct + " --version </dev/null", &out), 0);
  EXPECT_EQ(out, "KORV 3.12N\n");
  EXPECT_EQ(e2e::run(kProduct + " --help </dev/null", &out), 0);
  EXPECT_EQ(out.rfind("KORV 3.12N", 0), 0u) << out;
  EXPECT_NE(out.find("\nUsage: KORV[/MNL] <dbfname[.ext]> [<ntxname>[.NTX]]\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // plain text: no terminal sequences
  EXPECT_EQ(out.find("Press a key"), std::string::npos);
  EXPECT_EQ(e2e::run(kProduct + " --version >/dev/full", &out), 1);
}

}  // namespace
