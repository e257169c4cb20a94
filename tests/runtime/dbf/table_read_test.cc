// Reading tables: the fixtures, structure functions, navigation and
// the end-of-file / beginning-of-file rules, damaged files.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

// Each test builds its own Area over the fixture directory. The order of the two members matters:
// db is built from *env, so env must come first, and as members die in reverse order it also
// outlives db.
struct Area {
  std::unique_ptr<Env> env = make_posix_env(KORV_FIXTURE_DIR);
  WorkArea db{*env};
};

TEST(TableRead, AllTypesFixtureReadsEveryFieldType) {
  Area a;
  // The false asks for shared use; tests that change structure or pack pass true instead. The
  // fixtures are only read here, so no test takes a lock.
  ASSERT_TRUE(a.db.use("ALLTYPES.DBF", false)) << "open";
  EXPECT_EQ(a.db.fcount(), 6);
  EXPECT_EQ(a.db.lastrec(), 8u);
  EXPECT_EQ(a.db.version(), 0x83);
  // 32 bytes of fixed header, 32 for each of the 6 field descriptors and 1 end byte: 225, the
  // offset of the first record.
  EXPECT_EQ(a.db.header(), 32 + 6 * 32 + 1);
  // The leading 1 is the deleted flag, which stands before the fields in each record; with the six
  // widths that makes 55.
  EXPECT_EQ(a.db.recsize(), 1 + 20 + 10 + 5 + 8 + 1 + 10);
  EXPECT_EQ(a.db.lupdate(), Date::from_ymd(2023, 11, 8));
  EXPECT_EQ(a.db.fieldname(4), "BORN");
  // A number past the last field gives an empty name and not an error, unlike get(), which fails
  // for a field that does not exist.
  EXPECT_EQ(a.db.fieldname(7), "");
  EXPECT_EQ(a.db.field_pos("notes"), 6);
  EXPECT_EQ(a.db.alias(), "ALLTYPES");
  // fields() is an ordinary vector counted from 0, while fieldname(), field_pos(), get() and raw()
  // count from 1. So f[1] is field 2, AMOUNT.
  const auto& f = a.db.fields();
  EXPECT_EQ(f[1].type, 'N');
  EXPECT_EQ(f[1].len, 10);
  EXPECT_EQ(f[1].dec, 2);

  struct Row {
    uint32_t rec;
    const char* name;
    double amount, qty;
    const char* born;
    bool active;
    size_t memo_len;
  };
  // The rows sit on the limits: record 5 fills the name (20 characters), the amount (10) and the
  // quantity (5) to the last byte. Its memo of 511 leaves one byte of a 512-byte block for the end
  // mark, and the 1024 of record 8 fill two blocks, so the mark falls in a third.
  const Row rows[] = {
      {1, "Aurora", 47.25, 6, "19871103", true, 17},
      {2, "Borealis", -8.75, -4, "20000229", false, 600},
      {3, "Corvus", 0, 0, "        ", false, 0},  // blanks and '?'
      {5, "Eridanus-Twenty-Char", 9999999.99, 99999, "19000101", false, 511},
      {8, "Hydra", 123.4, 58, "19960229", true, 1024},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rec);
    ASSERT_TRUE(a.db.go_to(r.rec));
    EXPECT_EQ(rtrim(str(a.db.get("NAME"))), r.name);
    EXPECT_DOUBLE_EQ(num(a.db.get("AMOUNT")), r.amount);
    EXPECT_DOUBLE_EQ(num(a.db.get(3)), r.qty);
    // An empty date gives eight blanks from dtos(), which is why record 3 expects blanks and needs
    // no case of its own.
    EXPECT_EQ(a.db.get("BORN")->date().dtos(), r.born);
    EXPECT_EQ(a.db.get("ACTIVE")->logic(), r.active);
    EXPECT_EQ(a.db.get("NOTES")->str().size(), r.memo_len);
    EXPECT_EQ(a.db.get("NOTES")->type(), Type::Memo);
    // Width and decimals come with the value from the field descriptor, not from its digits: -8.75
    // still has width 10.
    EXPECT_EQ(a.db.get("AMOUNT")->width(), 10);
    EXPECT_EQ(a.db.get("AMOUNT")->dec(), 2);
  }
  // Soft return 8D 0A is kept as bytes; CR LF lines too.
  ASSERT_TRUE(a.db.go_to(6));
  EXPECT_EQ(a.db.get("NOTES")->str(),
            "Notes typed in the editor run on until it wrapped them\x8D\ninto a second line.\r\n"
            "Then a hard break.\r\n");
  // raw() gives the stored bytes of the field, leading blanks included, so its length is the field
  // width whatever the number.
  EXPECT_EQ(a.db.raw(2), " -99999.99");
  EXPECT_EQ(a.db.raw(3), " -999");
}

TEST(TableRead, CyrillicBytesAreKeptAsStored) {
  Area a;
  ASSERT_TRUE(a.db.use("cyrillic", false));
  ASSERT_TRUE(a.db.go_to(2));
  // "СОКОЛОВ ФЁДОР" in code page 866.
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "\x91\x8E\x8A\x8E\x8B\x8E\x82 \x94\xF0\x84\x8E\x90");
  ASSERT_TRUE(a.db.go_to(5));
  std::string memo = str(a.db.get("NOTES"));
  // 8D is both a letter in code page 866 and the first byte of a soft return. The two cannot be
  // told apart by the byte pair alone, so reading must leave 8D 0A as it is.
  EXPECT_EQ(memo.substr(0, 5), "\x91\x8E\x8D\n\x8D");  // Н before a bare LF stays a letter
}

TEST(TableRead, QuirkyContentsReadAsDocumented) {
  Area a;
  ASSERT_TRUE(a.db.use("quirks", false));
  // Each record here holds a different oddity, and each must read as a plain value: an error would
  // make the rest of the record unreachable for a program that reads field by field.
  ASSERT_TRUE(a.db.go_to(1));
  EXPECT_DOUBLE_EQ(num(a.db.get("AMOUNT")), 47.25);        // leading zeros
  EXPECT_EQ(str(a.db.get("NOTES")), "Ring before noon.");  // pointer with leading zeros
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_TRUE(a.db.get("BORN")->date().empty());  // 00000000
  ASSERT_TRUE(a.db.go_to(3));
  EXPECT_EQ(str(a.db.get("NOTES")), "");      // 10 blanks
  EXPECT_FALSE(a.db.get("ACTIVE")->logic());  // blank logical
  ASSERT_TRUE(a.db.go_to(4));
  EXPECT_DOUBLE_EQ(num(a.db.get("QTY")), 0);  // "    *" overflow
}

TEST(TableRead, OddLayoutsFromOtherWriters) {
  Area a;
  ASSERT_TRUE(a.db.use("namegarbage", false));
  EXPECT_EQ(a.db.fieldname(1), "NAME");
  EXPECT_EQ(a.db.fieldname(3), "QTY");
  EXPECT_EQ(a.db.fieldname(4), "BORN");
  EXPECT_DOUBLE_EQ(num(a.db.get("QTY")), 6);

  ASSERT_TRUE(a.db.use("nulpad", false));
  // One byte more than the descriptors and their end byte need. Records must be found by the
  // header length, here 226; counting from the descriptors would give 225 and shift each field by
  // one byte.
  EXPECT_EQ(a.db.header(), 32 + 6 * 32 + 2);
  EXPECT_EQ(rtrim(str(a.db.get(1))), "Aurora");
  ASSERT_TRUE(a.db.go_bottom());
  EXPECT_EQ(rtrim(str(a.db.get(1))), "Hydra");

  ASSERT_TRUE(a.db.use("longchar", false));
  // 300 does not fit the descriptor's single length byte. Clipper keeps the high part of a long
  // character field in the decimals byte: 1 * 256 + 44. Taking the low byte alone would give 44
  // and misplace the fields after it.
  EXPECT_EQ(a.db.fields()[0].len, 300);
  EXPECT_EQ(a.db.recsize(), 305);
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_EQ(str(a.db.get("LONG")).size(), 300u);
  EXPECT_EQ(str(a.db.get("LONG")).substr(0, 17), "second long value");
  EXPECT_DOUBLE_EQ(num(a.db.get("ID")), 102);

  ASSERT_TRUE(a.db.use("memo1a", false));
  EXPECT_EQ(str(a.db.get("NOTES")), "Ring before noon.");
}

// Header byte 1 counts years from 1900, but some writers store the year
// modulo 100: a byte below 80 is a year from 2000 on, as other readers take
// it; the check finds such a date sound.
TEST(TableRead, HeaderYearByteBelow80IsThisCentury) {
  tabletest::TempDir t;
  struct Case {
    unsigned char byte;
    int year;
  };
  // The cases stand on both sides of the limit: 79 gives 2000 + 79, while 80 gives 1900 + 80. From
  // 80 up the plain rule holds, so 124 is 2024 and 255 is 2155.
  for (Case c : {Case{21, 2021}, Case{0, 2000}, Case{79, 2079}, Case{80, 1980}, Case{99, 1999},
                 Case{124, 2024}, Case{255, 2155}}) {
    std::string data = make_dbf({{"N", 'C', 3, 0}}, {{"abc"}});
    // Only the year byte is replaced; month and day stay as make_dbf wrote them, which is where
    // the 17 May below comes from.
    data[1] = static_cast<char>(c.byte);
    write_file(t / "y.dbf", data);
    auto env = make_posix_env(t.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("y.dbf", false));
    EXPECT_EQ(db.lupdate(), Date::from_ymd(c.year, 5, 17)) << int(c.byte);
    EXPECT_TRUE(db.check().empty()) << int(c.byte);
  }
}

TEST(TableRead, DeletedFlagsAndNaturalOrder) {
  Area a;
  ASSERT_TRUE(a.db.use("DELETED.DBF", false));
  std::string seen;
  ASSERT_TRUE(a.db.go_top());
  // skip() from the last record succeeds and sets eof(), which ends the loop. Deleted records are
  // visited like the others; they only get a star where live ones get a blank.
  while (!a.db.eof()) {
    seen += std::to_string(a.db.recno()) + (a.db.deleted() ? "*" : " ");
    ASSERT_TRUE(a.db.skip());
  }
  EXPECT_EQ(seen, "1 2*3 4*5*");
  EXPECT_EQ(a.db.recno(), 6u);
}

// One case per movement: where it lands and what EOF()/BOF() say.
TEST(TableRead, EofBofRules) {
  Area a;
  ASSERT_TRUE(a.db.use("deleted", false));  // 5 records
  struct Case {
    const char* what;
    std::function<Status(WorkArea&)> move;
    uint32_t recno;
    bool eof, bof;
  };
  // Each movement sets its own starting point, so the cases do not depend on their order. They
  // share one area on purpose of the flags: an EOF or BOF left by one case must be cleared by the
  // next that lands on a record.
  const Case cases[] = {
      {"top", [](WorkArea& d) { return d.go_top(); }, 1, false, false},
      {"bottom", [](WorkArea& d) { return d.go_bottom(); }, 5, false, false},
      {"goto 3", [](WorkArea& d) { return d.go_to(3); }, 3, false, false},
      {"goto 0", [](WorkArea& d) { return d.go_to(0); }, 6, true, false},
      {"goto 99", [](WorkArea& d) { return d.go_to(99); }, 6, true, false},
      {"skip past end",
       [](WorkArea& d) {
         (void)d.go_bottom();
         return d.skip(1);
       },
       6, true, false},
      {"skip far past end",
       [](WorkArea& d) {
         (void)d.go_to(2);
         return d.skip(100);
       },
       6, true, false},
      {"skip before top",
       [](WorkArea& d) {
         (void)d.go_top();
         return d.skip(-1);
       },
       1, false, true},
      {"skip far before top",
       [](WorkArea& d) {
         (void)d.go_to(4);
         // 4 - 10 would be record -6; the move stops at record 1 and sets BOF.
         return d.skip(-10);
       },
       1, false, true},
      {"skip back from eof",
       [](WorkArea& d) {
         (void)d.go_to(0);
         // End of file counts as position 6, one past the 5 records, so one step back is record 5
         // and two steps back record 4.
         return d.skip(-1);
       },
       5, false, false},
      {"skip 2 back from eof",
       [](WorkArea& d) {
         (void)d.go_to(0);
         return d.skip(-2);
       },
       4, false, false},
      {"skip at eof stays",
       [](WorkArea& d) {
         (void)d.go_to(0);
         return d.skip(1);
       },
       6, true, false},
      {"skip 0 rereads",
       [](WorkArea& d) {
         (void)d.go_to(2);
         return d.skip(0);
       },
       2, false, false},
      {"skip forward 3",
       [](WorkArea& d) {
         (void)d.go_top();
         return d.skip(3);
       },
       4, false, false},
      {"skip back 2",
       [](WorkArea& d) {
         (void)d.go_bottom();
         return d.skip(-2);
       },
       3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Running into either end is a successful move, reported by eof() and bof() and not by the
    // Status.
    ASSERT_TRUE(c.move(a.db));
    EXPECT_EQ(a.db.recno(), c.recno);
    EXPECT_EQ(a.db.eof(), c.eof);
    EXPECT_EQ(a.db.bof(), c.bof);
  }
}

TEST(TableRead, AtEndOfFileFieldsAreBlankValuesOfTheirType) {
  Area a;
  ASSERT_TRUE(a.db.use("alltypes", false));
  // Record 0 does not exist, so this goes to end of file: position 9 for 8 records.
  ASSERT_TRUE(a.db.go_to(0));
  EXPECT_EQ(a.db.recno(), 9u);
  EXPECT_EQ(str(a.db.get("NAME")), std::string(20, ' '));
  EXPECT_EQ(a.db.get("AMOUNT")->num(), 0);
  EXPECT_EQ(a.db.get("AMOUNT")->width(), 10);
  EXPECT_TRUE(a.db.get("BORN")->date().empty());
  EXPECT_FALSE(a.db.get("ACTIVE")->logic());
  EXPECT_EQ(str(a.db.get("NOTES")), "");
  EXPECT_FALSE(a.db.deleted());
  EXPECT_EQ(a.db.raw(1), std::string(20, ' '));
  // record() is empty at end of file, though raw() still gives blanks in the full width of the
  // field.
  EXPECT_TRUE(a.db.record().empty());
  EXPECT_FALSE(a.db.get(0).is_ok());
  EXPECT_FALSE(a.db.get("NOPE").is_ok());
}

TEST(TableRead, EmptyTablesAreAtBothEnds) {
  Area a;
  for (const char* t : {"empty", "emptymemo"}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(a.db.use(t, false));
    EXPECT_EQ(a.db.lastrec(), 0u);
    EXPECT_TRUE(a.db.eof());
    EXPECT_TRUE(a.db.bof());
    // The end-of-file position is the record count plus one, so it is 1 here although no record 1
    // exists.
    EXPECT_EQ(a.db.recno(), 1u);
    ASSERT_TRUE(a.db.go_bottom());
    EXPECT_TRUE(a.db.eof() && a.db.bof());
    ASSERT_TRUE(a.db.go_top());
    EXPECT_TRUE(a.db.eof() && a.db.bof());
    // Moving back from end of file normally clears EOF; with no record to land on, both flags must
    // stay.
    ASSERT_TRUE(a.db.skip(-1));
    EXPECT_TRUE(a.db.eof() && a.db.bof());
  }
}

TEST(TableRead, CountDisagreeingWithTheFile) {
  Area a;
  // Header says 13, file holds 8: read the 8 and report it.
  ASSERT_TRUE(a.db.use("count_high", false));
  EXPECT_EQ(a.db.lastrec(), 8u);
  EXPECT_EQ(a.db.header_count(), 13u);
  // The disagreement does not make use() fail; it is left in problems() for the caller to look at.
  ASSERT_EQ(a.db.problems().size(), 1u);
  EXPECT_NE(a.db.problems()[0].find("count_high"), std::string::npos);
  ASSERT_TRUE(a.db.go_bottom());
  EXPECT_EQ(rtrim(str(a.db.get(1))), "Hydra");
  // Header says 6, file holds 8: trust the header.
  ASSERT_TRUE(a.db.use("count_low", false));
  EXPECT_EQ(a.db.lastrec(), 6u);
  // The list belongs to the table now open: the line about count_high must not survive into this
  // one.
  EXPECT_TRUE(a.db.problems().empty());
  // Partial last record: ignored.
  ASSERT_TRUE(a.db.use("partial_record", false));
  EXPECT_EQ(a.db.lastrec(), 7u);
  ASSERT_TRUE(a.db.go_bottom());
  EXPECT_EQ(rtrim(str(a.db.get(1))), "Grus");
  // No end marker, garbage after it: all 8 records.
  for (const char* t : {"no_eof", "eof_garbage"}) {
    ASSERT_TRUE(a.db.use(t, false));
    EXPECT_EQ(a.db.lastrec(), 8u) << t;
  }
}

TEST(TableRead, DamagedFilesGiveOneLineNamingTheFile) {
  Area a;
  struct Case {
    const char* file;
    Code code;
    const char* says;
  };
  const Case cases[] = {
      {"zero.dbf", Code::NotATable, "0 bytes"},
      {"text.dbf", Code::NotATable, "first byte 0x54"},
      {"sig30.dbf", Code::NotATable, "first byte 0x30"},
      {"trunc_header.dbf", Code::Corrupt, "header cut short"},
      {"trunc_fields.dbf", Code::Corrupt, "header cut short"},
      {"memomissing.dbf", Code::NotFound, "memo file"},
      {"nosuch.dbf", Code::NotFound, "not found"},
      {"big_name.ntx", Code::NotATable, "first byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // One area takes all the failures in turn. After each it must hold no table, and neterr() must
    // stay false, as these failures come from the file and not from another user having it open.
    Status s = a.db.use(c.file, false);
    EXPECT_FALSE(s.is_ok());
    EXPECT_EQ(s.code(), c.code) << s.message();
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.file), std::string::npos) << s.message();
    EXPECT_EQ(s.message().find('\n'), std::string::npos);
    EXPECT_FALSE(a.db.used());
    EXPECT_FALSE(a.db.neterr());
  }
}

TEST(TableRead, MissingMemoFileCanBeAllowed) {
  Area a;
  // The third argument permits a missing memo file. Without it the same table fails with NotFound,
  // as in the test of damaged files; with it the other fields read normally and memos read as
  // empty.
  ASSERT_TRUE(a.db.use("memomissing", false, true));
  EXPECT_TRUE(a.db.memo_missing());
  EXPECT_EQ(rtrim(str(a.db.get(1))), "Aurora");
  EXPECT_EQ(str(a.db.get("NOTES")), "");
}

TEST(TableRead, TruncatedMemoReadsToTheEnd) {
  Area a;
  ASSERT_TRUE(a.db.use("memotrunc", false));
  ASSERT_TRUE(a.db.go_to(2));
  std::string m = str(a.db.get("NOTES"));
  EXPECT_GT(m.size(), 0u);
  // 600 is the length of record 2's memo in ALLTYPES; here the text must stop where the file does,
  // without an error.
  EXPECT_LT(m.size(), 600u);
  ASSERT_TRUE(a.db.go_to(8));
  EXPECT_EQ(str(a.db.get("NOTES")), "");  // block beyond the end
}

// Crafted damage the fixtures do not cover: descriptors and widths that
// would read outside the record.
TEST(TableRead, CraftedBadDescriptors) {
  TempDir t;
  auto env = make_posix_env(t.path);
  WorkArea db(*env);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  // The sound table each damaged one is patched from. Its record is 1 + 5 + 4 = 10 bytes, and its
  // descriptors start at 32 and 64; within a descriptor, byte 11 is the type, 16 the width and 17
  // the decimals.
  std::string good = make_dbf({{"A", 'C', 5, 0}, {"N", 'N', 4, 1}}, {{"abc", "12.5"}});
  std::string short_rec = good;
  short_rec[10] = 3;  // record length 3 < 1 + 5 + 4
  std::string bad_type = good;
  bad_type[32 + 11] = 'I';  // a binary integer
  std::string no_fields = good.substr(0, 32) + "\x0D\x1A";
  // The header length must shrink to 33, the fixed part and the end byte. Left at 97 it would
  // reach past the end of this short file, and the table could be refused for that instead of for
  // having no fields.
  no_fields[8] = 33;
  std::string wide_num = good;
  wide_num[64 + 16] = static_cast<char>(255);
  std::string many_dec = good;
  many_dec[64 + 17] = 3;  // N(4,3): no room for the point and a digit
  const Case cases[] = {
      {"SHORTREC.DBF", short_rec, "shorter than its fields"},
      {"BADTYPE.DBF", bad_type, "field 1 (A): field type I not supported"},
      {"NOFIELDS.DBF", no_fields, "NOFIELDS.DBF: the table has no fields"},
      {"WIDENUM.DBF", wide_num, "field 2 (N): bad numeric width 255.1"},
      {"MANYDEC.DBF", many_dec, "bad numeric width 4.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(t / c.name, c.bytes);
    Status s = db.use(c.name, false);
    EXPECT_FALSE(s.is_ok());
    EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
  }
  // The unpatched bytes open in the same area, which shows that the patches alone caused the
  // refusals and that a failed use() leaves the area fit for another.
  write_file(t / "GOOD.DBF", good);
  ASSERT_TRUE(db.use("GOOD", false));
  EXPECT_DOUBLE_EQ(num(db.get("N")), 12.5);
}

}  // namespace

namespace {

// KORV CLIENTS started in a directory whose files have other cases: the
// table and its memo file are found by their DOS names.
TEST(TableRead, DosNamesFindMixedCaseTablesAndMemos) {
  TempDir t;
  fs::create_directories(t / "Data");
  fs::copy_file(fixture("alltypes.dbf"), t / "Data/Clients.Dbf");
  fs::copy_file(fixture("alltypes.dbt"), t / "Data/clients.DBT");
  auto env = make_posix_env(t / "Data");
  WorkArea db(*env);
  // Drive C: stands for the root of the host's file system, so a host path /tmp/x becomes C:\tmp\x
  // once the loop below has turned the slashes.
  std::string abs = "C:" + t.path + "\\DATA\\CLIENTS";
  for (char& c : abs)
    if (c == '/') c = '\\';
  for (const std::string& name : {std::string("CLIENTS"), std::string("clients.dbf"), abs,
                                  std::string("..\\DATA\\Clients")}) {
    SCOPED_TRACE(name);
    // The second use() runs only when the first has failed, to fetch its message.
    ASSERT_TRUE(db.use(name, false)) << db.use(name, false).message();
    EXPECT_EQ(db.alias(), "CLIENTS");
    // The host path keeps the name as it is on disk, whose case differs even from that of the
    // table beside it.
    EXPECT_EQ(db.memo_host_path(), t / "Data/clients.DBT");
    EXPECT_EQ(str(db.get("NOTES")), "Ring before noon.");
  }
  Status s = db.use("A:CLIENTS", false);
  EXPECT_EQ(s.code(), Code::NotFound);
  // DOS error 3 is "path not found", not 2, "file not found": the drive itself is unknown. The
  // attempt also closes the table the loop left open, so used() is false.
  EXPECT_EQ(s.dos_error(), 3);
  EXPECT_FALSE(db.used());
}

}  // namespace
