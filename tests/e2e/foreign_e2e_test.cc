// Tables other programs write, as korv's first screen shows them in a real
// terminal; the ones it cannot show end with one line naming what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/vterm_harness.h"

namespace {

const std::string kKorv = KORV_BINARY_DIR "/korv_e2e";  // korv that marks its settled screen

bool browsing(e2e::VTermHarness& t) {
  return t.wait_until([&] { return t.row_text(0).substr(0, 4) == "Rec:"; }) && t.wait_idle();
}

TEST(ForeignFirstScreen, WideFloatAndExponentNumbersAtTheirWidths) {
  e2e::Dir d;
  d.copy("gis_wide.dbf", "gis.dbf");
  e2e::VTermHarness t;
  ASSERT_TRUE(t.start({kKorv, "gis"}, d.path));
  ASSERT_TRUE(browsing(t)) << t.screen_text();
  // NAME C(12), AREA N(24,15), POP N(20,0) at their widths; DENS F(19,11)
  // begins at the right edge.
  EXPECT_NE(t.row_text(5).find("│Harbour     │     1234.567890123456664│  1234567890123456768│"),
            std::string::npos)
      << t.screen_text();
  EXPECT_NE(t.row_text(6).find("│       -0.000012345678901│                  -42│"),
            std::string::npos);
  EXPECT_NE(t.row_text(8).find("│        0.100000000000000│                   42│"),
            std::string::npos);
  t.send_key(VTERM_KEY_END, VTERM_MOD_CTRL);  // the last column
  ASSERT_TRUE(t.wait_idle());
  const std::string screen = t.screen_text();
  EXPECT_NE(screen.find("       0.111"), std::string::npos) << screen;  // "1.111049E-01"
  EXPECT_NE(screen.find("   -250.00000000000"), std::string::npos);     // F: "-2.50000000000E+02"
  EXPECT_NE(screen.find("************"), std::string::npos);            // the overflow
  t.send_fkey(10);
  EXPECT_TRUE(t.wait_exit().has_value());
}

TEST(ForeignFirstScreen, TablesThatCannotBeShownEndWithOneLine) {
  struct Case {
    const char* fixture;
    const char* says;
  };
  const Case cases[] = {
      {"nofields.dbf", "NOFIELDS.DBF: the table has no fields"},
      {"foxint.dbf", "FOXINT.DBF: field 2 (COUNT): field type I not supported"},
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
