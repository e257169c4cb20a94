// korvutil's bridge to other tools, checked against the peers: create
// (python3-dbf and python3-dbfread read and write what it makes), load
// (all rows or none) and sqlite (sqlite3 reads the database).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/table_test_util.h"

using namespace tabletest;

namespace {

struct Ran {
  int rc = -1;
  std::string out, err;
};

Ran shell(const std::string& cmd) {
  TempDir t;
  int st = std::system((cmd + " >" + (t / "out") + " 2>" + (t / "err")).c_str());
  Ran r;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

Ran korvutil(const std::string& args) {
  return shell(std::string(KORV_BINARY_DIR) + "/korvutil " + args);
}

Ran python(const std::string& script) {
  TempDir t;
  write_file(t / "peer.py", script);
  return shell("/usr/bin/python3 " + (t / "peer.py"));
}

TEST(KorvutilCreate, PeersReadAndWriteTheNewTable) {
  TempDir t;
  Ran r = korvutil("create " + (t / "people") + " 'NAME C(30); QTY N(8,2); BORN D; OK L; NOTES M'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, t / "people.dbf" + ": created, 5 fields, records of 58 bytes\n");
  ASSERT_TRUE(std::filesystem::exists(t / "people.dbt"));
  // python3-dbfread sees the structure and no records; python3-dbf appends
  // to it, and korv's own check and dump read that back.
  r = python(R"PY(
import dbf, dbfread, datetime
t = dbfread.DBF(')PY" +
             (t / "people.dbf") + R"PY(')
assert [(f.name, f.type, f.length, f.decimal_count) for f in t.fields] == [
    ('NAME', 'C', 30, 0), ('QTY', 'N', 8, 2), ('BORN', 'D', 8, 0), ('OK', 'L', 1, 0),
    ('NOTES', 'M', 10, 0)], t.fields
assert len(t) == 0
x = dbf.Table(')PY" +
             (t / "people.dbf") + R"PY(')
x.open(dbf.READ_WRITE)
x.append(('Ann', 12.5, datetime.date(1990, 2, 3), True, 'a memo'))
x.close()
)PY");
  ASSERT_EQ(r.rc, 0) << r.err;
  r = korvutil("check " + (t / "people.dbf"));
  EXPECT_EQ(r.rc, 0) << r.out;
  r = korvutil("dump " + (t / "people.dbf") + " --csv");
  EXPECT_EQ(r.out, "RECNO,DELETED,NAME,QTY,BORN,OK,NOTES\r\n1,,Ann,12.50,1990-02-03,T,a memo\r\n");

  // Without a memo field there is no memo file; an upper-case name gets
  // upper-case extensions.
  r = korvutil("create " + (t / "PLAIN") + " 'A N(3)'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(t / "PLAIN.DBF"));
  EXPECT_FALSE(std::filesystem::exists(t / "PLAIN.DBT"));
  r = korvutil("create " + (t / "MEMO.DBF") + " 'M M'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(t / "MEMO.DBT"));
}

TEST(KorvutilCreate, RefusalsLeaveEverythingAsItWas) {
  TempDir t;
  write_file(t / "old.dbf", "data of somebody");
  Ran r = korvutil("create " + (t / "old.dbf") + " 'A C(3)'");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("already exists; not overwritten"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t / "old.dbf"), "data of somebody");
  r = korvutil("create " + (t / "new.dbf") + " 'A C(300)'");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, "korvutil: A: a C field is 1 to 254 wide\n");
  EXPECT_FALSE(std::filesystem::exists(t / "new.dbf"));
  r = korvutil("create " + (t / "new.dbf"));
  EXPECT_EQ(r.rc, 2);
}

}  // namespace

namespace {

// korvutil with standard error on a pseudo-terminal (python's pty), the
// progress line drawn at the start and the end however short the work.
// `stdout_to` "pty": standard output on the same terminal.
Ran on_terminal(const std::string& args, const std::string& stdout_to = "") {
  return python(R"PY(
import os, pty, subprocess, sys
m, s = pty.openpty()
env = dict(os.environ, KORVUTIL_PROGRESS_MS='0')
p = subprocess.Popen([')PY" +
                std::string(KORV_BINARY_DIR) + "/korvutil'] + " + args + R"PY(,
                     stdin=subprocess.DEVNULL,
                     stdout=s if ')PY" +
                stdout_to + R"PY(' == 'pty' else open('/dev/null', 'wb'),
                     stderr=s, env=env)
os.close(s)
out = b''
while True:
    try:
        d = os.read(m, 4096)
    except OSError:
        break
    if not d:
        break
    out += d
p.wait()
sys.stdout.write(repr(out.decode()))
sys.exit(p.returncode)
)PY");
}

TEST(KorvutilProgress, ALineOnATerminalErasedAtTheEnd) {
  TempDir t;
  const std::string big = "'" + fixture("big.dbf") + "'";
  for (const char* cmd : {"index", "check", "dump"}) {
    SCOPED_TRACE(cmd);
    std::string args = "['" + std::string(cmd) + "', " + big;
    if (std::string(cmd) == "index") args += ", '" + (t / "n.ntx") + "', 'NAME'";
    if (std::string(cmd) == "check") args += ", '" + (t / "n.ntx") + "'";
    args += "]";
    Ran r = on_terminal(args);
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    const std::string last = "korvutil " + std::string(cmd) + ": 300 of 300 records  100%";
    EXPECT_NE(r.out.find("\\rkorvutil " + std::string(cmd) + ": 0 of 300 records  0%"),
              std::string::npos)
        << r.out;
    // The last line, then blanks over it: the terminal is left as it was.
    EXPECT_NE(r.out.find("\\r" + last + "\\r" + std::string(last.size(), ' ') + "\\r'"),
              std::string::npos)
        << r.out;
  }
  // --quiet, or a dump whose records go to the terminal: no line.
  EXPECT_EQ(on_terminal("['check', " + big + ", '--quiet']").out, "''");
  Ran dumped = on_terminal("['dump', " + big + "]", "pty");
  EXPECT_EQ(dumped.rc, 0);
  EXPECT_NE(dumped.out.find("    300   "), std::string::npos) << dumped.out;
  EXPECT_EQ(dumped.out.find("records"), std::string::npos) << dumped.out;
  // Standard error not a terminal: nothing but the command's own output.
  Ran r = korvutil("check " + fixture("big.dbf"));
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

Ran sqlite3(const std::string& db, const std::string& sql) {
  TempDir t;
  write_file(t / "q.sql", sql);
  return shell("sqlite3 -batch -separator '|' " + db + " < " + (t / "q.sql"));
}

// sqlite3 reads every field typed as the issue lists: C and M text in
// UTF-8, N INTEGER or REAL by its decimals, D ISO text, L 0/1 or NULL;
// deleted records left out unless asked for, then marked.
TEST(KorvutilSqlite, Sqlite3ReadsTypedColumns) {
  TempDir t;
  Ran r = korvutil("sqlite " + fixture("alltypes.dbf") + " " + (t / "out.db"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, t / "out.db" + ": table alltypes, 8 rows\n");
  r = sqlite3(t / "out.db",
              "SELECT name, type FROM pragma_table_info('alltypes');\n"
              "SELECT NAME, AMOUNT, typeof(AMOUNT), QTY, typeof(QTY), BORN, ACTIVE, "
              "length(NOTES) FROM alltypes WHERE rowid IN (1, 3, 6);\n"
              "SELECT substr(NOTES, 1, 20) FROM alltypes WHERE NAME = 'Grus';\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME|TEXT\nAMOUNT|REAL\nQTY|INTEGER\nBORN|TEXT\nACTIVE|INTEGER\nNOTES|TEXT\n"
            "Aurora|47.25|real|6|integer|1987-11-03|1|17\n"
            "Corvus||null||null|||0\n"
            "Fornax|-99999.99|real|-999|integer|2087-06-30|1|97\n"
            "First line\r\nSecond l\n");

  // Code page 866 text in UTF-8; with --deleted every record and a mark.
  r = korvutil("sqlite " + fixture("cyrillic.dbf") + " " + (t / "out.db") + " --table=ru");
  ASSERT_EQ(r.rc, 0) << r.err;
  r = sqlite3(t / "out.db", "SELECT count(*) FROM alltypes; SELECT * FROM ru WHERE rowid = 2;\n");
  EXPECT_NE(r.out.find("8\n"), std::string::npos) << r.out;  // the first table is kept
  EXPECT_NE(r.out.find("СОКОЛОВ ФЁДОР|Нижний Новгород"), std::string::npos) << r.out;
  r = korvutil("sqlite " + fixture("deleted.dbf") + " " + (t / "del.db"));
  EXPECT_EQ(r.out, t / "del.db" + ": table deleted, 2 rows (3 deleted left out)\n");
  r = korvutil("sqlite " + fixture("deleted.dbf") + " " + (t / "del.db") + " --deleted");
  EXPECT_NE(r.out.find("5 rows, replacing the table of that name"), std::string::npos) << r.out;
  r = sqlite3(t / "del.db", "SELECT group_concat(_deleted, ''), count(*) FROM deleted;\n");
  EXPECT_EQ(r.out, "01011|5\n");
}

// Numbers a REAL would change keep their stored text in a column without
// a declared type; blanks and overflow asterisks are NULL; logicals "?"
// NULL; a blank date NULL.
TEST(KorvutilSqlite, NumbersKeepTheirDigits) {
  TempDir t;
  std::vector<Field> fields = {{"BIG", 'N', 19, 0},
                               {"CENTS", 'N', 19, 2},
                               {"SMALL", 'N', 6, 2},
                               {"OK", 'L', 1, 0},
                               {"D", 'D', 8, 0}};
  write_file(t / "n.dbf",
             make_dbf(fields,
                      {{"9223372036854775807", "1234567890123456.25", "  1.50", "?", "        "},
                       {"9999999999999999999", "             -0.10", "******", "t", "20240229"},
                       {"                   ", "                   ", "      ", " ", "00000000"}}));
  Ran r = korvutil("sqlite " + (t / "n.dbf") + " " + (t / "n.db"));
  ASSERT_EQ(r.rc, 0) << r.err;
  r = sqlite3(
      t / "n.db",
      "SELECT name, type FROM pragma_table_info('n');\n"
      "SELECT BIG, typeof(BIG), CENTS, typeof(CENTS), SMALL, typeof(SMALL), OK, D FROM n;\n");
  EXPECT_EQ(r.out,
            "BIG|\nCENTS|\nSMALL|REAL\nOK|INTEGER\nD|TEXT\n"
            "9223372036854775807|integer|1234567890123456.25|text|1.5|real||\n"
            "9999999999999999999|text|-0.1|real||null|1|2024-02-29\n"
            "|null||null||null||\n");
}

// Any error: status 2 and no database (a new file) or the database as it
// was (an existing one).
TEST(KorvutilSqlite, ErrorsLeaveNoHalfWrittenDatabase) {
  TempDir t;
  write_file(t / "not.db", "this is not a database, and stays as it is");
  Ran r = korvutil("sqlite " + fixture("alltypes.dbf") + " " + (t / "not.db"));
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(t / "not.db"), "this is not a database, and stays as it is");
  // The table's own file is never the database.
  copy_fixture(t, "alltypes");
  const std::string before = read_file(t / "alltypes.dbf");
  r = korvutil("sqlite " + (t / "alltypes.dbf") + " " + (t / "alltypes.dbf"));
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(read_file(t / "alltypes.dbf"), before);
  r = korvutil("sqlite " + fixture("alltypes.dbf") + " " + (t / "no/such/dir.db"));
  EXPECT_EQ(r.rc, 2);
  // No room for it (a file-size limit fails the writes as a full disk does).
  r = shell("ulimit -f 8; " + std::string(KORV_BINARY_DIR) + "/korvutil sqlite " +
            fixture("big.dbf") + " " + (t / "full.db"));
  EXPECT_EQ(r.rc, 2) << r.out;
  EXPECT_FALSE(std::filesystem::exists(t / "full.db"));
  // A damaged table: an error before anything is written.
  write_file(t / "bad.dbf", std::string("\x03\x7c\x01\x01\xff\xff\xff\x7f", 8));
  r = korvutil("sqlite " + (t / "bad.dbf") + " " + (t / "bad.db"));
  EXPECT_EQ(r.rc, 2);
  EXPECT_FALSE(std::filesystem::exists(t / "bad.db"));
  for (const auto& e : std::filesystem::directory_iterator(t.path))
    EXPECT_EQ(e.path().filename().string().find(".korv-"), std::string::npos) << e.path();
}

}  // namespace

namespace {

const char* kPeople = "'NAME C(12); QTY N(8,2); BORN D; OK L; NOTES M'";

std::string made(const TempDir& t, const std::string& name, const char* fields = kPeople) {
  Ran r = korvutil("create " + (t / name) + " " + fields);
  EXPECT_EQ(r.rc, 0) << r.err;
  return t / (name + ".dbf");
}

// Rows of a CSV as the peers read them back: RFC 4180 quoting, CR LF and
// LF, a byte-order mark, a memo over several lines, Cyrillic text in code
// page 866, blanks, and the DELETED and RECNO columns of dump --csv.
TEST(KorvutilLoad, AppendsRowsThePeersRead) {
  TempDir t;
  const std::string table = made(t, "people");
  write_file(t / "in.csv",
             "\xEF\xBB\xBFRECNO,DELETED,name,Qty,BORN,OK,NOTES\r\n"
             "1,,Анна Ёлкина,12.5,2024-02-29,T,\"line one\nline \"\"two\"\"\"\r\n"
             "2,*,\"Bob, Jr\",-3,,F,\n"
             "\n"
             "3,,Cat,+0.10,19991231,?,\n");
  Ran r = korvutil("load " + table + " " + (t / "in.csv"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, table + ": 3 rows appended\n");
  r = python(R"PY(
import dbf, dbfread, datetime
rows = list(dbfread.DBF(')PY" +
             table + R"PY(', encoding='cp866'))
assert [(r['NAME'], r['QTY'], r['BORN'], r['OK'], r['NOTES']) for r in rows] == [
    ('Анна Ёлкина', 12.5, datetime.date(2024, 2, 29), True, 'line one\r\nline "two"'),
    ('Cat', 0.1, datetime.date(1999, 12, 31), None, None)], rows
deleted = [(r['NAME'], r['QTY'], r['BORN'], r['OK'])
           for r in dbfread.DBF(')PY" +
             table + R"PY(', encoding='cp866', load=True).deleted]
assert deleted == [('Bob, Jr', -3.0, None, False)], deleted
x = dbf.Table(')PY" +
             table + R"PY(', codepage='cp866')
x.open()
assert len(x) == 3 and x[1].qty == -3
x.close()
)PY");
  EXPECT_EQ(r.rc, 0) << r.err;
  r = korvutil("check " + table);
  EXPECT_EQ(r.rc, 0) << r.out;

  // What dump --csv writes loads back as it was.
  const std::string copy = made(t, "copy");
  write_file(t / "dump.csv", korvutil("dump " + table + " --csv").out);
  r = korvutil("load " + copy + " " + (t / "dump.csv"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(korvutil("dump " + copy + " --csv").out, read_file(t / "dump.csv"));
}

// A value that does not fit is refused with its line and column, and the
// table and its memo file stay byte for byte as they were.
TEST(KorvutilLoad, ARefusedValueLeavesTheTableAsItWas) {
  TempDir t;
  const std::string table = made(t, "people");
  write_file(t / "ok.csv", "NAME,NOTES\nfirst,a memo\n");
  ASSERT_EQ(korvutil("load " + table + " " + (t / "ok.csv")).rc, 0);
  const std::string dbf = read_file(table), dbt = read_file(t / "people.dbt");
  const struct {
    std::string csv, says;
  } cases[] = {
      {"NAME\nok\nthirteen chars\n",
       "line 3, column 1 (NAME): 'thirteen chars' is longer than NAME's 12"},
      {"NAME,QTY\nok,1\nok,123456789\n",
       "line 3, column 2 (QTY): '123456789' does not fit QTY N(8,2)"},
      {"QTY\n1_000\n", "'1_000' is not a number"},
      {"QTY\nnan\n", "'nan' is not a number"},
      {"BORN\n2023-02-29\n", "line 2, column 1 (BORN): '2023-02-29' is not a date"},
      {"OK\nmaybe\n", "'maybe' is not a logical"},
      {"NAME\nЖ€\n", "'€' has no character in code page 866"},
      {"NAME\n\xff\n", "not UTF-8 text"},
      {"NAME,CITY\n", "line 1, column 2: no field named 'CITY'"},
      {"NAME,name\n", "line 1, column 2: 'name' named twice"},
      {"NAME,QTY\nok\n", "line 2: 1 values, the header names 2"},
      {"NAME\nok\n\"open\n", "line 3: a quoted value has no end"},
      {"", "no header line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    write_file(t / "bad.csv", c.csv);
    Ran r = korvutil("load " + table + " " + (t / "bad.csv"));
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(read_file(table), dbf);
    EXPECT_EQ(read_file(t / "people.dbt"), dbt);
  }
}

// A failure while the rows go in (here the file-size limit, as a full disk
// fails them) takes back every row appended: table and memo file byte for
// byte as they were, the index given without their entries.
TEST(KorvutilLoad, AFailedWriteTakesEveryRowBack) {
  TempDir t;
  const std::string table = made(t, "people");
  std::string csv = "NAME,NOTES\n";
  for (int i = 0; i < 200; ++i)
    csv += "row" + std::to_string(i) + "," + std::string(400, 'm') + "\n";
  write_file(t / "many.csv", csv);
  write_file(t / "one.csv", "NAME\nzed\n");
  ASSERT_EQ(korvutil("load " + table + " " + (t / "one.csv")).rc, 0);
  ASSERT_EQ(korvutil("index " + table + " " + (t / "name.ntx") + " NAME").rc, 0);
  const std::string dbf = read_file(table), dbt = read_file(t / "people.dbt");
  for (const std::string& ntx : {std::string(), " " + (t / "name.ntx")}) {
    SCOPED_TRACE(ntx);
    Ran r = shell("ulimit -f 24; " + std::string(KORV_BINARY_DIR) + "/korvutil load " + table +
                  " " + (t / "many.csv") + ntx);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(table), dbf);
    EXPECT_EQ(read_file(t / "people.dbt"), dbt);
  }
  Ran r = korvutil("check " + table + " " + (t / "name.ntx"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(korvutil("keys " + table + " " + (t / "name.ntx")).out, "1\tzed         \n");
  // The whole CSV, with the index kept current entry by entry.
  r = korvutil("load " + table + " " + (t / "many.csv") + " " + (t / "name.ntx"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, table + ": 200 rows appended, " + (t / "name.ntx") + " kept current\n");
  r = korvutil("check " + table + " " + (t / "name.ntx"));
  EXPECT_EQ(r.rc, 0) << r.out;
  // Rows in several batches, their keys in no order: every entry there.
  std::string lots = "NAME\n";
  for (int i = 0; i < 5000; ++i) lots += "k" + std::to_string(i * 7919 % 5000) + "\n";
  write_file(t / "lots.csv", lots);
  r = korvutil("load " + table + " " + (t / "lots.csv") + " " + (t / "name.ntx"));
  ASSERT_EQ(r.rc, 0) << r.err;
  r = korvutil("check " + table + " " + (t / "name.ntx"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("5201 records"), std::string::npos) << r.out;
}

// The table is locked whole while the rows go in, as korv locks it: a
// record another station holds refuses the load, and nothing changes.
TEST(KorvutilLoad, WaitsForNobodyAndChangesNothingWhileARecordIsLocked) {
  TempDir t;
  const std::string table = made(t, "people");
  write_file(t / "one.csv", "NAME\nann\n");
  ASSERT_EQ(korvutil("load " + table + " " + (t / "one.csv")).rc, 0);
  const std::string dbf = read_file(table);
  {
    Station other(t);
    ASSERT_TRUE(other.db.use("PEOPLE.DBF", false));
    ASSERT_TRUE(other.db.go_to(1));
    ASSERT_TRUE(other.db.rlock());
    Ran r = korvutil("load " + table + " " + (t / "one.csv"));
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(table), dbf);
    // Open without a lock: the load goes in, and the station sees it.
    other.db.unlock();
    r = korvutil("load " + table + " " + (t / "one.csv"));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(other.db.lastrec(), 2u);
  }
}

}  // namespace
