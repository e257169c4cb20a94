// The table header parser on its own: what other writers bend is read,
// damage is named with the field and the offset where it starts.
#include "runtime/dbf/dbf_header.h"

#include <gtest/gtest.h>

#include <string>

#include "support/table_test_util.h"

using namespace runtime;
using tabletest::make_dbf;

namespace {

Result<dbf::Layout> parse(const std::string& bytes) {
  return dbf::parse_header(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// An address book of eleven fields: its header is 32 + 11 x 32 + 1 = 385
// bytes, the terminator at offset 384. Field 5 is C(10): its width byte is
// an LF, as a text-mode copy finds it.
std::string address_book() {
  return make_dbf({{"FIRSTNAME", 'C', 20, 0},
                   {"LASTNAME", 'C', 20, 0},
                   {"STREET", 'C', 30, 0},
                   {"CITY", 'C', 20, 0},
                   {"ZIP", 'C', 10, 0},
                   {"PHONE", 'C', 16, 0},
                   {"EMAIL", 'C', 40, 0},
                   {"BIRTHDAY", 'D', 8, 0},
                   {"CHILDREN", 'N', 2, 0},
                   {"FRIEND", 'L', 1, 0},
                   {"NOTES", 'C', 60, 0}},
                  {{"Ann", "Lee"}});
}

TEST(DbfHeader, ASoundHeaderGivesItsLayout) {
  auto l = parse(address_book());
  ASSERT_TRUE(l) << l.status().message();
  EXPECT_EQ(l->header_len, 385u);
  EXPECT_EQ(l->rec_len, 228u);
  ASSERT_EQ(l->fields.size(), 11u);
  EXPECT_EQ(l->fields[4].name, "ZIP");
  EXPECT_EQ(l->fields[4].offset, 90);
  EXPECT_EQ(l->count, 1u);
  EXPECT_TRUE(l->notes.empty());
}

// A terminator byte other than 0x0D where the descriptors the header
// length bounds and the record length agree: read, with a note.
TEST(DbfHeader, AnotherTerminatorIsReadWhenTheFieldsAndTheRecordLengthAgree) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string lf = address_book();
  lf[384] = '\x0A';
  std::string nul = lf;
  nul[384] = '\0';
  // A header length that counts a block after the descriptors, no 0x0D.
  std::string block = address_book();
  block[384] = '\0';
  block.insert(385, std::string(263, '\0'));
  block[8] = static_cast<char>((385 + 263) & 0xFF);
  block[9] = static_cast<char>((385 + 263) >> 8);
  const Case cases[] = {{"LF", lf}, {"NUL", nul}, {"block after", block}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = parse(c.bytes);
    ASSERT_TRUE(l) << l.status().message();
    EXPECT_EQ(l->fields.size(), 11u);
    ASSERT_EQ(l->notes.size(), 1u);
    EXPECT_NE(l->notes[0].find("offset 384"), std::string::npos) << l->notes[0];
    EXPECT_NE(l->notes[0].find("not the terminator 0x0D"), std::string::npos) << l->notes[0];
  }
  EXPECT_NE(parse(lf)->notes[0].find("0x0A"), std::string::npos);
}

TEST(DbfHeader, DamageIsNamedWithTheFieldAndItsOffset) {
  struct Case {
    const char* what;
    std::string bytes;
    Code code;
    const char* says;
  };
  // The width byte of ZIP (an LF) became CR LF with the header length
  // kept: from field 6 on every descriptor starts a byte late.
  std::string text_mode = address_book();
  text_mode.insert(32 + 4 * 32 + 16, "\x0D");
  std::string other_end = address_book();
  other_end[384] = '\x0A';
  other_end[10] = static_cast<char>(229);  // one byte more than the fields
  std::string control = address_book();
  control[32 + 2 * 32 + 11] = '\x07';  // the type of field 3
  std::string bad_type = address_book();
  bad_type[32 + 11] = 'I';
  const Case cases[] = {
      {"text-mode copy", text_mode, Code::Corrupt,
       "field descriptors damaged at field 6 (offset 192)"},
      {"other end, widths disagree", other_end, Code::Corrupt,
       "end with 0x0A at offset 384, not the terminator 0x0D"},
      {"a type that is no letter", control, Code::Corrupt,
       "field descriptors damaged at field 3 (offset 96)"},
      {"a type this engine does not read", bad_type, Code::NotSupported,
       "field 1 (FIRSTNAME): field type I not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = parse(c.bytes);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.status().code(), c.code);
    EXPECT_NE(l.status().message().find(c.says), std::string::npos) << l.status().message();
  }
  EXPECT_NE(parse(other_end).status().message().find("record length 229"), std::string::npos)
      << parse(other_end).status().message();
}

}  // namespace
