// korvutil as a Unix tool: the exit status of every command, options and
// help, host paths taken literally, a failed write on standard output, and
// no byte of a file reaching the terminal as a control character.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/ntx_test_util.h"
#include "support/table_builder.h"
#include "support/table_test_util.h"

using namespace tabletest;

namespace {

struct Ran {
  int rc = -1;
  std::string out, err;
};

// korvutil with `args` (shell words) in `dir`; `to` replaces the file that
// takes standard output.
Ran korvutil(const TempDir& dir, const std::string& args, const std::string& to = "") {
  TempDir t;
  const std::string out = to.empty() ? t / "out" : to;
  std::string cmd = "cd " + ntxtest::shell_quote(dir.path) + " && " + std::string(KORV_BINARY_DIR) +
                    "/korvutil " + args + " >" + out + " 2>" + (t / "err");
  int st = std::system(cmd.c_str());
  Ran r;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (to.empty()) r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

// korvutil with a terminal for its output (script(1)'s pseudo-terminal, raw,
// so that the line ends arrive as written).
Ran korvutil_on_terminal(const TempDir& dir, const std::string& args) {
  TempDir t;
  write_file(t / "run.sh", "stty raw -echo; exec " + std::string(KORV_BINARY_DIR) + "/korvutil " +
                               args + " 2>" + (t / "err"));
  std::string cmd = "cd " + ntxtest::shell_quote(dir.path) + " && script -qec 'sh " +
                    (t / "run.sh") + "' /dev/null >" + (t / "out") + " </dev/null";
  int st = std::system(cmd.c_str());
  Ran r;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

std::string people() {
  return make_dbf({{"NAME", 'C', 8, 0}, {"N", 'N', 4, 0}},
                  {{"BOB", "   1"}, {"ANN", "   2"}, {"*", "GONE", "   3"}});
}

TEST(KorvutilCli, StatusOfEveryCommand) {
  TempDir dir;
  write_file(dir / "t.dbf", people());
  write_file(dir / "p.dbf", people());
  write_file(dir / "text.dbf", "just text\n");
  write_file(dir / "short.dbf", people().substr(0, 40));            // header cut short
  write_file(dir / "high.dbf", people().replace(4, 1, 1, '\x09'));  // the header counts 9
  fs::create_directory(dir / "sub");
  ASSERT_EQ(korvutil(dir, "index t.dbf t.ntx NAME").rc, 0);
  ASSERT_EQ(korvutil(dir, "index t.dbf bad.ntx NAME").rc, 0);
  std::string bad = read_file(dir / "bad.ntx");
  bad[0] = 'X';
  write_file(dir / "bad.ntx", bad);

  struct Case {
    std::string args;
    int rc;
    const char* says;  // in standard output for 0 and 1, in standard error for 2
  };
  const Case cases[] = {
      // 0: success.
      {"info t.dbf", 0, "Number of records: 3"},
      {"dump t.dbf", 0, "BOB"},
      {"dump --csv t.dbf", 0, "RECNO,DELETED,NAME,N"},
      {"check t.dbf t.ntx", 0, "no problems found (3 records)"},
      {"keys t.dbf t.ntx", 0, "2\tANN     \n"},
      {"seek t.dbf t.ntx ANN", 0, "2\n"},
      {"reindex t.dbf t.ntx", 0, "t.ntx: 3 records indexed on NAME"},
      {"index t.dbf n2.ntx N --unique", 0, "n2.ntx: 3 records indexed on N (unique)"},
      {"pack p.dbf", 0, "2 records kept, 1 deleted removed"},
      {"dump -- t.dbf", 0, "BOB"},
      {"--version", 0, "korvutil (KORV) 3.12N\n"},
      {"--help", 0, "korvutil seek TABLE NTX VALUE"},
      {"help keys", 0, "usage: korvutil keys TABLE NTX\n"},
      {"dump --help", 0, "usage: korvutil dump TABLE [--csv]\n"},
      {"index -h", 0, "usage: korvutil index TABLE NTX"},
      {"--codepage=1252 info t.dbf", 0, "Code page:         1252 (chosen)\n"},
      {"info t.dbf --codepage=latin1", 0, "Code page:         ISO-8859-1 (chosen)\n"},
      // 1: problems found, not found.
      {"check high.dbf", 1, "record count 9 in the header, the file holds 3"},
      {"check t.dbf bad.ntx", 1, "bad.ntx: not an NTX index"},
      {"seek t.dbf t.ntx ZZZ", 1, "EOF\n"},
      // 2: files that cannot be opened or are damaged, for every command.
      {"info nosuch.dbf", 2, "nosuch.dbf: file not found"},
      {"info /nonexistent/x.dbf", 2, "path not found"},
      {"dump text.dbf", 2, "not a dBASE III table"},
      {"check short.dbf", 2, "header cut short"},
      {"pack nosuch.dbf", 2, "file not found"},
      {"index nosuch.dbf x.ntx NAME", 2, "file not found"},
      {"index t.dbf x.ntx NOSUCHFIELD", 2, "NOSUCHFIELD"},
      {"reindex t.dbf nosuch.ntx", 2, "nosuch.ntx: file not found"},
      {"keys t.dbf bad.ntx", 2, "bad.ntx"},
      {"seek t.dbf nosuch.ntx ANN", 2, "nosuch.ntx: file not found"},
      {"check t.dbf nosuch.ntx", 2, "nosuch.ntx: file not found"},
      {"check t.dbf t.txt", 2, "t.txt: no checker for this kind of file"},
      {"index t.dbf t.dbf NAME", 2, "t.dbf: is the table, not an index"},  // t.dbf stays
      {"reindex t.dbf t.dbf", 2, "t.dbf"},
      {"info .", 2, ".: is a directory"},
      {"dump sub", 2, "sub: is a directory"},
      // 2: bad arguments.
      {"", 2, "usage: korvutil COMMAND"},
      {"frobnicate x", 2, "unknown command 'frobnicate'"},
      {"--frobnicate", 2, "unknown option '--frobnicate'"},
      {"dump", 2, "usage: korvutil dump TABLE [--csv]\n"},
      {"info t.dbf t.dbf", 2, "usage: korvutil info TABLE\n"},
      {"dump t.dbf --cvs", 2, "unknown option '--cvs'\nusage: korvutil dump TABLE [--csv]\n"},
      {"info --csv t.dbf", 2, "unknown option '--csv'\nusage: korvutil info TABLE\n"},
      {"dump -- t.dbf --csv", 2, "usage: korvutil dump"},  // after "--" only names
      {"seek t.dbf n2.ntx abc", 2, "'abc' is not a value of the key's type (N)"},
      {"index t.dbf '' NAME", 2, "an empty file name\nusage: korvutil index"},  // no ".ntx"
      {"check t.dbf n2.ntx ''", 2, "an empty file name\nusage: korvutil check"},
      {"--codepage=klingon info t.dbf", 2,
       "--codepage: unknown code page 'klingon'; the code pages: 437 737"},
      {"info --codepage t.dbf", 2, "--codepage needs a name: --codepage=NAME"},
      {"dump -- --codepage=1252", 2, "--codepage=1252.dbf: file not found"},  // a name after "--"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = korvutil(dir, c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
    const std::string& where = c.rc == 2 ? r.err : r.out;
    EXPECT_NE(where.find(c.says), std::string::npos) << where;
    // A failure is one line (and the command's usage for a wrong option).
    const bool with_usage = std::string(c.says).find("\nusage") != std::string::npos;
    if (c.rc == 2 && !c.args.empty() && c.args.find("frob") == std::string::npos) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), with_usage ? 2 : 1) << r.err;
    }
  }
}

// A table that names no code page: UTF-8 text is read as UTF-8; the page
// chosen (--codepage, KORV_CODEPAGE) is the text's; one the table names
// stays.
TEST(KorvutilCli, CodePageOfTablesThatNameNone) {
  TempDir dir;
  write_file(dir / "u.dbf", make_dbf({{"CITY", 'C', 12, 0}}, {{"Québec"}, {"São Paulo"}}));
  fs::copy_file(fixture("cp_1252.dbf"), dir / "w.dbf");
  fs::copy_file(fixture("cp_1252.dbt"), dir / "w.dbt");
  Ran r = korvutil(dir, "dump u.dbf");
  EXPECT_NE(r.out.find("1   Québec"), std::string::npos) << r.out;
  EXPECT_NE(korvutil(dir, "info u.dbf").out.find("UTF-8 (detected)"), std::string::npos);
  r = korvutil(dir, "--codepage=1252 dump u.dbf");
  EXPECT_NE(r.out.find("1   QuÃ©bec"), std::string::npos) << r.out;
  ::setenv("KORV_CODEPAGE", "866", 1);
  r = korvutil(dir, "dump u.dbf");
  EXPECT_NE(r.out.find("1   Qu├йbec"), std::string::npos) << r.out;
  r = korvutil(dir, "--codepage=utf-8 info w.dbf");  // the option wins over the environment
  EXPECT_NE(r.out.find("Code page:         1252 (byte 29 = 0x03)"), std::string::npos) << r.out;
  ::setenv("KORV_CODEPAGE", "nonesuch", 1);
  r = korvutil(dir, "info u.dbf");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("KORV_CODEPAGE: unknown code page 'nonesuch'"), std::string::npos) << r.err;
  EXPECT_EQ(korvutil(dir, "--version").rc, 0);  // no table read: no code page needed
  EXPECT_EQ(korvutil(dir, "info --help").rc, 0);
  ::unsetenv("KORV_CODEPAGE");
}

// Names are host paths: no case folding, "\" an ordinary character, a new
// index exactly where it was asked for; only a name without an extension
// that names nothing gets one.
TEST(KorvutilCli, HostPathsAreTakenLiterally) {
  TempDir dir;
  write_file(dir / "big.dbf", people());
  Ran r = korvutil(dir, "index big.dbf k_name.ntx NAME");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "k_name.ntx: 3 records indexed on NAME\n");
  EXPECT_TRUE(fs::exists(dir / "k_name.ntx"));
  EXPECT_FALSE(fs::exists(dir / "K_NAME.NTX"));
  EXPECT_EQ(korvutil(dir, "index big.dbf K_NAME.NTX N").rc, 0);  // a second file, not the first
  EXPECT_EQ(korvutil(dir, "keys big.dbf k_name.ntx").out,
            "2\tANN     \n1\tBOB     \n3\tGONE    \n");

  EXPECT_EQ(korvutil(dir, "info BIG.DBF").rc, 2);  // no such file
  write_file(dir / "a\\b.dbf", people());
  r = korvutil(dir, "dump 'a\\b.dbf'");
  EXPECT_EQ(r.rc, 0) << r.err;
  fs::create_directory(dir / "sub dir");
  write_file(dir / "sub dir/x", people());  // no extension, and none added
  r = korvutil(dir, "check 'sub dir/x'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "sub dir/x: no problems found (3 records)\n");

  // Extensions for names that name nothing, in the name's own case.
  struct Case {
    std::string args, file;
  };
  const Case cases[] = {
      {"index big ix NAME", "ix.ntx"},
      {"index big IX NAME", "IX.NTX"},
      {"index big 'sub dir/Mixed' NAME", "sub dir/Mixed.ntx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = korvutil(dir, c.args);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find(':')), c.file);
    EXPECT_TRUE(fs::exists(dir / c.file));
  }
  // Only the other case of the extension exists: that file.
  write_file(dir / "up.DBF", people());
  EXPECT_EQ(korvutil(dir, "info up").rc, 0);

  // A memo file in the other case of the extension is the table's.
  fake::TableBuilder memo;
  memo.field("NOTE", 'M', 10).row({"first note"});
  write_file(dir / "m.dbf", memo.dbf());
  write_file(dir / "m.DBT", memo.dbt());
  r = korvutil(dir, "index m.dbf m.DBT \"'x'\"");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, "korvutil: m.DBT: is the table's memo file, not an index\n");
  r = korvutil(dir, "dump m.dbf");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("first note"), std::string::npos) << r.out;
}

TEST(KorvutilCli, AFailedWriteOnStandardOutputIsAnError) {
  TempDir dir;
  write_file(dir / "t.dbf", people());
  ASSERT_EQ(korvutil(dir, "index t.dbf t.ntx NAME").rc, 0);
  for (const char* args : {"dump t.dbf", "dump t.dbf --csv", "info t.dbf", "keys t.dbf t.ntx",
                           "check t.dbf", "--help", "--version"}) {
    SCOPED_TRACE(args);
    Ran r = korvutil(dir, args, "/dev/full");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "korvutil: standard output: No space left on device\n");
  }
}

// A file the user may not reach is "access denied", not "not found".
TEST(KorvutilCli, AFileBehindADeniedDirectoryIsDeniedNotMissing) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv to run as another user";
  TempDir dir;
  fs::create_directory(dir / "closed");
  write_file(dir / "closed/t.dbf", people());
  fs::permissions(dir.path, fs::perms::all);
  fs::permissions(dir / "closed", fs::perms::none);
  Ran r = korvutil(dir, "info closed/t.dbf");
  EXPECT_EQ(r.rc, 0) << r.err;  // root
  // korvutil as nobody runs from where nobody reaches it: the build may lie
  // in a home of mode 700 (/root).
  fs::copy_file(std::string(KORV_BINARY_DIR) + "/korvutil", dir / "korvutil");
  fs::permissions(dir / "korvutil", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  const std::string as_nobody = "cd " + ntxtest::shell_quote(dir.path) +
                                " && setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                "./korvutil info closed/t.dbf 2>&1";
  FILE* p = ::popen(as_nobody.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  const size_t n = fread(buf, 1, sizeof buf - 1, p);
  const int st = ::pclose(p);
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_EQ(std::string(buf, n), "korvutil: closed/t.dbf: access denied\n");
  fs::permissions(dir / "closed", fs::perms::all);
}

// Control bytes in field names, data, key expressions and the messages that
// quote them reach the terminal as the glyphs korv shows; korvutil's own tab
// and line breaks stay.
TEST(KorvutilCli, NoControlByteFromAFileReachesTheTerminal) {
  TempDir dir;
  const std::string osc = "\x1b]0;x\x07\t\r";  // retitles a terminal
  write_file(dir / "t.dbf",
             make_dbf({{"N\x1b]0;", 'C', 4, 0}, {"V", 'C', 8, 0}}, {{"a", osc}, {"b", "a,b\x01"}}));
  const std::string glyphs = "\xe2\x86\x90]0;x\xe2\x80\xa2\xe2\x97\x8b\xe2\x99\xaa";  // ←]0;x•○♪
  const std::string name = "N\xe2\x86\x90]0;";
  // Nothing below 32 but the line ends (and the tabs) korvutil writes.
  auto clean = [](const std::string& s, const std::string& own) {
    for (char c : s)
      if (static_cast<unsigned char>(c) < 32 && own.find(c) == std::string::npos) return false;
    return true;
  };
  Ran r = korvutil(dir, "dump t.dbf");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "  RECNO D " + name + " | V\n      1   a | " + glyphs +
                       "\n      2   b | a,b\xe2\x98\xba\n");
  // Into a file CSV carries the text as it is, the CR quoted; a terminal
  // gets the glyphs.
  r = korvutil(dir, "dump t.dbf --csv");
  EXPECT_EQ(r.out, "RECNO,DELETED," + name + ",V\r\n1,,a,\"" + osc + "\"\r\n2,,b,\"a,b\x01\"\r\n");
  r = korvutil_on_terminal(dir, "dump t.dbf --csv");
  EXPECT_NE(r.out.find("1,,a," + glyphs + "\r\n2,,b,\"a,b\xe2\x98\xba\"\r\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(clean(r.out, "\r\n")) << r.out;
  r = korvutil(dir, "info t.dbf");
  EXPECT_NE(r.out.find("  1. " + name + "        C"), std::string::npos) << r.out;
  EXPECT_TRUE(clean(r.out, "\n"));
  // Key expressions, echoed and in error lines.
  r = korvutil(dir, "index t.dbf k.ntx \"'\x1b[2J'\"");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "k.ntx: 2 records indexed on '\xe2\x86\x90[2J'\n");
  r = korvutil(dir, "index t.dbf k.ntx \"V+\x1b[2J\"");
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(clean(r.err, "\n")) << r.err;
  // The tab between record and key is korvutil's own.
  ASSERT_EQ(korvutil(dir, "index t.dbf v.ntx V").rc, 0);
  r = korvutil(dir, "keys t.dbf v.ntx");
  EXPECT_EQ(r.out, "1\t" + glyphs + "\n2\ta,b\xe2\x98\xba    \n");
  // A numeric key that a damaged index holds as other bytes than a number's.
  write_file(dir / "n.dbf", make_dbf({{"Q", 'N', 4, 0}}, {{"12"}, {"7"}}));
  ASSERT_EQ(korvutil(dir, "index n.dbf q.ntx Q").rc, 0);
  std::string ntx = read_file(dir / "q.ntx");
  const size_t at = ntx.find("0012");
  ASSERT_NE(at, std::string::npos);
  ntx.replace(at, 4, std::string("\x1b]\0\x07", 4));
  write_file(dir / "q.ntx", ntx);
  r = korvutil(dir, "keys n.dbf q.ntx");
  EXPECT_TRUE(clean(r.out, "\t\n")) << r.out;
  EXPECT_NE(r.out.find("\xe2\x86\x90] \xe2\x80\xa2"), std::string::npos) << r.out;  // ←] •
}

}  // namespace
