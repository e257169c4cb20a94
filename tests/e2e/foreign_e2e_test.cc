// Tables other programs write, as korv's first screen shows them in a real
// terminal; the ones it cannot show end with one line naming what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"

namespace {

const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";  // korv that marks its settled screen

bool browsing(e2e::VTermHarness& t) {
  return t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }) && t.wait_idle();
}

// korv started on the fixture table `table` (with its memo and code page
// files), copied into `d` as T.
void open_fixture(e2e::Dir& d, e2e::VTermHarness& t, const std::string& table) {
  for (const char* ext : {".dbf", ".dbt", ".cpg"})
    if (std::filesystem::exists(std::string(KORV_FIXTURE_DIR) + "/" + table + ext))
      d.copy(table + ext, std::string("t") + ext);
  ASSERT_TRUE(t.start({kKorv, "t"}, d.path));
}

TEST(ForeignFirstScreen, WideFloatAndExponentNumbersAtTheirWidths) {
  e2e::Dir d;
  d.copy("gis_wide.dbf", "gis.dbf");
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "gis"}, d.path));
  ASSERT_TRUE(browsing(t)) << t.screen_text();
  // NAME C(12), AREA N(24,15), POP N(20,0) at their widths, with the digits
  // the file holds; DENS F(19,11) begins at the right edge.
  EXPECT_NE(t.row_text(5).find("│Harbour     │     1234.567890123456664│  1234567890123456789│"),
            std::string::npos)
      << t.screen_text();
  EXPECT_NE(t.row_text(6).find("│       -0.000012345678901│                  -42│"),
            std::string::npos);
  EXPECT_NE(t.row_text(8).find("│        0.100000000000000│                   42│"),
            std::string::npos);
  t.send_key(VTERM_KEY_END, VTERM_MOD_CTRL);  // the last column
  ASSERT_TRUE(t.wait_idle());
  const std::string screen = t.screen_text();
  EXPECT_NE(screen.find("   0.1111049"), std::string::npos) << screen;  // "1.111049E-01"
  EXPECT_NE(screen.find("   -250.00000000000"), std::string::npos);     // F: "-2.50000000000E+02"
  EXPECT_NE(screen.find("************"), std::string::npos);            // the overflow
  t.send_fkey(10);
  EXPECT_TRUE(t.wait_exit().has_value());
}

// Each table's text in its code page beside the frame of code page 866;
// a UTF-8 character wider than a column shows as U+FFFD, a byte that is no
// UTF-8 as code page 1252 shows it.
TEST(ForeignFirstScreen, TextInTheTablesCodePage) {
  struct Case {
    const char* table;
    std::vector<const char*> rows;  // grid rows 5 on: NAME, the memo column
  };
  const Case cases[] = {
      {"cp_1252",
       {"│Lomé                │   <Memo>", "│São Paulo           │", "│Côte d'Ivoire", "│Zürich",
        "│Ærøskøbing", "│€ ‰ “quoted”"}},
      {"cp_437", {"│Zürich", "│Año ñandú", "│╔═╗ ½ ß"}},
      {"cp_852", {"│Kraków", "│Łódź"}},
      {"cp_1251", {"│Москва", "│Київ"}},
      {"cp_utf8",
       {"│São Paulo           │", "│Kraków", "│Москва", "│Ελλάδα", "│\uFFFD\uFFFD  ",
        "│Ääöüß               │"}},
      {"cp_utf8_stray", {"│Café      ", "│Ääöüß     ", "│étÃ       "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    e2e::Dir d;
    e2e::VTermHarness t;
    open_fixture(d, t, c.table);
    ASSERT_TRUE(browsing(t)) << t.screen_text();
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(t.row_text(5 + static_cast<int>(i)).rfind(c.rows[i], 0), 0u) << t.screen_text();
    t.send_fkey(10);
    EXPECT_TRUE(t.wait_exit().has_value());
  }
}

// UTF-8 keys from the terminal go into the table's page; a character the
// page has not is refused with the bell.
TEST(ForeignFirstScreen, TypedTextInTheTablesCodePage) {
  struct Case {
    const char* table;
    const char* typed;
    const char* dumped;  // korvutil's record 1 afterwards
    int bells;
  };
  const Case cases[] = {
      {"cp_1252", "Zoë Ж€", "1,,Zoë €,", 1},
      {"cp_utf8", "Zoë Ж€", "1,,Zoë Ж€,", 0},
      {"cp_1251", "Жé", "1,,Ж,", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    e2e::Dir d;
    e2e::VTermHarness t;
    open_fixture(d, t, c.table);
    ASSERT_TRUE(browsing(t)) << t.screen_text();
    t.send_key(VTERM_KEY_ENTER);
    ASSERT_TRUE(t.wait_text("EDIT"));
    ASSERT_TRUE(t.wait_idle());
    const int before = t.bells();
    t.send_text(c.typed);
    ASSERT_TRUE(t.wait_idle());
    t.send_char('w', VTERM_MOD_CTRL);
    ASSERT_TRUE(t.wait_idle());
    EXPECT_EQ(t.bells() - before, c.bells);
    t.send_fkey(10);
    EXPECT_TRUE(t.wait_exit().has_value());
    std::string out;
    ASSERT_EQ(
        e2e::run(std::string(KORV_BINARY_DIR) + "/korvutil dump --csv " + (d / "t.dbf"), &out), 0);
    EXPECT_NE(out.find(std::string("\r\n") + c.dumped), std::string::npos) << out;
  }
}

TEST(ForeignFirstScreen, TablesThatCannotBeShownEndWithOneLine) {
  struct Case {
    const char* fixture;
    const char* says;
  };
  const Case cases[] = {
      {"nofields.dbf", "NOFIELDS.DBF: the table has no fields"},
      {"intfield.dbf", "INTFIELD.DBF: field 2 (COUNT): field type I not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    e2e::Dir d;
    d.copy(c.fixture, c.fixture);
    e2e::VTermHarness t;
    ASSERT_TRUE(t.start({kKorv, c.fixture}, d.path));
    EXPECT_TRUE(t.wait_exit().has_value());
    std::string screen = t.screen_text();
    std::erase(screen, '\n');  // the line may wrap at column 80
    EXPECT_NE(screen.find(c.says), std::string::npos) << screen;
    EXPECT_EQ(screen.find("damaged"), std::string::npos) << screen;
  }
}

}  // namespace
