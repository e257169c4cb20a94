// Tables other programs write: wide and float numbers, exponent forms, a
// table without fields, field types that cannot be shown - through the work
// area and through korvutil, compared with python3-dbfread.
#include <gtest/gtest.h>

#include "support/table_test_util.h"

using namespace tabletest;
using runtime::Value;

namespace {

struct Tool {
  int rc = -1;
  std::string out;
};

Tool korvutil(const std::string& args) {
  Tool r;
  r.rc = command::run(std::string(KORV_BINARY_DIR) + "/korvutil " + args, &r.out);
  return r;
}

// korvutil dump --csv of a fixture against python3-dbfread's reading of it
// with `encoding`: every field of every record.
void expect_dump_as_dbfread(const std::string& table, const std::string& encoding) {
  SCOPED_TRACE(table);
  TempDir t;
  Tool r = korvutil("dump --csv " + fixture(table));
  ASSERT_EQ(r.rc, 0) << r.out;
  write_file(t / "dump.csv", r.out);
  int rc = 0;
  std::string out = python(R"PY(
import csv, dbfread
from decimal import Decimal
t = dbfread.DBF(')PY" + fixture(table) +
                               "', encoding='" + encoding +
                               R"PY(', load=True)
rows = list(csv.reader(open(')PY" +
                               (t / "dump.csv") +
                               R"PY(', newline='', encoding='utf-8')))
assert rows[0][2:] == [f.name for f in t.fields], rows[0]
live = [r for r in rows[1:] if r[1] == '']
assert len(live) == len(t.records), (len(live), len(t.records))
def show(v, f):
    if v is None: return ''
    if f.type == 'D': return v.isoformat()
    if f.type == 'L': return 'T' if v else 'F'
    if f.type == 'M': return v.replace('\r\n', '\n')
    return v.rstrip()
def same(g, v, f):
    if f.type in 'NF' and v is not None:
        # Every digit stored: an integer's past those a double holds too,
        # another number the same double.
        return Decimal(g) == v if isinstance(v, int) else float(g) == v
    return g.replace('\r\n', '\n') == show(v, f)
for got, rec in zip(live, t.records):
    for f, g in zip(t.fields, got[2:]):
        assert same(g, rec[f.name], f), (rec, f.name, g[:80])
print('ok')
)PY",
                           &rc);
  EXPECT_EQ(out, "ok\n");
}

TEST(ForeignTables, DumpOfWideFloatAndExponentNumbersAgreesWithThePeerReader) {
  expect_dump_as_dbfread("gis_wide.dbf", "ascii");
}

// Each table's code page from its .cpg file, else header byte 29, else 866:
// text and memos as the peer reader decodes them with that page's codec.
TEST(ForeignTables, DumpOfEveryCodePageAgreesWithThePeerReader) {
  const std::pair<const char*, const char*> cases[] = {
      {"cp_1252.dbf", "cp1252"},    {"cp_1252ansi.dbf", "cp1252"},
      {"cp_437.dbf", "cp437"},      {"cp_850.dbf", "cp850"},
      {"cp_852.dbf", "cp852"},      {"cp_1251.dbf", "cp1251"},
      {"cp_utf8.dbf", "utf-8"},     {"cp_latin1.dbf", "iso-8859-1"},
      {"cp_cpg1252.dbf", "cp1252"}, {"cp_cpg_unknown.dbf", "cp1252"},
      {"cp_cpg_wins.dbf", "utf-8"}, {"cp_ldid_unknown.dbf", "cp866"},
      {"cyrillic.dbf", "cp866"}};
  for (const auto& [table, encoding] : cases) expect_dump_as_dbfread(table, encoding);
  struct Info {
    const char* table;
    const char* says;
  };
  const Info infos[] = {
      {"cp_1252.dbf", "Code page:         1252 (byte 29 = 0x03)\n"},
      {"cp_utf8.dbf", "Code page:         UTF-8 (cp_utf8.cpg)\n"},
      {"cp_cpg_unknown.dbf", "Code page:         1252 (byte 29 = 0x03)\n"},
      {"cp_ldid_unknown.dbf", "Code page:         866 (byte 29 = 0x7F, not known here)\n"},
      {"gis_wide.dbf", "Code page:         866 (none named)\n"},
  };
  for (const Info& i : infos) {
    Tool r = korvutil(std::string("info ") + fixture(i.table));
    EXPECT_NE(r.out.find(i.says), std::string::npos) << r.out;
  }
  // Bytes that are no UTF-8 show as code page 1252 shows them.
  Tool r = korvutil("dump --csv " + fixture("cp_utf8_stray.dbf"));
  EXPECT_EQ(r.out, "RECNO,DELETED,NAME\r\n1,,Café\r\n2,,Ääöüß\r\n3,,étÃ\r\n");
}

TEST(ForeignTables, WideFloatAndExponentFieldsReadAndWrite) {
  TempDir t;
  std::filesystem::copy_file(fixture("gis_wide.dbf"), t / "GIS.DBF");
  Station s(t);
  auto& db = s.db;
  ASSERT_TRUE(db.use("GIS", false));
  const auto& f = db.fields();
  EXPECT_EQ(f[1].type, 'N');
  EXPECT_EQ(f[1].len, 24);
  EXPECT_EQ(f[3].type, 'N');    // F reads as N ...
  EXPECT_EQ(f[3].letter, 'F');  // ... and keeps its letter
  EXPECT_EQ(f[1].letter, 'N');

  ASSERT_TRUE(db.go_to(1));
  EXPECT_DOUBLE_EQ(num(db.get("SHARE")), 0.1111049);  // "1.111049E-01"
  ASSERT_TRUE(db.go_to(2));
  EXPECT_DOUBLE_EQ(num(db.get("DENS")), -250);  // "-2.50000000000E+02" in F(19,11)

  // A write goes through the field's width; the other fields keep their
  // bytes, the exponent forms too.
  ASSERT_TRUE(db.go_to(1));
  const std::string before = db.record();
  ASSERT_TRUE(db.rlock());
  ASSERT_TRUE(db.put("AREA", Value::num(2.5)));
  ASSERT_TRUE(db.put("DENS", Value::num(-1.0 / 3)));
  db.unlock();
  EXPECT_EQ(db.raw(2), "       2.500000000000000");
  EXPECT_EQ(db.raw(4), "     -0.33333333333");
  const std::string after = db.record();
  EXPECT_EQ(after.substr(0, 13), before.substr(0, 13));    // NAME
  EXPECT_EQ(after.substr(37, 20), before.substr(37, 20));  // POP
  EXPECT_EQ(after.substr(76), before.substr(76));          // SHARE
  EXPECT_EQ(db.raw(5), "1.111049E-01");
  db.close();
  Tool r = korvutil("info " + (t / "GIS.DBF"));
  EXPECT_NE(r.out.find("  4. DENS         F      19     11\n"), std::string::npos) << r.out;
}

// A replace in a UTF-8 table cuts a text too long for its field before the
// character that does not fit whole.
TEST(ForeignTables, Utf8TextIsNeverCutInsideACharacter) {
  TempDir t;
  for (const char* ext : {".dbf", ".cpg"})
    std::filesystem::copy_file(fixture(std::string("cp_utf8_stray") + ext),
                               t / (std::string("U") + ext));
  Station s(t);
  ASSERT_TRUE(s.db.use("U.dbf", false));
  EXPECT_EQ(s.db.codepage().name(), "UTF-8");
  ASSERT_TRUE(s.db.rlock());
  ASSERT_TRUE(s.db.put("NAME", Value::chr("AÄÄÄÄÄ")));  // 11 bytes for 10
  EXPECT_EQ(s.db.raw(1), "AÄÄÄÄ ");
  ASSERT_TRUE(s.db.put("NAME", Value::chr("AМосква")));  // the tenth byte inside в
  EXPECT_EQ(s.db.raw(1), "AМоск ");
}

// A table that names no page: UTF-8 text is detected on a sample of its
// character fields (the start, the middle and the end of the table); the
// page the user chose wins over that, never over a page the table names.
TEST(ForeignTables, APageNamedNowhereIsDetectedOrChosen) {
  TempDir t;
  auto rows = [](size_t n, size_t at, const std::string& text) {
    std::vector<std::vector<std::string>> r(n, std::vector<std::string>{"Lima", "Peru"});
    r[at][0] = text;
    return r;
  };
  const std::vector<Field> fields = {{"NAME", 'C', 12, 0}, {"LAND", 'C', 8, 0}};
  std::vector<std::vector<std::string>> both = rows(5000, 0, "Québec");
  both[4999][1] = "S\xE3o";  // Latin-1 in the last record: not UTF-8 after all
  struct Case {
    const char* file;
    std::vector<std::vector<std::string>> rows;
    const char* page;
  };
  const Case cases[] = {
      {"UTF8.DBF", rows(3, 1, "Entre Ríos"), "UTF-8"},
      {"MIDDLE.DBF", rows(5000, 2500, "Zürich"), "UTF-8"},  // far from both ends
      {"CUT.DBF", rows(2, 0, "Krakóww Łódź"), "UTF-8"},     // ó cut at the field's end
      {"LATIN1.DBF", rows(3, 1, "S\xE3o Paulo"), "866"},
      {"CP866.DBF", rows(3, 1, runtime::utf8_to_cp866("рад Привет")), "866"},
      {"ASCII.DBF", rows(3, 1, "Lima"), "866"},
      {"BOTH.DBF", both, "866"},
  };
  Station s(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(t / c.file, make_dbf(fields, c.rows));
    ASSERT_TRUE(s.db.use(c.file, false));
    EXPECT_EQ(s.db.codepage().name(), c.page);
    const bool utf8 = std::string(c.page) == "UTF-8";
    EXPECT_EQ(s.db.codepage_origin(), utf8 ? "detected" : "");
    EXPECT_EQ(s.db.codepage_source(),
              utf8 ? runtime::WorkArea::PageSource::Detected : runtime::WorkArea::PageSource::None);
  }
  // The page chosen: for every table that names none, detected or not.
  s.db.set_chosen_page(runtime::CodePage::by_name("1252"));
  for (const char* file : {"UTF8.DBF", "LATIN1.DBF"}) {
    ASSERT_TRUE(s.db.use(file, false));
    EXPECT_EQ(s.db.codepage().name(), "1252");
    EXPECT_EQ(s.db.codepage_origin(), "chosen");
  }
  // Byte 29 and a .cpg file name their page whatever was chosen.
  s.db.set_chosen_page(runtime::CodePage::by_name("UTF-8"));
  for (const char* ext : {".dbf", ".dbt"})
    std::filesystem::copy_file(fixture(std::string("cp_1251") + ext), t / (std::string("B") + ext));
  for (const char* ext : {".dbf", ".dbt", ".cpg"})
    std::filesystem::copy_file(fixture(std::string("cp_cpg1252") + ext),
                               t / (std::string("G") + ext));
  const std::string b_before = read_file(t / "B.dbf");
  ASSERT_TRUE(s.db.use("B.dbf", false));
  EXPECT_EQ(s.db.codepage().name(), "1251");
  EXPECT_EQ(s.db.codepage_source(), runtime::WorkArea::PageSource::Byte29);
  ASSERT_TRUE(s.db.use("G.dbf", false));
  EXPECT_EQ(s.db.codepage().name(), "1252");
  EXPECT_EQ(s.db.codepage_source(), runtime::WorkArea::PageSource::Cpg);
  // Nothing is written to a table for its page.
  ASSERT_TRUE(s.db.use("UTF8.DBF", false));
  s.db.close();
  EXPECT_EQ(read_file(t / "UTF8.DBF"), make_dbf(fields, rows(3, 1, "Entre Ríos")));
  EXPECT_EQ(read_file(t / "B.dbf"), b_before);
}

TEST(ForeignTables, TablesThatCannotBeShownSayWhyInOneLine) {
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {
      {"nofields.dbf", "nofields.dbf: the table has no fields"},
      {"intfield.dbf", "intfield.dbf: field 2 (COUNT): field type I not supported"},
  };
  for (const Case& c : cases)
    for (const char* cmd : {"info", "dump", "check"}) {
      SCOPED_TRACE(std::string(cmd) + " " + c.file);
      Tool r = korvutil(std::string(cmd) + " " + fixture(c.file));
      EXPECT_EQ(r.rc, 2);
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

// GDAL writes a year before 1000 right-aligned in its four places
// (" 4820101"); python3-dbfread and GDAL read it back as that year.
TEST(ForeignTables, DatesWithTheYearPaddedByBlanks) {
  struct Case {
    const char* stored;
    const char* dtos;  // 8 blanks: no date
  } cases[] = {
      {"19991231", "19991231"}, {" 4820101", "04820101"}, {"  990704", "00990704"},
      {"04820101", "04820101"}, {"        ", "        "}, {"    0101", "        "},
      {"4820101 ", "        "}, {"1999 231", "        "}, {" 482 101", "        "},
      {"00000000", "        "}, {" -120101", "        "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime::Date::from_dtos(c.stored).dtos(), c.dtos) << '"' << c.stored << '"';
}

}  // namespace
