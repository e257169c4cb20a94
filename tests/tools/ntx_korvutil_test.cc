// korvutil's index commands, run as the program: index, keys, seek,
// reindex and check of an index.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "support/hostile.h"
#include "support/ntx_test_util.h"
#include "support/table_test_util.h"

using namespace tabletest;
using namespace ntxtest;

namespace {

struct ToolRun {
  int rc = -1;
  std::string out;
};

// The same with standard error apart.
struct SplitRun {
  int rc = -1;
  std::string out, err;
};
SplitRun korvutil_split(const TempDir& dir, const std::string& args) {
  TempDir t;
  std::string cmd = "cd " + shell_quote(dir.path) + " && " + std::string(KORV_BINARY_DIR) +
                    "/korvutil " + args + " >" + (t / "out") + " 2>" + (t / "err");
  SplitRun r;
  const int st = std::system(cmd.c_str());
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

// Marks record `rec` of a table deleted, in its bytes.
void mark_deleted(const std::string& path, uint32_t rec) {
  std::string t = read_file(path);
  const size_t header = static_cast<uint8_t>(t[8]) | static_cast<uint8_t>(t[9]) << 8;
  const size_t reclen = static_cast<uint8_t>(t[10]) | static_cast<uint8_t>(t[11]) << 8;
  t[header + (rec - 1) * reclen] = '*';
  write_file(path, t);
}

ToolRun korvutil(const TempDir& dir, const std::string& args) {
  std::string cmd =
      "cd " + shell_quote(dir.path) + " && " + std::string(KORV_BINARY_DIR) + "/korvutil " + args;
  ToolRun r;
  r.rc = command::run(cmd, &r.out);
  return r;
}

TEST(KorvutilIndex, IndexThenKeysListsEntriesInIndexOrder) {
  TempDir dir;
  copy_fixture(dir, "big");
  ToolRun r = korvutil(dir, "index big.dbf amt AMOUNT");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "amt.ntx"));
  r = korvutil(dir, "keys big.dbf amt");
  ASSERT_EQ(r.rc, 0) << r.out;
  Dump d = ntx_peer(dir / "big.dbf", dir / "amt.ntx", true);
  ASSERT_EQ(d.rc, 0) << d.out;
  // The same lines as the independent reader's listing: numbers decoded.
  std::string want;
  std::istringstream in(d.out);
  std::string line;
  int section = 0;
  while (std::getline(in, line)) {
    if (line == "--") {
      ++section;
      continue;
    }
    if (section != 1) continue;
    size_t tab = line.rfind('\t');
    double v = std::stod(line.substr(0, tab));
    char num[32];
    std::snprintf(num, sizeof num, "%.2f", v);
    want += line.substr(tab + 1) + "\t" + num + "\n";
  }
  EXPECT_EQ(r.out, want);
}

TEST(KorvutilIndex, SeekPrintsWhereTheSoftSeekLands) {
  TempDir dir;
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}, {"N", 'N', 6, 2}, {"D", 'D', 8, 0}},
                                     {{"BOB", "  1.00", "20240517"},
                                      {"ANN", " -2.50", "19991231"},
                                      {"CAROL", "  3.00", ""}}));
  ASSERT_EQ(korvutil(dir, "index T.DBF NAMES NAME").rc, 0);
  ASSERT_EQ(korvutil(dir, "index T.DBF NUMS N").rc, 0);
  ASSERT_EQ(korvutil(dir, "index T.DBF DATES D").rc, 0);
  struct Case {
    const char* args;
    int rc;
    const char* out;
  };
  const Case cases[] = {
      {"NAMES BOB", 0, "1\n"},        {"NAMES B", 0, "1\n"},        {"NAMES BZ", 1, "3\n"},
      {"NAMES ZZ", 1, "EOF\n"},       {"NUMS -2.5", 0, "2\n"},      {"NUMS 0", 1, "1\n"},
      {"NUMS 3", 0, "3\n"},           {"DATES 19991231", 0, "2\n"}, {"DATES 2000-01-01", 1, "1\n"},
      {"DATES 31.12.1999", 0, "2\n"}, {"'DATES' ' '", 0, "3\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = korvutil(dir, std::string("seek T.DBF ") + c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args << ": " << r.out;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  ToolRun r = korvutil(dir, "seek T.DBF NUMS abc");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("not a value"), std::string::npos) << r.out;
}

TEST(KorvutilIndex, CheckFindsProblemsAndReindexRepairs) {
  TempDir dir;
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"ANN"}, {"CAROL"}}));
  ASSERT_EQ(korvutil(dir, "index T.DBF U NAME --unique").rc, 0);
  ToolRun r = korvutil(dir, "check T.DBF U");
  EXPECT_EQ(r.rc, 0) << r.out;
  // The table changes behind the index's back: record 2 becomes BOB.
  std::string t = read_file(dir / "T.DBF");
  t.replace(t.size() - 1 - 2 * 7 + 1, 6, "BOB   ");
  write_file(dir / "T.DBF", t);
  r = korvutil(dir, "check T.DBF U.NTX");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("record 2: key 'ANN   ' in the index, 'BOB   ' evaluated"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("key 'ANN   '"), std::string::npos) << r.out;
  ASSERT_EQ(korvutil(dir, "reindex T.DBF U").rc, 0);
  r = korvutil(dir, "check T.DBF U");
  EXPECT_EQ(r.rc, 0) << r.out;
  r = korvutil(dir, "keys T.DBF U");
  EXPECT_EQ(r.out, "1\tBOB   \n3\tCAROL \n");  // one entry per key, the first record
  // A damaged index: one line naming the file.
  std::string b = read_file(dir / "U.NTX");
  b[0] = 'X';
  write_file(dir / "U.NTX", b);
  r = korvutil(dir, "check T.DBF U");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("U.NTX: not an NTX index"), std::string::npos) << r.out;
  r = korvutil(dir, "keys T.DBF U");
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// A value too wide for its key's STR width has no key in order: the build
// refuses naming the field, the record and the value (status 2, no file
// written); the check reports it in an index another program wrote (status
// 1); a seek of such a value finds no equal key.
TEST(KorvutilIndex, AKeyThatCannotBeInOrderIsRefusedAndReported) {
  TempDir dir;
  std::filesystem::copy_file(fixture("wide_values.dbf"), dir / "w.dbf");
  ToolRun r = korvutil(dir, "index w.dbf pop.ntx POP_EST");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("pop.ntx: record 1: POP_EST 328239523.00000000000000 does not fit the "
                       "key's 24 places with 15 decimals"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "pop.ntx"));

  // Built while every value fitted; then record 1 holds the wide value.
  std::string t = read_file(dir / "w.dbf");
  const std::string wide = "328239523.00000000000000", fits = "    3282395.000000000000";
  const size_t at = t.find(wide);
  ASSERT_NE(at, std::string::npos);
  write_file(dir / "w.dbf", t.substr(0, at) + fits + t.substr(at + wide.size()));
  ASSERT_EQ(korvutil(dir, "index w.dbf pop.ntx POP_EST").rc, 0);
  EXPECT_EQ(korvutil(dir, "check w.dbf pop.ntx").rc, 0);
  // Not equal to any key, above them all (or below).
  const std::pair<const char*, const char*> seeks[] = {
      {"999999999", "EOF\n"}, {"-999999999", "3\n"}, {"920938", "3\n"}};
  for (const auto& [value, lands] : seeks) {
    r = korvutil(dir, std::string("seek w.dbf pop.ntx ") + value);
    EXPECT_EQ(r.out, lands) << value;
    EXPECT_EQ(r.rc, std::string(value) == "920938" ? 0 : 1) << value;
  }
  write_file(dir / "w.dbf", t);
  r = korvutil(dir, "check w.dbf pop.ntx");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("record 1: POP_EST 328239523.00000000000000 does not fit"),
            std::string::npos)
      << r.out;
}

// Keys of numbers with more digits than a double holds keep them: 19-digit
// values one apart are two keys in their order, and a seek finds each.
TEST(KorvutilIndex, NineteenDigitKeysKeepTheirDigits) {
  TempDir dir;
  write_file(dir / "T.DBF",
             make_dbf({{"BIG", 'N', 20, 0}}, {{" 1234567890123456789"}, {" 1234567890123456788"}}));
  ASSERT_EQ(korvutil(dir, "index T.DBF BIGS BIG").rc, 0);
  EXPECT_EQ(korvutil(dir, "keys T.DBF BIGS").out,
            "2\t1234567890123456788\n1\t1234567890123456789\n");
  EXPECT_EQ(korvutil(dir, "check T.DBF BIGS").rc, 0);
  for (const char* rec : {"1", "2"}) {
    ToolRun r = korvutil(
        dir, std::string("seek T.DBF BIGS 123456789012345678") + (rec[0] == '1' ? "9" : "8"));
    EXPECT_EQ(r.rc, 0) << rec;
    EXPECT_EQ(r.out, std::string(rec) + "\n");
  }
}

// Crafted headers: a key that costs more than a key may is refused in one
// line and leaves the files alone; one that evaluates itself again is
// bounded and is then a key like any other. A FIFO named like an index is
// refused at once.
TEST(KorvutilIndex, KeysThatAttackTheEvaluatorAndFifos) {
  TempDir dir;
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"ANN"}}));
  ASSERT_EQ(korvutil(dir, "index T.DBF IX NAME").rc, 0);
  const std::string ntx = read_file(dir / "IX.NTX");
  const std::string costly = hostile::with_ntx_key(ntx, hostile::costly_key());
  write_file(dir / "COSTLY.NTX", costly);
  ASSERT_EQ(::mkfifo((dir / "FIFO.NTX").c_str(), 0644), 0);
  const std::string table = read_file(dir / "T.DBF");
  struct Case {
    std::string args, names;
  };
  const Case refused[] = {
      {"keys T.DBF COSTLY", "COSTLY.NTX"},
      {"check T.DBF COSTLY", "COSTLY.NTX"},
      {"seek T.DBF COSTLY BOB", "COSTLY.NTX"},
      {"reindex T.DBF COSTLY", "COSTLY.NTX"},
      {"index T.DBF NEW " + shell_quote(hostile::costly_key()), "NEW.NTX"},
      {"keys T.DBF FIFO", "FIFO.NTX"},
      {"check T.DBF FIFO", "FIFO.NTX"},
      {"seek T.DBF FIFO BOB", "FIFO.NTX"},
  };
  for (const Case& c : refused) {
    ToolRun r = korvutil(dir, c.args);
    EXPECT_TRUE(r.rc == 1 || r.rc == 2) << c.args << ": " << r.rc << " " << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << c.args << ": " << r.out;
  }
  EXPECT_EQ(read_file(dir / "COSTLY.NTX"), costly);
  EXPECT_FALSE(std::filesystem::exists(dir / "NEW.NTX"));
  EXPECT_EQ(read_file(dir / "T.DBF"), table);

  // The self-evaluating key: "C" for every record, read back from the header.
  ToolRun r = korvutil(dir, "index T.DBF SELF " + shell_quote(hostile::quine_key()));
  ASSERT_EQ(r.rc, 0) << r.out;
  r = korvutil(dir, "keys T.DBF SELF");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "1\tC\n2\tC\n");
  EXPECT_EQ(korvutil(dir, "check T.DBF SELF").rc, 0);
  EXPECT_EQ(korvutil(dir, "seek T.DBF SELF C").out, "1\n");
  EXPECT_EQ(korvutil(dir, "reindex T.DBF SELF").rc, 0);
  // A record whose text is TYPE of itself, under a key that evaluates it.
  write_file(dir / "R.DBF", make_dbf({{"NAME", 'C', 10, 0}}, {{"TYPE(NAME)"}, {"1"}}));
  ASSERT_EQ(korvutil(dir, "index R.DBF RT 'TYPE(NAME)'").rc, 0);
  r = korvutil(dir, "keys R.DBF RT");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "1\tC\n2\tN\n");
  EXPECT_EQ(korvutil(dir, "check R.DBF RT").rc, 0);
}

// pack TABLE NTX... rebuilds the indexes given in the replace of the table
// and names on standard error those beside it that now need a reindex;
// reindex mends them from their headers' keys, whatever their entries or
// pages hold.
TEST(KorvutilIndex, PackRebuildsTheIndexesGivenAndReindexMendsTheOthers) {
  TempDir dir;
  copy_fixture(dir, "alltypes");
  write_file(dir / "other.dbf", make_dbf({{"ZIP", 'C', 5, 0}}, {{"10115"}}));
  ASSERT_EQ(korvutil(dir, "index alltypes.dbf an NAME").rc, 0);
  ASSERT_EQ(korvutil(dir, "index alltypes.dbf am AMOUNT --unique").rc, 0);
  ASSERT_EQ(korvutil(dir, "index other.dbf oz ZIP").rc, 0);  // another table's key
  mark_deleted(dir / "alltypes.dbf", 2);
  mark_deleted(dir / "alltypes.dbf", 5);
  SplitRun r = korvutil_split(dir, "pack alltypes.dbf an");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "alltypes.dbf: 6 records kept, 2 deleted removed\n"
            "an.ntx: 6 records indexed on NAME\n");
  EXPECT_EQ(r.err, "korvutil: am.ntx needs a reindex (korvutil reindex alltypes.dbf am.ntx)\n");
  EXPECT_EQ(korvutil(dir, "check alltypes.dbf an").rc, 0);
  EXPECT_EQ(ntx_peer(dir / "alltypes.dbf", dir / "an.ntx", true).rc, 0);
  // The stale one is refused where it would be used, listed where asked.
  EXPECT_EQ(korvutil(dir, "check alltypes.dbf am").rc, 1);
  ToolRun seek = korvutil(dir, "seek alltypes.dbf am 0");
  EXPECT_EQ(seek.rc, 2);
  EXPECT_NE(seek.out.find("am.ntx: not an index of this table, or out of date"), std::string::npos)
      << seek.out;
  EXPECT_EQ(korvutil(dir, "keys alltypes.dbf am").rc, 0);
  r = korvutil_split(dir, "reindex alltypes.dbf am");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "am.ntx: 6 records indexed on AMOUNT (unique)\n");
  EXPECT_EQ(korvutil(dir, "check alltypes.dbf am").rc, 0);
  EXPECT_EQ(ntx_peer(dir / "alltypes.dbf", dir / "am.ntx", true).rc, 0);
  // Pages gone: the header's key is enough.
  write_file(dir / "an.ntx", read_file(dir / "an.ntx").substr(0, 1024));
  ASSERT_EQ(korvutil(dir, "reindex alltypes.dbf an").rc, 0);
  EXPECT_EQ(korvutil(dir, "check alltypes.dbf an").rc, 0);
  // Nothing removed: no record moved, nothing to say.
  r = korvutil_split(dir, "pack alltypes.dbf an am");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("am.ntx: 6 records indexed on AMOUNT (unique)\n"), std::string::npos);
}

// Another station (this test process) has the table and its index open: an
// index build over the file is refused, as pack and reindex are, in one
// plain line each, so that the station's next change reaches the file that
// everybody reads.
TEST(KorvutilIndex, AnIndexOtherStationsHaveOpenIsNotReplaced) {
  TempDir dir;
  copy_fixture(dir, "alltypes");
  ASSERT_EQ(korvutil(dir, "index alltypes.dbf an NAME").rc, 0);
  const std::string before = read_file(dir / "an.ntx");
  auto env = runtime::make_posix_env(dir.path, true);
  runtime::WorkArea db(*env);
  runtime::EvalContext ctx;
  ctx.db = &db;
  ASSERT_TRUE(db.use("alltypes.dbf", false));
  ASSERT_TRUE(runtime::ntx_set_index(db, "an.ntx", ctx));
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"index alltypes.dbf an.ntx NAME", "korvutil: an.ntx: in use by another user\n"},
      {"index alltypes.dbf an.ntx AMOUNT --unique", "korvutil: an.ntx: in use by another user\n"},
      {"reindex alltypes.dbf an.ntx", "korvutil: alltypes.dbf: in use by another user\n"},
      {"pack alltypes.dbf an.ntx", "korvutil: alltypes.dbf: in use by another user\n"},
  };
  for (const auto& c : cases) {
    SplitRun r = korvutil_split(dir, c.args);
    EXPECT_EQ(r.rc, 2) << c.args;
    EXPECT_EQ(r.err, c.says) << c.args;
  }
  EXPECT_EQ(read_file(dir / "an.ntx"), before);
  // The station's change reaches the index everybody reads.
  ASSERT_TRUE(db.go_to(1));
  ASSERT_TRUE(db.rlock());
  ASSERT_TRUE(db.put("NAME", runtime::Value::chr("Zeta")));
  db.close();
  EXPECT_EQ(korvutil(dir, "check alltypes.dbf an.ntx").rc, 0);
  EXPECT_EQ(korvutil(dir, "index alltypes.dbf an.ntx NAME").rc, 0);  // nobody has it open now
}

}  // namespace
