// Editing tables of other code pages: typed characters are stored in the
// table's page or refused with the bell, a UTF-8 field never takes more
// bytes than it holds, and the search folds the page's letters.
#include <gtest/gtest.h>

#include <string>

#include "edit/edit.h"
#include "edit_rig.h"

namespace {

using edit_test::Rig;
namespace key = runtime::key;

// The fixture table `name` (with its memo and .cpg files) as PEOPLE.
Rig::Python copy_of(const std::string& name) {
  return {
      "import shutil, os\n"
      "for ext in ('.dbf', '.dbt', '.cpg'):\n"
      "    src = os.path.join('" KORV_FIXTURE_DIR "', '" +
      name +
      "' + ext)\n"
      "    if os.path.exists(src): shutil.copy(src, 'people' + ext)\n"};
}

std::string stored(Rig& r, int field = 1) {
  std::string s = r.st.rt.db.raw(field);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(CodePageEdit, TypedCharactersInTheTablesPage) {
  struct Case {
    const char* table;
    const char* typed;
    std::string stored;  // the field afterwards, blanks cut
    int bells;
  };
  const Case cases[] = {
      {"cp_1252", "Zoë €", "Zo\xEB \x80", 0},
      {"cp_1252", "Жx", "x", 1},  // no Cyrillic in 1252: refused, the next key typed
      {"cp_437", "ñ½", "\xA4\xAB", 0},
      {"cp_852", "Łódź", "\x9D\xA2\x64\xAB", 0},
      {"cp_1251", "Жё", "\xC6\xB8", 0},
      {"cp_utf8", "Łódź", "\xC5\x81\xC3\xB3\x64\xC5\xBA", 0},
      {"cp_utf8", "Ж中", "\xD0\x96\xE4\xB8\xAD", 0},  // any character of UTF-8
      {"cp_ldid_unknown", "éЖ", "\x86", 1},           // code page 866
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.typed);
    Rig r(copy_of(c.table));
    r.st.type(c.typed).key(key::CtrlW);
    browse::BrowseCall call = r.cell(1);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(stored(r), c.stored);
    EXPECT_EQ(r.st.term.bells(), c.bells);
  }
}

// NAME C(10) of a UTF-8 table: "Ääöüß" takes all 10 bytes. A character of
// more bytes than are left is refused; one byte less makes room for one.
TEST(CodePageEdit, AUtf8FieldNeverTakesMoreBytesThanItHolds) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::string stored;
    int bells;
  };
  const int x = 'x', A = 'A';
  const int e_acute = key::typed(U'é');
  // Insert mode is on at the start, as in the program.
  const Case cases[] = {
      {"full: a letter at the end is refused", {key::End, x}, "Ääöüß", 1},
      {"the first key replaces all", {A}, "A", 0},
      {"inserted: no room left in the bytes", {key::Right, key::Left, A}, "Ääöüß", 1},
      {"typed over: one byte for two, then one more",
       {key::Ins, key::Right, key::Left, A, key::End, x},
       "Aäöüßx",
       0},
      {"typed over: a two-byte letter does not fit",
       {key::Ins, key::Right, key::Left, A, key::End, e_acute},
       "Aäöüß",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(copy_of("cp_utf8_stray"));
    ASSERT_TRUE(r.st.rt.db.go_to(2).is_ok());
    for (int k : c.keys) r.st.key(k);
    r.st.key(key::CtrlW);
    browse::BrowseCall call = r.cell(1);
    edit::ED_REC(r.app(), call);
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(stored(r), c.stored);
    EXPECT_LE(r.st.rt.db.raw(1).size(), 10u);
    EXPECT_EQ(r.st.term.bells(), c.bells);
  }
  // A byte that is no UTF-8 stays as it was around an edit.
  Rig r(copy_of("cp_utf8_stray"));
  r.st.check([](const runtime::Screen& s) { EXPECT_EQ(fake::cells(s, 5, 1, 4), "Café"); })
      .key(key::End)
      .type("!")
      .key(key::CtrlW);
  browse::BrowseCall call = r.cell(1);
  edit::ED_REC(r.app(), call);
  EXPECT_EQ(stored(r), "Caf\xE9!");
}

// The search in a 1252 table: case folds for the page's own letters too,
// and the text offered again is the folded one in the table's page.
TEST(CodePageEdit, SearchFoldsTheTablesLetters) {
  struct Case {
    const char* table;
    const char* typed;
    uint32_t lands;
  };
  const Case cases[] = {
      {"cp_1252", "sÃO", 2},  // "São Paulo"
      {"cp_1252", "ZÜR", 4},  // "Zürich"
      {"cp_1252", "ærø", 5},  // "Ærøskøbing"
      {"cp_1251", "ёлка", 3},
      {"cp_utf8", "кРАК", 1},  // only ASCII folds in UTF-8: "Kraków" has no Cyrillic
      {"cp_utf8", "kraków", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.typed);
    Rig r(copy_of(c.table));
    r.st.type(c.typed).key(key::Enter).idle(1);
    if (c.lands == 1) r.st.key(' ');  // "String not found"
    edit::SEARCH_REC(r.app());
    EXPECT_TRUE(r.st.term.script_done());
    EXPECT_EQ(r.st.rt.db.recno(), c.lands);
  }
  Rig r(copy_of("cp_1252"));
  r.st.type("lomé").key(key::Enter).idle(1).key(' ');
  edit::SEARCH_REC(r.app());  // from record 1: not found after it
  EXPECT_EQ(r.p.g.SEARCHKEY, "LOM\xC9");
  r.st.check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "LOMÉ")); })
      .key(key::Esc);
  edit::SEARCH_REC(r.app());
}

TEST(CodePageEdit, MemoWindowInTheTablesPage) {
  Rig r(copy_of("cp_1252"));
  r.st.check([](const runtime::Screen& s) { EXPECT_TRUE(fake::screen_has(s, "Notes on Lomé")); })
      .key(key::End)
      .type(" ç")
      .type("Ж")  // refused
      .key(key::CtrlW);
  browse::BrowseCall call = r.cell(2);
  edit::ED_REC(r.app(), call);
  EXPECT_TRUE(r.st.term.script_done());
  auto memo = r.st.rt.db.get("NOTES");
  ASSERT_TRUE(memo.is_ok());
  EXPECT_EQ(memo->str(), "Notes on Lom\xE9 \xE7\r\nline two");
  EXPECT_EQ(r.st.term.bells(), 1);
}

}  // namespace
