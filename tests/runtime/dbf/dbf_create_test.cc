// A structure written as text, and the empty table it makes.
#include "runtime/dbf/dbf_create.h"

#include <gtest/gtest.h>

#include "runtime/base/env.h"
#include "support/table_test_util.h"

namespace {

using runtime::FieldSpec;

// Names and type letters come back in upper case, blanks and line breaks around the parts are
// dropped, and the last field needs no semicolon. D, L and M take their fixed widths 8, 1 and 10
// when none is written; M(10) spells out the same width and is accepted.
TEST(CreateTable, StructureTextGivesFields) {
  auto r =
      runtime::parse_structure(" name C(30); Qty N( 8 , 2 );BORN d;ok L;\nNOTES M(10); N1 N(3)");
  ASSERT_TRUE(r) << r.status().message();
  const std::vector<FieldSpec> want = {{"NAME", 'C', 30, 0},  {"QTY", 'N', 8, 2},
                                       {"BORN", 'D', 8, 0},   {"OK", 'L', 1, 0},
                                       {"NOTES", 'M', 10, 0}, {"N1", 'N', 3, 0}};
  EXPECT_EQ(*r, want);
}

TEST(CreateTable, StructureTextRefusesWhatNoReaderTakes) {
  // The limits are probed just past their edge: ELEVENCHARS has 11 characters. Decimals must leave
  // two places of the width, so N(5,4) may have 3; for N(19,16) that would allow 17, but the cap
  // of 15 applies first. The last case adds up to 16 x 254 + 1 = 4065 bytes, the extra byte being
  // the deletion flag.
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "no fields"},
      {"; ;", "no fields"},
      {"1ST C(3)", "a field name is a letter"},
      {"A-B C(3)", "a field name is a letter"},
      {"ELEVENCHARS C(3)", "a field name is a letter"},
      {"ИМЯ C(3)", "a field name is a letter"},
      {"NAME", "no type"},
      {"NAME C", "needs its width"},
      {"NAME C(0)", "1 to 254"},
      {"NAME C(255)", "1 to 254"},
      {"NAME C(3,1)", "no decimals"},
      {"NAME C(x)", "is not a type with its width"},
      {"NAME C(3", "is not a type with its width"},
      {"QTY N", "needs its width"},
      {"QTY N(20)", "1 to 19"},
      {"QTY N(5,4)", "at most 3 decimals"},
      {"QTY N(19,16)", "at most 15 decimals"},
      {"BORN D(9)", "always 8 wide"},
      {"OK L(2)", "always 1 wide"},
      {"NOTES M(8)", "always 10 wide"},
      {"X F(8,2)", "no type of a dBASE III table"},
      {"A C(3); a N(2)", "A: named twice"},
      {"A C(254); B C(254); C C(254); D C(254); E C(254); F C(254); G C(254); H C(254); "
       "I C(254); J C(254); K C(254); L C(254); M C(254); N C(254); O C(254); P C(254)",
       "records of 4065 bytes; at most 4000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = runtime::parse_structure(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.status().code(), runtime::Code::Invalid);
    EXPECT_NE(r.status().message().find(c.says), std::string::npos) << r.status().message();
  }
  // 129 logical fields with distinct names make a record of only 130 bytes, so neither the record
  // limit nor the duplicate check can be what refuses them.
  std::string many;
  for (int i = 0; i < 129; ++i) many += "F" + std::to_string(i) + " L;";
  auto r = runtime::parse_structure(many);
  ASSERT_FALSE(r);
  EXPECT_NE(r.status().message().find("at most 128"), std::string::npos);
}

TEST(CreateTable, HeaderBytesAreDbaseThree) {
  auto fields = runtime::parse_structure("NAME C(30); QTY N(8,2); NOTES M");
  ASSERT_TRUE(fields);
  const std::string b = runtime::empty_table_bytes(*fields, 2024, 5, 17);
  // A 32-byte file header, three 32-byte descriptors, the terminator at offset 128 and the
  // end-of-file mark at 129.
  ASSERT_EQ(b.size(), 32u + 3 * 32 + 1 + 1);
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x83);
  // The year is stored less 1900: 2024 gives 124, 0x7C; then month 5 and day 17, 0x11.
  EXPECT_EQ(b.substr(1, 3), std::string("\x7C\x05\x11", 3));
  EXPECT_EQ(b.substr(4, 4), std::string(4, '\0'));                // no records
  // Both lengths are 16-bit, low byte first; the record is 1 + 30 + 8 + 10 = 49, with the deletion
  // flag in front.
  EXPECT_EQ(b.substr(8, 4), std::string("\x81\x00\x31\x00", 4));  // header 129, record 49
  EXPECT_EQ(b.substr(32, 11), std::string("NAME\0\0\0\0\0\0\0", 11));
  EXPECT_EQ(b[43], 'C');
  // The second descriptor starts at 64; its type is at byte 11, its width at 16 and its decimals
  // at 17.
  EXPECT_EQ(b.substr(64 + 11, 7), std::string("N\0\0\0\0\x08\x02", 7));
  EXPECT_EQ(b[128], '\x0D');
  EXPECT_EQ(b[129], '\x1A');
  // Without a memo field the first byte is 0x03 instead of 0x83.
  auto plain = runtime::parse_structure("A L");
  EXPECT_EQ(static_cast<uint8_t>(runtime::empty_table_bytes(*plain, 2024, 1, 1)[0]), 0x03);
  const std::string m = runtime::empty_memo_bytes();
  ASSERT_EQ(m.size(), 512u);
  EXPECT_EQ(m.substr(0, 4), std::string("\x01\0\0\0", 4));
}

// An existing table or memo file is never overwritten; a memo file made for
// a table that could not be written goes again.
TEST(CreateTable, NeverOverwritesAndLeavesNothingHalfMade) {
  tabletest::TempDir t;
  auto env = runtime::make_posix_env(t.path, true);
  auto fields = runtime::parse_structure("A C(3); M M");
  ASSERT_TRUE(fields);
  tabletest::write_file(t / "old.dbf", "keep me");
  runtime::Status s = runtime::create_table(*env, t / "old.dbf", t / "old.dbt", *fields);
  EXPECT_EQ(s.code(), runtime::Code::Invalid);
  EXPECT_NE(s.message().find("already exists"), std::string::npos);
  EXPECT_EQ(tabletest::read_file(t / "old.dbf"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(t / "old.dbt"));

  // Here the table's name is free and only the memo's is taken, so the refusal must leave no table
  // behind and must not remove a memo file it did not make.
  tabletest::write_file(t / "memo.dbt", "an orphan memo file");
  s = runtime::create_table(*env, t / "memo.dbf", t / "memo.dbt", *fields);
  EXPECT_FALSE(s);
  EXPECT_FALSE(std::filesystem::exists(t / "memo.dbf"));
  EXPECT_EQ(tabletest::read_file(t / "memo.dbt"), "an orphan memo file");

  // A directory that is not there: nothing made.
  s = runtime::create_table(*env, t / "no/such.dbf", t / "no/such.dbt", *fields);
  EXPECT_FALSE(s);
  // Only old.dbf and memo.dbt remain; counting entries also catches leftovers under unexpected
  // names.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path),
                          std::filesystem::directory_iterator()),
            2);
}

}  // namespace
