// Changing tables: replace with typed values, memos, append, delete and
// recall, pack and zap; the files stay readable by the python peers after
// every kind of change.
#include <gtest/gtest.h>

#include <random>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

TEST(TableWrite, ReplaceStoresEachTypeInItsFieldFormat) {
  TempDir t;
  write_file(t / "T.DBF", make_dbf({{"NAME", 'C', 6, 0},
                                    {"AMT", 'N', 8, 2},
                                    {"QTY", 'N', 3, 0},
                                    {"DAY", 'D', 8, 0},
                                    {"OK", 'L', 1, 0}},
                                   {{"x", "", "", "", ""}}));
  Station a(t);
  ASSERT_TRUE(a.db.use("T", true));
  struct Case {
    const char* field;
    Value v;
    std::string stored;
  };
  const Case cases[] = {
      {"NAME", Value::chr("ab"), "ab    "},
      {"NAME", Value::chr("toolongtext"), "toolon"},
      {"AMT", Value::num(12.345), "   12.35"},
      {"AMT", Value::num(-3.254), "   -3.25"},
      {"AMT", Value::num(2.675), "    2.68"},
      {"AMT", Value::num(-0.001), "    0.00"},
      {"AMT", Value::num(99999.99), "99999.99"},
      // Too wide for the declared decimals: as many as fit, as other
      // writers store it; rounded only when no decimal fits.
      {"AMT", Value::num(123456.7), "123456.7"},
      {"AMT", Value::num(1234567.8), " 1234568"},
      {"AMT", Value::num(123456789), "********"},
      {"QTY", Value::num(999), "999"},
      {"QTY", Value::num(-99), "-99"},
      {"QTY", Value::num(1000), "***"},
      {"QTY", Value::num(4.5), "  5"},
      {"DAY", Value::date(Date::from_ymd(2024, 2, 29)), "20240229"},
      {"DAY", Value::date(Date()), "        "},
      {"OK", Value::logic(true), "T"},
      {"OK", Value::logic(false), "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.stored);
    ASSERT_TRUE(a.db.put(c.field, c.v));
    EXPECT_EQ(a.db.raw(a.db.field_pos(c.field)), c.stored);
    // ... and on disk.
    auto r = a.db.read_record(1);
    ASSERT_TRUE(r.is_ok());
    const FieldInfo& f = a.db.fields()[static_cast<size_t>(a.db.field_pos(c.field) - 1)];
    EXPECT_EQ(r->substr(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len)), c.stored);
  }
  // Wrong types are refused and change nothing.
  EXPECT_EQ(a.db.put("AMT", Value::chr("1")).code(), Code::Invalid);
  EXPECT_EQ(a.db.put("DAY", Value::num(1)).code(), Code::Invalid);
  EXPECT_EQ(a.db.put("OK", Value::chr("T")).code(), Code::Invalid);
  EXPECT_EQ(a.db.put("NOPE", Value::chr("T")).code(), Code::Invalid);
  EXPECT_EQ(a.db.raw(5), "F");
  // Nothing to replace at end of file.
  ASSERT_TRUE(a.db.go_to(0));
  EXPECT_FALSE(a.db.put("NAME", Value::chr("z")).is_ok());
}

TEST(TableWrite, SharedChangesNeedTheRecordLock) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t);
  ASSERT_TRUE(a.db.use("DELETED", false));
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_FALSE(a.db.put("NAME", Value::chr("x")).is_ok());
  EXPECT_FALSE(a.db.recall().is_ok());
  ASSERT_TRUE(a.db.rlock());
  ASSERT_TRUE(a.db.recall());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("TWO")));
  a.db.unlock();
  EXPECT_FALSE(a.db.del().is_ok());
  ASSERT_TRUE(a.db.flock());
  ASSERT_TRUE(a.db.go_to(1));
  ASSERT_TRUE(a.db.del());
  a.db.unlock();
  ASSERT_TRUE(a.db.go_to(2));
  EXPECT_FALSE(a.db.deleted());
  EXPECT_EQ(rtrim(str(a.db.get(1))), "TWO");
  ASSERT_TRUE(a.db.go_to(1));
  EXPECT_TRUE(a.db.deleted());
}

TEST(TableWrite, AppendBlankWritesAValidFileAtEachStep) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t);
  ASSERT_TRUE(a.db.use("deleted.dbf", false));
  ASSERT_TRUE(a.db.append_blank());
  EXPECT_FALSE(a.db.neterr());
  EXPECT_EQ(a.db.recno(), 6u);
  EXPECT_EQ(a.db.lastrec(), 6u);
  EXPECT_FALSE(a.db.eof());
  EXPECT_EQ(str(a.db.get("NAME")), std::string(10, ' '));
  ASSERT_TRUE(a.db.put("NAME", Value::chr("six")));  // the append locked it
  // A value refused before anything is written leaves the append as it is.
  EXPECT_EQ(a.db.put("NUM", Value::chr("six")).code(), Code::Invalid);
  ASSERT_TRUE(a.db.put("NUM", Value::num(6)));
  a.db.unlock();
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "six");
  std::string f = read_file(t / "deleted.dbf");
  ASSERT_EQ(f.size(), 97u + 6 * 14 + 1);  // header, 6 records, 0x1A
  EXPECT_EQ(f.back(), '\x1A');
  EXPECT_EQ(static_cast<unsigned char>(f[4]), 6);
  LocalTime now = a.env->now();
  EXPECT_EQ(a.db.lupdate(), Date::from_ymd(now.year, now.month, now.day));
  EXPECT_EQ(static_cast<unsigned char>(f[1]), now.year - 1900);
}

TEST(TableWrite, MemosAreWrittenAsDbaseThreeDoes) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t);
  ASSERT_TRUE(a.db.use("ALLTYPES", true));
  const std::string dbt = t / "alltypes.dbt";
  uint32_t next = a.db.memo_next_free();
  EXPECT_EQ(next, 13u);
  // Record 1: "Short memo." in block 1; a shorter text fits in place.
  ASSERT_TRUE(a.db.go_to(1));
  ASSERT_TRUE(a.db.put("NOTES", Value::chr("Shorter")));
  EXPECT_EQ(a.db.raw(6), "         1");
  EXPECT_EQ(read_file(dbt).substr(512, 9), "Shorter\x1A\x1A");
  // A longer text goes to the next free block, which moves on.
  std::string big(700, 'q');
  ASSERT_TRUE(a.db.put("NOTES", Value::chr(big)));
  EXPECT_EQ(a.db.raw(6), "        13");
  EXPECT_EQ(a.db.memo_next_free(), 15u);
  std::string d = read_file(dbt);
  EXPECT_EQ(d.substr(13 * 512, 702), big + "\x1A\x1A");
  EXPECT_EQ(str(a.db.get("NOTES")), big);
  // Soft returns and Cyrillic bytes stay as they are.
  std::string text = "\x8F\xE0\xA8\xA2\xA5\xE2 wrapped\x8D\nnext\r\nline";
  ASSERT_TRUE(a.db.go_to(3));  // had no memo
  ASSERT_TRUE(a.db.put("NOTES", Value::memo(text)));
  EXPECT_EQ(str(a.db.get("NOTES")), text);
  // An empty text clears the pointer.
  ASSERT_TRUE(a.db.put("NOTES", Value::chr("")));
  EXPECT_EQ(a.db.raw(6), std::string(10, ' '));
  a.db.close();
  ASSERT_TRUE(a.db.use("ALLTYPES", false));
  ASSERT_TRUE(a.db.go_to(1));
  EXPECT_EQ(str(a.db.get("NOTES")), big);
}

TEST(TableWrite, PackDropsDeletedRecordsAndKeepsMemos) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t);
  ASSERT_TRUE(a.db.use("alltypes", true));
  for (uint32_t r : {2u, 5u, 8u}) {
    ASSERT_TRUE(a.db.go_to(r));
    ASSERT_TRUE(a.db.del());
  }
  ASSERT_TRUE(a.db.pack());
  EXPECT_EQ(a.db.lastrec(), 5u);
  EXPECT_EQ(a.db.recno(), 1u);
  std::string names;
  while (!a.db.eof()) {
    names += rtrim(str(a.db.get(1))) + ",";
    ASSERT_TRUE(a.db.skip());
  }
  EXPECT_EQ(names, "Aurora,Corvus,Draco,Fornax,Grus,");
  ASSERT_TRUE(a.db.go_to(4));
  EXPECT_EQ(str(a.db.get("NOTES")).substr(0, 11), "Notes typed");
  std::string f = read_file(t / "alltypes.dbf");
  EXPECT_EQ(f.size(), static_cast<size_t>(a.db.header() + 5 * a.db.recsize() + 1));
  EXPECT_EQ(f.back(), '\x1A');
  // Still exclusive after the new file replaced the old one.
  auto other = make_posix_env(t.path);
  WorkArea b(*other);
  Status s = b.use("alltypes", false);
  EXPECT_EQ(s.code(), Code::Busy);
  EXPECT_TRUE(b.neterr());
  // The area keeps working on the new file.
  ASSERT_TRUE(a.db.append_blank());
  EXPECT_EQ(a.db.lastrec(), 6u);
}

// Pack and zap change the table a name stands for: through symbolic links
// the linked files (the links stay links), and a table with another hard
// link is refused untouched rather than split from it.
TEST(TableWrite, PackThroughLinksAndRefusedOnHardLinks) {
  TempDir t;
  fs::create_directories(t / "real");
  for (const char* ext : {".dbf", ".dbt"}) {
    fs::copy_file(fixture(std::string("alltypes") + ext), t / ("real/alltypes" + std::string(ext)));
    fs::create_symlink(t / ("real/alltypes" + std::string(ext)), t / ("linked" + std::string(ext)));
  }
  {
    Station a(t);
    ASSERT_TRUE(a.db.use("linked", true));
    ASSERT_TRUE(a.db.go_to(2));
    ASSERT_TRUE(a.db.del());
    ASSERT_TRUE(a.db.pack());
    ASSERT_TRUE(a.db.zap());
  }
  EXPECT_TRUE(fs::is_symlink(t / "linked.dbf"));
  EXPECT_TRUE(fs::is_symlink(t / "linked.dbt"));
  Station b(t);
  ASSERT_TRUE(b.db.use("real/alltypes", false));
  EXPECT_EQ(b.db.lastrec(), 0u);
  EXPECT_EQ(read_file(t / "real/alltypes.dbt").size(), 512u);
  b.db.close();

  copy_fixture(t, "alltypes", "hard");
  fs::create_hard_link(t / "hard.dbf", t / "other.dbf");
  const std::string before = read_file(t / "hard.dbf");
  ASSERT_TRUE(b.db.use("hard", true));
  ASSERT_TRUE(b.db.go_to(1));
  ASSERT_TRUE(b.db.del());
  Status s = b.db.pack();
  EXPECT_FALSE(s.is_ok());
  EXPECT_NE(s.message().find("hard links"), std::string::npos) << s.message();
  EXPECT_EQ(b.db.lastrec(), 8u);
  b.db.close();
  EXPECT_EQ(read_file(t / "other.dbf"), read_file(t / "hard.dbf"));
  EXPECT_EQ(read_file(t / "hard.dbf").size(), before.size());
}

// Tables larger than one copy buffer (about 1 MB): the kept records come out
// in order and whole across the buffer's boundaries, byte for byte what a
// table of only those records holds (the header's date aside).
TEST(TableWrite, PackAcrossCopyBuffers) {
  const std::vector<Field> fields = {{"TEXT", 'C', 250, 0}};
  constexpr uint32_t kRecords = 9000;  // 251-byte records: three buffers
  struct Case {
    const char* what;
    bool (*deleted)(uint32_t);
  };
  const Case cases[] = {
      {"none deleted", [](uint32_t) { return false; }},
      {"all deleted", [](uint32_t) { return true; }},
      {"a run over the first boundary", [](uint32_t r) { return r >= 4000 && r <= 4400; }},
      {"every third and the last", [](uint32_t r) { return r % 3 == 0 || r == kRecords; }},
      {"all but the last", [](uint32_t r) { return r != kRecords; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> rows, kept;
    for (uint32_t r = 1; r <= kRecords; ++r) {
      std::string text = "record " + std::to_string(r) + std::string(r % 200, 'x') + "|";
      rows.push_back(c.deleted(r) ? std::vector<std::string>{"*", text}
                                  : std::vector<std::string>{text});
      if (!c.deleted(r)) kept.push_back({text});
    }
    TempDir t;
    write_file(t / "BIG.DBF", make_dbf(fields, rows));
    Station a(t);
    ASSERT_TRUE(a.db.use("BIG", true));
    ASSERT_TRUE(a.db.pack());
    EXPECT_EQ(a.db.lastrec(), kept.size());
    a.db.close();
    const std::string got = read_file(t / "BIG.DBF"), want = make_dbf(fields, kept);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got.compare(4, std::string::npos, want, 4) == 0);
  }
}

TEST(TableWrite, PackAndZapNeedExclusiveUse) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  EXPECT_EQ(a.db.pack().code(), Code::Invalid);
  EXPECT_EQ(a.db.zap().code(), Code::Invalid);
  EXPECT_EQ(a.db.lastrec(), 5u);
}

TEST(TableWrite, ZapEmptiesTableAndMemoFile) {
  TempDir t;
  copy_fixture(t, "alltypes");
  Station a(t);
  ASSERT_TRUE(a.db.use("alltypes", true));
  ASSERT_TRUE(a.db.zap());
  EXPECT_EQ(a.db.lastrec(), 0u);
  EXPECT_TRUE(a.db.eof() && a.db.bof());
  EXPECT_EQ(read_file(t / "alltypes.dbf").size(), static_cast<size_t>(a.db.header() + 1));
  std::string d = read_file(t / "alltypes.dbt");
  ASSERT_EQ(d.size(), 512u);
  EXPECT_EQ(d.substr(0, 4), std::string("\x01\0\0\0", 4));
  ASSERT_TRUE(a.db.append_blank());
  ASSERT_TRUE(a.db.put("NOTES", Value::chr("after zap")));
  EXPECT_EQ(a.db.raw(6), "         1");
}

// The python peers read what this engine wrote, after every kind of change.
TEST(TableWrite, PeersReadTheChangedTables) {
  TempDir t;
  copy_fixture(t, "alltypes");
  copy_fixture(t, "alltypes", "zapped");
  {
    Station a(t);
    ASSERT_TRUE(a.db.use("alltypes", true));
    ASSERT_TRUE(a.db.go_to(2));
    ASSERT_TRUE(a.db.del());
    ASSERT_TRUE(a.db.go_to(1));
    ASSERT_TRUE(a.db.put("NAME", Value::chr("\x80\xAB\xEC\xE4\xA0")));  // "Альфа"
    ASSERT_TRUE(a.db.put("NOTES", Value::chr(std::string(1500, 'm'))));
    ASSERT_TRUE(a.db.append_blank());
    ASSERT_TRUE(a.db.put("NAME", Value::chr("New")));
    ASSERT_TRUE(a.db.put("AMOUNT", Value::num(-1.5)));
    ASSERT_TRUE(a.db.put("BORN", Value::date(Date::from_ymd(2001, 9, 9))));
    ASSERT_TRUE(a.db.put("ACTIVE", Value::logic(true)));
    ASSERT_TRUE(a.db.put("NOTES", Value::chr("new memo\r\nline 2")));
    ASSERT_TRUE(a.db.pack());
    Station z(t);
    ASSERT_TRUE(z.db.use("zapped", true));
    ASSERT_TRUE(z.db.zap());
  }
  std::string script = R"PY(
import sys, dbfread, dbf
d = sys.argv[1] if len(sys.argv) > 1 else '.'
base = ')PY" + t.path + R"PY('
t = dbfread.DBF(base + '/alltypes.dbf', encoding='cp866', char_decode_errors='strict')
rows = list(t)
print(len(rows), len(t.deleted))
print(rows[0]['NAME'], len(rows[0]['NOTES']), rows[0]['NOTES'][:3])
print(rows[1]['NAME'])
last = rows[-1]
print(last['NAME'], last['AMOUNT'], last['BORN'], last['ACTIVE'], repr(last['NOTES']))
z = dbfread.DBF(base + '/zapped.dbf')
print('zapped', len(list(z)))
tb = dbf.Table(base + '/alltypes.dbf', codepage='cp866')
tb.open()
print('dbf', len(tb), tb[len(tb)-1].name.strip(), tb[0].notes[:3])
tb.close()
)PY";
  int rc = 0;
  std::string out = python(script, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out,
            "8 0\n"
            "Альфа 1500 mmm\n"
            "Corvus\n"
            "New -1.5 2001-09-09 True 'new memo\\r\\nline 2'\n"
            "zapped 0\n"
            "dbf 8 New mmm\n");
}

}  // namespace

namespace {

// Changes made while the records come from the read-ahead window land on
// the right record and are seen when moving back.
TEST(TableWrite, ChangesDuringASequentialPass) {
  TempDir t;
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 3000; ++i) rows.push_back({std::to_string(i)});
  write_file(t / "SEQ.DBF", make_dbf({{"N", 'C', 6, 0}}, rows));
  Station a(t);
  ASSERT_TRUE(a.db.use("SEQ", true));
  for (bool scan : {false, true}) {
    a.db.set_read_ahead(scan);
    ASSERT_TRUE(a.db.go_top());
    int seen = 0;
    while (!a.db.eof()) {
      ++seen;
      ASSERT_EQ(rtrim(a.db.raw(1)), std::to_string(a.db.recno()));
      ASSERT_EQ(a.db.record_view(), a.db.record());
      if (a.db.recno() % 1000 == 7) {
        ASSERT_TRUE(a.db.put(1, Value::chr("x" + std::to_string(a.db.recno()))));
        ASSERT_TRUE(a.db.del());
        ASSERT_TRUE(a.db.skip(1));
        ASSERT_TRUE(a.db.skip(-1));
        EXPECT_EQ(rtrim(a.db.raw(1)), "x" + std::to_string(a.db.recno()));
        EXPECT_TRUE(a.db.deleted());
        ASSERT_TRUE(a.db.put(1, Value::chr(std::to_string(a.db.recno()))));
        ASSERT_TRUE(a.db.recall());
      }
      ASSERT_TRUE(a.db.skip());
    }
    EXPECT_EQ(seen, 3000);
  }
  auto r = a.db.read_record(1007);
  EXPECT_EQ(*r, " 1007  ");
}

// In the browse mode the window is read again once it is a second old, so
// another station's change shows on a plain skip.
TEST(TableWrite, OtherStationsChangeShowsOnSkipAfterASecond) {
  TempDir t;
  copy_fixture(t, "deleted");
  Station a(t), b(t);
  ASSERT_TRUE(a.db.use("deleted", false));
  ASSERT_TRUE(b.db.use("deleted", false));
  ASSERT_TRUE(a.db.go_top());
  ASSERT_TRUE(a.db.skip());  // records 2.. now come from the window
  ASSERT_TRUE(b.db.go_to(3));
  ASSERT_TRUE(b.db.rlock());
  ASSERT_TRUE(b.db.put("NAME", Value::chr("THREE")));
  b.db.unlock();
  a.env->sleep_ms(1100);
  ASSERT_TRUE(a.db.skip());
  EXPECT_EQ(a.db.recno(), 3u);
  EXPECT_EQ(rtrim(str(a.db.get("NAME"))), "THREE");
}

}  // namespace

namespace {

// Random moves and changes against a model of the file, in both modes:
// whatever the work area keeps in memory (pages of an exclusive table, the
// read-ahead window) must always show what the file holds.
TEST(TableWrite, RandomChangesAlwaysReadBackAsWritten) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TempDir t;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> model;
    for (int i = 1; i <= 2000; ++i) {
      std::string n = std::to_string(i % 1000);
      n = std::string(5 - n.size(), ' ') + n;
      rows.push_back({"r" + std::to_string(i), n});
      std::string rec = " r" + std::to_string(i);
      rec.resize(11, ' ');
      rec += n;
      model.push_back(rec);
    }
    write_file(t / "RND.DBF", make_dbf({{"NAME", 'C', 10, 0}, {"NUM", 'N', 5, 0}}, rows));
    Station a(t);
    ASSERT_TRUE(a.db.use("RND", exclusive));
    std::mt19937 rng(5);
    for (int op = 0; op < 4000; ++op) {
      uint32_t n = static_cast<uint32_t>(model.size());
      switch (rng() % 6) {
        case 0:
        case 1: {
          ASSERT_TRUE(a.db.go_to(1 + rng() % n));
          break;
        }
        case 2: {
          ASSERT_TRUE(a.db.skip(static_cast<long>(rng() % 5) - 2));
          break;
        }
        case 3: {
          if (a.db.eof()) break;
          ASSERT_TRUE(exclusive || a.db.rlock());
          std::string v = "w" + std::to_string(op);
          ASSERT_TRUE(a.db.put("NAME", Value::chr(v)));
          v.resize(10, ' ');
          model[a.db.recno() - 1].replace(1, 10, v);
          break;
        }
        case 4: {
          if (a.db.eof()) break;
          ASSERT_TRUE(exclusive || a.db.rlock());
          bool del = !a.db.deleted();
          ASSERT_TRUE(del ? a.db.del() : a.db.recall());
          model[a.db.recno() - 1][0] = del ? '*' : ' ';
          break;
        }
        case 5: {
          if (rng() % 8) break;
          ASSERT_TRUE(a.db.append_blank());
          model.push_back(std::string(16, ' '));
          break;
        }
      }
      if (!a.db.eof()) {
        ASSERT_EQ(std::string(a.db.record_view()), model[a.db.recno() - 1])
            << "op " << op << " rec " << a.db.recno();
      }
      if (op % 500 == 0) {
        uint32_t r = 1 + rng() % static_cast<uint32_t>(model.size());
        ASSERT_EQ(*a.db.read_record(r), model[r - 1]);
      }
    }
    a.db.close();
    std::string f = read_file(t / "RND.DBF");
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(f.substr(97 + i * 16, 16), model[i]) << i;
  }
}

}  // namespace
