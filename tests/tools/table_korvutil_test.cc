// korvutil as a user runs it: info, dump (plain and CSV, UTF-8), check on
// sound and damaged tables, pack; errors on standard error with status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/table_test_util.h"

using namespace tabletest;

namespace {

// One finished run: the exit status with both output streams kept apart, so a test can tell a
// report from an error message.
struct Ran {
  int rc = -1;
  std::string out, err;
};

// Runs the built korvutil through the shell and waits for it to end. Both streams are sent to
// files in a directory made for this call, and read back before that directory goes out of scope.
// The arguments are pasted in unquoted, so the shell splits them at blanks: a path holding a blank
// or a shell character would reach korvutil as something else.
Ran korvutil(const std::string& args) {
  TempDir t;
  std::string cmd =
      std::string(KORV_BINARY_DIR) + "/korvutil " + args + " >" + (t / "out") + " 2>" + (t / "err");
  int st = std::system(cmd.c_str());
  Ran r;
  // WEXITSTATUS has a meaning only after a normal exit. Otherwise the result is -1, which equals
  // none of the statuses 0, 1 and 2 that the tests expect.
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

std::string fx(const std::string& name) { return fixture(name); }

TEST(Korvutil, InfoShowsHeaderFactsAndStructure) {
  Ran r = korvutil("info " + fx("alltypes.dbf"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("Last updated:      2023-11-08\n"), std::string::npos) << r.out;
  // 225 bytes are the 32 of the fixed part, 6 field descriptors of 32 each and 1 terminator: 32 +
  // 192 + 1.
  EXPECT_NE(r.out.find("Header size:       225 bytes\n"), std::string::npos);
  EXPECT_NE(r.out.find("Record size:       55 bytes\n"), std::string::npos);
  EXPECT_NE(r.out.find("Number of records: 8\n"), std::string::npos);
  EXPECT_NE(r.out.find("(0x83)"), std::string::npos);
  EXPECT_NE(r.out.find("  1. NAME         C      20      0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  2. AMOUNT       N      10      2\n"), std::string::npos);
  // A table whose memo file is missing is still described.
  r = korvutil("info " + fx("memomissing.dbf"));
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("Memo file:         missing"), std::string::npos);
  // When the header and the file disagree, the count shown first is that of the records really
  // present; the header's figure follows in brackets.
  r = korvutil("info " + fx("count_high.dbf"));
  EXPECT_NE(r.out.find("Number of records: 8 (the header says 13)"), std::string::npos) << r.out;
}

TEST(Korvutil, DumpConvertsCodePage866AndMarksDeleted) {
  Ran r = korvutil("dump " + fx("cyrillic.dbf"));
  ASSERT_EQ(r.rc, 0) << r.err;
  // The record number is right-aligned in 7 columns, then come a blank, the deletion mark ('*' or
  // blank) and another blank. Values are joined by " | ".
  EXPECT_NE(r.out.find("      2   СОКОЛОВ ФЁДОР | Нижний Новгород | ЁЖИК ёжик Ёлка ёлка\n"),
            std::string::npos)
      << r.out;
  // A line break inside a memo is written as a backslash and an n, two characters, so that each
  // record stays on one line of the plain dump.
  EXPECT_NE(r.out.find("      4   ╔═╗ окно ╚═╝ | Псков | Строка один\\nСтрока два\n"),
            std::string::npos);
  r = korvutil("dump " + fx("deleted.dbf"));
  // The plain dump shows deleted records too, in their place and under their own number, so cedar
  // is still record 3.
  EXPECT_NE(r.out.find("      2 * birch | 22\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      3   cedar | 33\n"), std::string::npos);
}

// The CSV agrees with python3-dbfread's reading of every fixture table.
TEST(Korvutil, CsvDumpAgreesWithThePeerReader) {
  TempDir t;
  for (const char* name : {"alltypes", "cyrillic", "deleted", "big", "longchar"}) {
    SCOPED_TRACE(name);
    Ran r = korvutil(std::string("dump ") + fx(std::string(name) + ".dbf") + " --csv");
    ASSERT_EQ(r.rc, 0) << r.err;
    // The CSV goes through a file so that Python can open it with newline='': the csv module then
    // sees the line breaks inside quoted memos unchanged.
    write_file(t / "dump.csv", r.out);
    // The lengths are asserted before the zip, which would otherwise stop silently at the shorter
    // list. Values are compared for live records only; deleted ones are just counted. The script
    // formats an N value with the declared decimals while korvutil writes the stored ones, so a
    // fixture added here must store exactly as many as it declares. Memo line ends are made alike
    // on both sides before comparing.
    std::string script = R"PY(
import csv, dbfread, datetime
t = dbfread.DBF(')PY" + fx(std::string(name) + ".dbf") +
                         R"PY(', encoding='cp866', load=True)
rows = list(csv.reader(open(')PY" +
                         (t / "dump.csv") + R"PY(', newline='', encoding='utf-8')))
head, rows = rows[0], rows[1:]
assert head[:2] == ['RECNO', 'DELETED'], head
assert head[2:] == [f.name for f in t.fields], head
live = [r for r in rows if r[1] == '']
dele = [r for r in rows if r[1] == '*']
assert len(live) == len(t.records) and len(dele) == len(t.deleted), (len(live), len(dele))
def show(v, f):
    if v is None: return ''
    if f.type == 'D': return v.isoformat()
    if f.type == 'L': return 'T' if v else 'F'
    if f.type == 'N': return ('%.*f' % (f.decimal_count, v))
    if f.type == 'M': return v
    return v.rstrip()
for got, rec in zip(live, t.records):
    for f, g in zip(t.fields, got[2:]):
        want = show(rec[f.name], f)
        if f.type == 'M':
            want = want.replace('\r\n', '\n')
            g = g.replace('\r\n', '\n')
        assert g == want, (f.name, g[:80], want[:80])
print('ok')
)PY";
    int rc = 0;
    std::string out = python(script, &rc);
    EXPECT_EQ(rc, 0) << out;
    // The script prints ok as its last step, so this output together with status 0 shows that each
    // assertion was reached and held.
    EXPECT_EQ(out, "ok\n");
  }
}

TEST(Korvutil, CheckFindsEachDamage) {
  struct Case {
    const char* file;
    int rc;
    const char* says;
  };
  // Status 0 covers a sound table and one with mere notes; status 1 means the check ran and found
  // a problem. Status 2 is left for tables that cannot be checked at all.
  const Case cases[] = {
      {"alltypes.dbf", 0, "no problems found (8 records)"},
      {"nulpad.dbf", 0, "no problems found"},
      {"count_high.dbf", 1, "record count 13 in the header, the file holds 8"},
      {"count_low.dbf", 1, "the file holds 8 records, the header counts 6"},
      {"no_eof.dbf", 0, "note: "},  // harmless: many writers leave the marker out
      {"eof_garbage.dbf", 1, "bytes after the end marker"},
      {"partial_record.dbf", 1, "last record cut short"},
      {"memotrunc.dbf", 1, "without an end marker"},
      {"memomissing.dbf", 1, "is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Ran r = korvutil(std::string("check ") + fx(c.file));
    EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
    // Findings are the result of a check, not errors, so they are looked for on standard output
    // even when the status is 1.
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.file), std::string::npos) << r.out;
  }
}

// Headers other writers bend and copies that bent them: a terminator byte
// other than 0x0D is a note; a text-mode copy's CR LF after the descriptors
// and deletion bytes that are neither blank nor '*' are problems.
TEST(Korvutil, CheckNamesBentHeadersAndDeletionBytes) {
  TempDir t;
  std::vector<std::vector<std::string>> rows;
  // Twelve bad records are two more than the report lists one by one, which brings out its closing
  // summary.
  for (int i = 0; i < 12; ++i) rows.push_back({"Ann", "Lee"});
  const std::string book = make_dbf({{"FIRST", 'C', 10, 0}, {"LAST", 'C', 10, 0}}, rows);
  std::string lf = book;
  // The header takes 32 + 2 * 32 + 1 = 97 bytes, so its last byte, the terminator, is at offset
  // 96.
  lf[96] = '\x0A';
  std::string text_mode = lf;
  // The CR goes in before the LF, giving 0D at 96 and 0A at 97. The records now start at 98 while
  // the header still points to 97, hence "one byte off".
  text_mode.insert(96, "\x0D");  // the header length still says 97
  std::string flags = book;
  // A record is 1 deletion byte and two fields of 10, 21 bytes in all. Record i, counted from 0,
  // therefore has its deletion byte at 97 + i * 21: 97, 118, 139 and so on.
  for (int i = 0; i < 12; ++i) flags[97 + i * 21] = 'X';
  struct Case {
    const char* file;
    std::string bytes;
    int rc;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {"lf.dbf", lf, 0, {"note: ", "not the terminator 0x0D", "no problems found (12 records)"}},
      {"textmode.dbf", text_mode, 1, {"ends with 0D 0A at offset 96", "one byte off"}},
      {"flags.dbf",
       flags,
       1,
       {"record 1: deletion byte 0x58 is neither blank nor '*'", "record 10: deletion byte",
        "and 2 more records whose deletion byte"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(t / c.file, c.bytes);
    Ran r = korvutil("check " + (t / c.file));
    EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
    for (const std::string& s : c.says) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
  }
  // The single lines stop at record 10; records 11 and 12 appear only in the "and 2 more" line.
  EXPECT_EQ(korvutil("check " + (t / "flags.dbf")).out.find("record 11:"), std::string::npos);
}

TEST(Korvutil, ErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"info " + fx("zero.dbf"), "0 bytes"},
      {"dump " + fx("text.dbf"), "not a dBASE III table"},
      {"check " + fx("trunc_header.dbf"), "header cut short"},
      {"info /nonexistent/x.dbf", "path not found"},
      {"info " + fx("nosuch.dbf"), "file not found"},
      {"frobnicate x", "unknown command 'frobnicate'"},
      {"dump", "usage: korvutil dump TABLE [--csv]"},
      {"", "usage: korvutil COMMAND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = korvutil(c.args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The message must be one line: the first line break is also the last character. An empty text
    // would pass this comparison too, as both sides wrap to npos, but the search above has already
    // failed then. The general usage text, given for no command or an unknown one, is exempt.
    if (!c.args.empty() && c.args != "frobnicate x") {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  // Help that was asked for is a result: status 0 and standard output, unlike the usage text after
  // a wrong call.
  Ran h = korvutil("--help");
  EXPECT_EQ(h.rc, 0);
  EXPECT_NE(h.out.find("korvutil pack TABLE"), std::string::npos);
}

// A FIFO or directory named like a table or its memo file: one line, at
// once (an open of a FIFO to read would wait for a writer for ever).
TEST(Korvutil, FifoOrDirectoryNamedLikeATableOrMemoIsRefused) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "FIFO.DBF").c_str(), 0644), 0);
  // The table itself is well formed and its one record refers to memo block 1, so the refusal can
  // come only from the memo file, which the message must name.
  write_file(t / "M.DBF", make_dbf({{"NOTES", 'M', 10, 0}}, {{"         1"}}, true));
  ASSERT_EQ(::mkfifo((t / "M.DBT").c_str(), 0644), 0);
  std::filesystem::create_directory(t / "D.DBF");
  const std::pair<std::string, const char*> cases[] = {
      {t / "FIFO.DBF", "FIFO.DBF: not a regular file"},
      {t / "M.DBF", "M.DBT: not a regular file"},
      {t / "D.DBF", "D.DBF: is a directory"},
  };
  // Each of the four commands meets each of the three paths, 12 runs. A command that blocked on a
  // FIFO would hang the test here, since the helper waits for it to end.
  for (const auto& [table, says] : cases)
    for (const char* cmd : {"info", "dump", "check", "pack"}) {
      SCOPED_TRACE(std::string(cmd) + " " + table);
      Ran r = korvutil(std::string(cmd) + " " + table);
      EXPECT_EQ(r.rc, 2);  // an error, like every file korvutil cannot open
      EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// Stored texts are written with every digit they hold: a number less its
// padding, sign '+' and leading zeros ("-0" as 0), as many decimals as
// stored; an impossible date as stored; quotes and commas quoted.
TEST(Korvutil, DumpWritesEachStoredFormAsItsValue) {
  TempDir t;
  // The third row has one cell more than there are fields: its leading "*" is the deletion mark.
  // The last name needs an explicit length of 4, because a plain literal would end at the first
  // NUL.
  write_file(t / "forms.dbf",
             make_dbf({{"NAME", 'C', 6, 0},
                       {"AMT", 'N', 8, 2},
                       {"QTY", 'N', 4, 0},
                       {"DAY", 'D', 8, 0},
                       {"OK", 'L', 1, 0}},
                      {{"ab\x8F", "   12.50", "  42", "20231108", "T"},
                       {" a,b", "  012.50", "0042", "20230231", "y"},
                       {"*", "q\"x", "   -0.00", "  +5", "00000000", "n"},
                       {"x\\y", "12.5", "   7", "", "?"},
                       {std::string("ab\0\0", 4), "     .5", "-  3", "19000229", "F"}}));
  Ran r = korvutil("dump " + (t / "forms.dbf") + " --csv");
  ASSERT_EQ(r.rc, 0) << r.err;
  // 31 February 2023 and 29 February 1900 do not exist, so they keep their eight stored digits,
  // while a date of zeros or blanks is empty. A logical y counts as T, n as F and ? as no value.
  // "-  3" loses the blanks after its sign, and ".5" gains a leading zero.
  EXPECT_EQ(r.out,
            "RECNO,DELETED,NAME,AMT,QTY,DAY,OK\r\n"
            "1,,abП,12.50,42,2023-11-08,T\r\n"
            "2,,\" a,b\",12.50,42,20230231,T\r\n"
            "3,*,\"q\"\"x\",0.00,5,,F\r\n"
            "4,,x\\y,12.5,7,,\r\n"
            "5,,ab,0.5,-3,19000229,F\r\n");
  r = korvutil("dump " + (t / "forms.dbf"));
  // The plain dump doubles a stored backslash, which keeps it distinct from the \n that stands for
  // a line break. The CSV above leaves it single.
  EXPECT_NE(r.out.find("      4   x\\\\y | 12.5 | 7 |  | \n"), std::string::npos) << r.out;
}

// Every digit a number field holds, never fewer: more than a double holds
// (GDAL's 19-digit integers), more or fewer decimals than declared (R, pyshp,
// GDAL), an exponent written out as the plain decimal when that fits the
// field, else as stored; blanks and asterisks are no value.
TEST(Korvutil, DumpWritesEveryDigitANumberHolds) {
  TempDir t;
  write_file(
      t / "long.dbf",
      make_dbf(
          {{"BIG", 'N', 20, 0}, {"REAL", 'N', 24, 15}, {"TINY", 'F', 20, 5}, {"MONEY", 'N', 12, 3}},
          {{" 1234567890123456789", "123456789012.34567260742", "8.77458979542389E-05",
            " 31647227904"},
           {" -999999999999999999", "100000000000000001988462", "1.111049E-01", "123456789.12"},
           {"00001234567890123456", "       0.100000000000000", "         0.00009", "    1.500"},
           {"-0000000000000000000", "      -0.000000000000000", "  ******************",
            "          "},
           {"+1234567890123456789", "  1.2345678901234567E+02", "1E+30", "   -2.5E+02"}}));
  // The option stands before the table here and after it in the other tests; both orders must
  // work.
  Ran r = korvutil("dump --csv " + (t / "long.dbf"));
  ASSERT_EQ(r.rc, 0) << r.err;
  // Written out, 8.77458979542389E-05 needs 2 + 4 + 15 = 21 characters and its field has 20, so it
  // stays as stored; 1E+30 would need 31. 1.111049E-01 fits as 0.1111049, and -2.5E+02 as -250.
  // The 19-digit integers lie beyond 2^53, where a double no longer holds each whole number.
  EXPECT_EQ(r.out,
            "RECNO,DELETED,BIG,REAL,TINY,MONEY\r\n"
            "1,,1234567890123456789,123456789012.34567260742,8.77458979542389E-05,31647227904\r\n"
            "2,,-999999999999999999,100000000000000001988462,0.1111049,123456789.12\r\n"
            "3,,1234567890123456,0.100000000000000,0.00009,1.500\r\n"
            "4,,0,0.000000000000000,,\r\n"
            "5,,1234567890123456789,123.45678901234567,1E+30,-250\r\n");
}

TEST(Korvutil, PackRemovesDeletedRecords) {
  TempDir t;
  // Pack rewrites the table in place, so it works on a copy and the shared fixture keeps its
  // deleted records.
  copy_fixture(t, "deleted");
  Ran r = korvutil("pack " + (t / "deleted.dbf"));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("2 records kept, 3 deleted removed"), std::string::npos) << r.out;
  r = korvutil("dump " + (t / "deleted.dbf"));
  // The kept records close up and are numbered afresh: cedar moves from record 3 to 2.
  EXPECT_EQ(r.out, "  RECNO D NAME | NUM\n      1   ash | 11\n      2   cedar | 33\n");
  // A check after the pack shows that the header's count was brought into line with the shortened
  // file.
  r = korvutil("check " + (t / "deleted.dbf"));
  EXPECT_EQ(r.rc, 0) << r.out;
}

}  // namespace
