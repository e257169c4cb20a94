// The NTX engine through the work area: the fixtures, building and
// rebuilding, seek, maintenance on changes, damaged files, and the files it
// writes read back by the independent reader.
#include "runtime/ntx/ntx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "support/ntx_test_util.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;
using namespace ntxtest;

namespace {

// Members are built in the order declared and destroyed in reverse: the environment needs the
// directory's path, and the work area holds a reference to the environment. Reordering them would
// hand the work area an environment that does not exist yet.
struct Area {
  TempDir dir;
  std::unique_ptr<Env> env = make_posix_env(dir.path);
  WorkArea db{*env};
  // The context holds the address of this Area's own work area, so the Area must stay in place and
  // outlive each context taken from it.
  EvalContext ctx() {
    EvalContext c;
    c.db = &db;
    return c;
  }
};

// The mode is set outright after the copy, so the result can be written even where the source was
// read-only.
void copy_file(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Ends with the work area at end of file, so a caller that wants a certain record must go to it
// again afterwards.
std::vector<uint32_t> walk_forward(WorkArea& db) {
  std::vector<uint32_t> out;
  EXPECT_TRUE(db.go_top().is_ok());
  while (!db.eof()) {
    out.push_back(db.recno());
    Status s = db.skip(1);
    EXPECT_TRUE(s.is_ok()) << s.message();
    // A failed skip may never reach end of file, and a looping index would not either; the failure
    // test and the cap of about 100000 records make both end as a failed test instead of a hang.
    if (!s.is_ok() || out.size() > 100000) break;
  }
  return out;
}

// Collects from the bottom up and reverses the list at the end, so the result can be compared with
// the same expected list as walk_forward.
std::vector<uint32_t> walk_backward(WorkArea& db) {
  std::vector<uint32_t> out;
  EXPECT_TRUE(db.go_bottom().is_ok());
  // Both flags are tested because an empty table has no last record to stand on; either flag then
  // ends the walk before a record number is taken.
  while (!db.bof() && !db.eof()) {
    out.push_back(db.recno());
    Status s = db.skip(-1);
    EXPECT_TRUE(s.is_ok()) << s.message();
    if (!s.is_ok() || out.size() > 100000) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<uint32_t> recs_of(const std::vector<NtxEntry>& e) {
  std::vector<uint32_t> out;
  for (auto& x : e) out.push_back(x.rec);
  return out;
}

// File names without extension. The expression serves twice: as the text that must be read from
// the fixture's header, and as the key to build the same index from.
struct Pair {
  const char* table;
  const char* index;
  const char* expr;
  bool unique;
};
const Pair kFixtures[] = {
    {"big", "big_name", "NAME", false},
    {"big", "big_name_shuffled", "NAME", false},
    {"big", "big_amount", "AMOUNT", false},
    {"big", "big_born", "BORN", false},
    {"big", "big_name_unique", "NAME", true},
    {"alltypes", "alltypes_active", "ACTIVE", false},
    {"alltypes", "alltypes_amount", "AMOUNT", false},
    {"alltypes", "alltypes_born", "BORN", false},
    {"cyrillic", "cyrillic_name", "NAME", false},
};

// Indexes written by another program open here and order the table as the
// independent reader lists them, both ways.
TEST(Ntx, FixturesOpenAndOrderAsTheIndependentReaderSays) {
  for (const Pair& p : kFixtures) {
    Area a;
    copy_fixture(a.dir, p.table);
    // The index is opened as a copy beside the table, so nothing done through the work area
    // reaches the fixture.
    copy_file(fixture(std::string(p.index) + ".ntx"), a.dir / (std::string(p.index) + ".ntx"));
    Status us = a.db.use(std::string(p.table) + ".dbf", false);
    ASSERT_TRUE(us.is_ok()) << p.index << us.message();
    Status s = ntx_set_index(a.db, p.index, a.ctx());
    ASSERT_TRUE(s.is_ok()) << p.index << ": " << s.message();
    EXPECT_EQ(a.db.indexkey(), p.expr);
    // The independent reader is given the original fixtures, not the copies, so the expected order
    // cannot be affected by anything the open did to the files under test.
    Dump d = ntx_peer(fixture(std::string(p.table) + ".dbf"),
                      fixture(std::string(p.index) + ".ntx"), true);
    ASSERT_EQ(d.rc, 0) << d.out;
    EXPECT_EQ(walk_forward(a.db), d.recs) << p.index;
    EXPECT_EQ(walk_backward(a.db), d.recs) << p.index;
  }
}

// Building the same keys here gives the fixture's entries exactly, and the
// file passes the independent check.
TEST(Ntx, BuiltIndexesMatchTheFixturesAndPassThePeerCheck) {
  for (const Pair& p : kFixtures) {
    // It has the same table, expression and unique flag as big_name, so building it would only
    // repeat that case.
    if (std::string(p.index) == "big_name_shuffled") continue;
    Area a;
    copy_fixture(a.dir, p.table);
    ASSERT_TRUE(a.db.use(std::string(p.table) + ".dbf", false));
    Status s = ntx_index_on(a.db, p.expr, "OURS", p.unique, a.ctx());
    ASSERT_TRUE(s.is_ok()) << p.index << ": " << s.message();
    auto ours = ntx_read_entries(*a.env, "OURS.NTX");
    auto theirs = ntx_read_entries(*a.env, fixture(std::string(p.index) + ".ntx"));
    ASSERT_TRUE(ours && theirs);
    // The sizes must agree before the loop, which uses one subscript for both lists.
    ASSERT_EQ(ours->size(), theirs->size()) << p.index;
    for (size_t i = 0; i < ours->size(); ++i) {
      EXPECT_EQ((*ours)[i].rec, (*theirs)[i].rec) << p.index << " #" << i;
      EXPECT_EQ((*ours)[i].key, (*theirs)[i].key) << p.index << " #" << i;
    }
    auto info = ntx_read_info(*a.env, "OURS");
    auto finfo = ntx_read_info(*a.env, fixture(std::string(p.index) + ".ntx"));
    ASSERT_TRUE(info && finfo);
    EXPECT_EQ(info->key_size, finfo->key_size);
    EXPECT_EQ(info->key_dec, finfo->key_dec);
    EXPECT_EQ(info->unique, p.unique);
    EXPECT_EQ(info->signature, 6);
    // The peer reads OURS.NTX while the work area still has it open, so all that the build
    // produced must already be in the file.
    Dump d = ntx_peer(a.dir / (std::string(p.table) + ".dbf"), a.dir / "OURS.NTX", true);
    EXPECT_EQ(d.rc, 0) << p.index << "\n" << d.out;
    EXPECT_EQ(d.recs, recs_of(*ours));
    // Closes the circle: the entries read from the pages, the peer's list and the moves of the
    // work area must all give one order.
    EXPECT_EQ(walk_forward(a.db), recs_of(*ours));
  }
}

// By NAME the records run 2 ANN, 4 ANNA, 1 BOB, 5 BOB, 3 CAROL; by N they run 5 (-7.25), 2
// (-2.50), 4 (0), 1 (1.00), 3 (3.00). The expected records in both case tables follow from these
// two orders.
TEST(Ntx, SeekIsSoftAndSetsFound) {
  Area a;
  write_file(a.dir / "T.DBF",
             make_dbf({{"NAME", 'C', 6, 0}, {"N", 'N', 6, 2}}, {{"BOB", "  1.00"},
                                                                {"ANN", " -2.50"},
                                                                {"CAROL", "  3.00"},
                                                                {"ANNA", "  0.00"},
                                                                {"BOB", " -7.25"}}));
  ASSERT_TRUE(a.db.use("T.DBF", false));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  a.db.set_softseek(true);
  struct Case {
    Value v;
    bool found;
    uint32_t rec;
  };  // rec 0: end of file
  // ANNE falls between ANNA and BOB, so a soft seek stands on record 1 with found unset. AN is the
  // start of ANN and counts as found, while ZZ is above CAROL and leaves the area at end of file.
  const Case name_cases[] = {
      {Value::chr("BOB"), true, 1},  // first of equal keys, by record number
      {Value::chr("ANN"), true, 2},   {Value::chr("ANNA"), true, 4},
      {Value::chr("ANNE"), false, 1},  // soft: the next greater key
      {Value::chr("AN"), true, 2},     // partial match
      {Value::chr("ZZ"), false, 0},   {Value::chr(""), true, 2},
  };
  for (const Case& c : name_cases) {
    ASSERT_TRUE(a.db.seek(c.v).is_ok());
    EXPECT_EQ(a.db.found(), c.found) << c.v.str();
    // Record numbers start at 1, so 0 can stand for end of file without being mistaken for a
    // record.
    EXPECT_EQ(a.db.eof() ? 0u : a.db.recno(), c.rec) << c.v.str();
  }
  // The same missing key that stood on record 1 a moment ago must now end at end of file.
  a.db.set_softseek(false);
  ASSERT_TRUE(a.db.seek(Value::chr("ANNE")).is_ok());
  EXPECT_TRUE(a.db.eof());
  EXPECT_FALSE(a.db.seek(Value::num(1)).is_ok());  // wrong type for a character key

  a.db.set_softseek(true);
  // The new index becomes the controlling one, so the seeks from here on take numbers instead of
  // text.
  ASSERT_TRUE(ntx_index_on(a.db, "N", "TN", false, a.ctx()).is_ok());
  // Negative values must sort below zero and among themselves by value: -3 lies between -7.25 and
  // -2.50 and so lands on record 2. In the same way 0.5 lands on 1.00 (record 1), and 3.01 is
  // above the last key.
  const Case num_cases[] = {
      {Value::num(-7.25), true, 5}, {Value::num(-3), false, 2}, {Value::num(0), true, 4},
      {Value::num(0.5), false, 1},  {Value::num(3), true, 3},   {Value::num(3.01), false, 0},
  };
  for (const Case& c : num_cases) {
    ASSERT_TRUE(a.db.seek(c.v).is_ok());
    EXPECT_EQ(a.db.found(), c.found) << c.v.num();
    EXPECT_EQ(a.db.eof() ? 0u : a.db.recno(), c.rec) << c.v.num();
  }
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{5, 2, 4, 1, 3}));
}

TEST(Ntx, IndexKeyNameAndEmptyTable) {
  Area a;
  write_file(a.dir / "E.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {}));
  ASSERT_TRUE(a.db.use("E.DBF", false));
  EXPECT_EQ(a.db.indexkey(), "");
  // The name is given in lower case and without an extension; the file that must appear is E.NTX.
  ASSERT_TRUE(ntx_index_on(a.db, "UPPER(NAME)", "e", false, a.ctx()).is_ok());
  EXPECT_EQ(a.db.indexkey(), "UPPER(NAME)");
  EXPECT_TRUE(a.env->exists("E.NTX"));
  EXPECT_TRUE(a.db.eof());
  EXPECT_EQ(walk_forward(a.db), std::vector<uint32_t>{});
  Dump d = ntx_peer(a.dir / "E.DBF", a.env->resolve("E.NTX"), true);
  EXPECT_EQ(d.rc, 0) << d.out;
  // Appends go into the empty index.
  for (const char* n : {"bob", "ann"}) {
    // The append itself puts a blank key into the index, and the put that follows moves that entry
    // to the key of the name. Record 2 (ANN) therefore ends up before record 1 (BOB).
    ASSERT_TRUE(a.db.append_blank().is_ok());
    ASSERT_TRUE(a.db.put("NAME", Value::chr(n)).is_ok());
  }
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
}

TEST(Ntx, BadKeyExpressionsAreRefusedAndLeaveTheOldFile) {
  Area a;
  write_file(a.dir / "T.DBF",
             make_dbf({{"NAME", 'C', 6, 0}, {"NOTE", 'C', 10, 0}},
                      {{"BOB"}, {"ANN"}, {"CAROL"}, {"DAN"}, {"EVE"}, {"FAY"}, {"GUS"}}));
  ASSERT_TRUE(a.db.use("T.DBF", false));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  // The bytes of the valid index; each refused build must leave exactly these in place.
  const std::string before = read_file(a.env->resolve("T.NTX"));
  // The IIF yields text for records 1 to 5 and a number for 6 and 7, so this build can fail after
  // several keys were already made; that is why the table has seven rows. The last expression is
  // logical and is accepted.
  const char* bad[] = {"", "NOSUCH", "NAME +", "IIF(RECNO() > 5, 1, NAME)", "NAME = 'X'"};
  for (const char* e : bad) {
    // Each attempt starts without a controlling index, so T.NTX is a file to be replaced and not
    // the order the area is using.
    a.db.close_order();
    Status s = ntx_index_on(a.db, e, "T", false, a.ctx());
    if (std::string(e) == "NAME = 'X'") {
      EXPECT_TRUE(s.is_ok()) << s.message();  // a logical key is fine
      // The accepted build has replaced T.NTX, so the NAME index is put back.
      ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
      continue;
    }
    EXPECT_FALSE(s.is_ok()) << e;
    EXPECT_NE(s.message().find("T.NTX"), std::string::npos) << s.message();
    EXPECT_EQ(read_file(a.env->resolve("T.NTX")), before) << e;
  }
  EXPECT_FALSE(ntx_index_on(a.db, std::string(300, 'A'), "T", false, a.ctx()).is_ok());
  // The folder may hold the table and its index and nothing more; any other name is a work file
  // that a refused build did not clear away.
  for (auto& f : std::filesystem::directory_iterator(a.dir.path)) {
    std::string n = f.path().filename().string();
    EXPECT_TRUE(n == "T.DBF" || n == "T.NTX") << "left behind: " << n;
  }
}

// Replaces move entries, appends add them, delete and recall leave them;
// pack and zap rebuild; reindex rebuilds in place.
TEST(Ntx, MaintenanceFollowsChanges) {
  Area a;
  write_file(a.dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"ANN"}, {"CAROL"}}));
  // Opened exclusively because the test goes on to pack, zap and reindex.
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1, 3}));
  // The walk left the area at end of file, so the record to change has to be selected again; the
  // same holds before the later changes.
  ASSERT_TRUE(a.db.go_to(2).is_ok());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("ZOE")).is_ok());
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{1, 3, 2}));
  ASSERT_TRUE(a.db.append_blank().is_ok());  // blank key sorts first
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{4, 1, 3, 2}));
  ASSERT_TRUE(a.db.go_to(4).is_ok());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("AL")).is_ok());
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  ASSERT_TRUE(a.db.del().is_ok());
  // Deletion is a mark on the record and not a change of its key, so record 1 keeps its entry. AL
  // sorts before BOB just as the blank did, which leaves the order as it was.
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{4, 1, 3, 2}));
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  ASSERT_TRUE(a.db.recall().is_ok());
  // Deleted a second time after the recall, so that the pack has a record to drop.
  ASSERT_TRUE(a.db.del().is_ok());
  ASSERT_TRUE(a.db.pack().is_ok());  // BOB gone: ZOE CAROL AL are 1 2 3
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{3, 2, 1}));
  a.db.close_order();  // the exclusive table holds its index deny-all
  auto chk = ntx_check(a.db, "T", a.ctx());
  ASSERT_TRUE(chk) << chk.status().message();
  EXPECT_TRUE(chk->empty());
  // The check needed the index closed, and reindex works on the open one, so it is opened again
  // first.
  ASSERT_TRUE(ntx_set_index(a.db, "T", a.ctx()).is_ok());
  ASSERT_TRUE(ntx_reindex(a.db).is_ok());
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{3, 2, 1}));
  ASSERT_TRUE(a.db.zap().is_ok());
  EXPECT_EQ(walk_forward(a.db), std::vector<uint32_t>{});
  // Closed before the peer reads the files, so that it sees their final state.
  a.db.close();
  Dump d = ntx_peer(a.dir / "T.DBF", a.dir / "T.NTX", true);
  EXPECT_EQ(d.rc, 0) << d.out;
  EXPECT_TRUE(d.recs.empty());
}

// A value wider than its key's STR width (stored with fewer decimals than
// the field declares) has no key that sorts in its place: a change to it
// is refused before anything is written, and so is a rebuild over it; the
// index stays as it was, sound.
TEST(Ntx, AValueTooWideForItsKeyIsNeverKeyed) {
  Area a;
  write_file(a.dir / "T.DBF", make_dbf({{"N", 'N', 6, 2}}, {{" 12.50"}, {"  1.00"}}));
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "N", "T", false, a.ctx()).is_ok());
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  // The value carries its own text, 123456, which fills the six places without decimals. As a key
  // with two decimals it would be 123456.00, nine characters for six places.
  Status s = a.db.put("N", Value::num_text(123456, 6, 2, "123456"));
  EXPECT_EQ(s.code(), Code::Invalid);
  EXPECT_NE(s.message().find("record 1: N 123456 does not fit the key's 6 places with 2 "
                             "decimals"),
            std::string::npos)
      << s.message();
  // The refusal must come before the table is written as well, or record and index would disagree.
  EXPECT_EQ(a.db.raw(1), " 12.50");
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  // 999.99 takes exactly six characters, the widest positive value the key can hold. Record 1
  // still sorts after 1.00, so the order does not change.
  ASSERT_TRUE(a.db.put("N", Value::num(999.99)).is_ok());  // fits
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
  a.db.close();
  // Another program stores the wide value: the rebuild refuses it.
  std::string t = read_file(a.dir / "T.DBF");
  // Six bytes are replaced by six, so the record layout stays intact and only the value differs.
  // The index still holds the key of 999.99.
  t.replace(t.find("999.99"), 6, "123456");
  write_file(a.dir / "T.DBF", t);
  const std::string ntx = read_file(a.dir / "T.NTX");
  ASSERT_TRUE(a.db.use("T.DBF", true));
  // The last argument opens the index without comparing its entries with the table. It is needed
  // here because the index no longer matches record 1.
  ASSERT_TRUE(ntx_set_index(a.db, "T", a.ctx(), true).is_ok());  // opened to be rebuilt
  s = ntx_reindex(a.db);
  EXPECT_EQ(s.code(), Code::Invalid);
  EXPECT_NE(s.message().find("record 1: N 123456 does not fit"), std::string::npos) << s.message();
  a.db.close();
  // Compared after the close, so anything written late would show up too.
  EXPECT_EQ(read_file(a.dir / "T.NTX"), ntx);
}

TEST(Ntx, CheckReportsWhatIsWrong) {
  Area a;
  write_file(a.dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"ANN"}, {"CAROL"}}));
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  // With no index open, the two changes below reach the table alone, which leaves one entry with
  // an old key and one record without an entry.
  a.db.close_order();
  // A change the index did not see.
  ASSERT_TRUE(a.db.go_to(2).is_ok());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("ZED")).is_ok());
  ASSERT_TRUE(a.db.append_blank().is_ok());
  auto chk = ntx_check(a.db, "T", a.ctx());
  ASSERT_TRUE(chk) << chk.status().message();
  std::string all;
  // The findings are joined so that the test does not depend on the order in which they are
  // reported.
  for (auto& l : *chk) all += l + "\n";
  EXPECT_NE(all.find("record 2: key 'ANN   ' in the index, 'ZED   ' evaluated"), std::string::npos)
      << all;
  EXPECT_NE(all.find("record 4 is missing"), std::string::npos) << all;
}

// Text fields padded with NULs by other writers key as the expression reads
// them (blanks), whether built from the raw field or evaluated on a change.
TEST(Ntx, NulPaddedTextKeysLikeItsValue) {
  Area a;
  // The explicit length of 6 keeps the NUL bytes; without it the string would end after AB and the
  // case would be an ordinary one.
  write_file(a.dir / "T.DBF",
             make_dbf({{"NAME", 'C', 6, 0}}, {{std::string("AB\0\0\0\0", 6)}, {"AA"}, {"AB"}}));
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  // Record 1 comes before record 3 as the lower number of two equal keys. A NUL also sorts below a
  // blank, so this order alone would not tell the two apart; the check below does, by comparing
  // stored keys with evaluated ones.
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1, 3}));
  a.db.close_order();
  auto chk = ntx_check(a.db, "T", a.ctx());
  ASSERT_TRUE(chk) << chk.status().message();
  // The message is built only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(chk->empty()) << chk->front();
}

TEST(Ntx, DamagedIndexStopsWithOneLineNamingTheFile) {
  struct Case {
    const char* what;
    size_t off;
    std::vector<uint8_t> bytes;
  };
  // The bytes are little-endian: 00 00 01 00 at offset 4 places the root page at 65536, and F0 01
  // at offset 14 gives a key size of 496.
  const Case cases[] = {
      {"signature", 0, {0x99, 0x99}},
      {"root beyond the file", 4, {0x00, 0x00, 0x01, 0x00}},
      {"key size", 14, {0xF0, 0x01}},
  };
  for (const Case& c : cases) {
    Area a;
    copy_fixture(a.dir, "big");
    std::string b = read_file(fixture("big_name.ntx"));
    for (size_t i = 0; i < c.bytes.size(); ++i) b[c.off + i] = static_cast<char>(c.bytes[i]);
    write_file(a.dir / "BAD.NTX", b);
    ASSERT_TRUE(a.db.use("big.dbf", false));
    Status s = ntx_set_index(a.db, "BAD", a.ctx());
    EXPECT_EQ(s.code(), Code::Corrupt) << c.what;
    EXPECT_NE(s.message().find("BAD.NTX"), std::string::npos) << s.message();
    EXPECT_EQ(s.message().find('\n'), std::string::npos);
    // A refused index must not stay behind as the controlling order.
    EXPECT_EQ(a.db.order(), nullptr);
  }
  // A cycle below the root shows when the pages are walked.
  Area a;
  copy_fixture(a.dir, "big");
  std::string b = read_file(fixture("big_name.ntx"));
  // Each byte goes through uint8_t first, since a plain char may be signed and a value above 127
  // would spread ones over the higher bits.
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8 |
                                 static_cast<uint8_t>(b[o + 2]) << 16 |
                                 static_cast<uint8_t>(b[o + 3]) << 24);
  };
  const uint32_t root = u32(4);
  // A page starts with a two-byte key count, followed by the two-byte offsets of its items. Bytes
  // 2 and 3 thus give the place of item 0, counted from the start of the page.
  const uint16_t first_item = static_cast<uint16_t>(static_cast<uint8_t>(b[root + 2]) |
                                                    static_cast<uint8_t>(b[root + 3]) << 8);
  // An item starts with the four-byte file offset of its child page, so this is the leftmost page
  // below the root.
  const uint32_t child = u32(root + first_item);
  // Copies the root's offset from header bytes 4 to 7 into the child pointer of the child's first
  // item, so that a descent comes back to the root. It relies on the child having its first item
  // at the same offset in the page as the root.
  b[child + first_item] = b[4], b[child + first_item + 1] = b[5], b[child + first_item + 2] = b[6],
            b[child + first_item + 3] = b[7];
  write_file(a.dir / "CYC.NTX", b);
  ASSERT_TRUE(a.db.use("big.dbf", false));
  Status s = ntx_set_index(a.db, "CYC", a.ctx());
  // The open may already meet the cycle, or it may show only on a move. The first failing status
  // is kept, and either way it must be Corrupt and name the file.
  if (s.is_ok()) s = a.db.go_top();
  while (s.is_ok() && !a.db.eof()) s = a.db.skip(1);
  EXPECT_EQ(s.code(), Code::Corrupt);
  EXPECT_NE(s.message().find("CYC.NTX"), std::string::npos) << s.message();
}

// The peer check is the judge of the files written here: it must fail each
// kind of damage, and come back from a cycle instead of looping in it.
TEST(Ntx, ThePeerCheckFailsDamagedIndexes) {
  const std::string good = read_file(fixture("big_name.ntx"));
  auto u16 = [](const std::string& b, size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
  };
  auto u32 = [&](const std::string& b, size_t o) { return u16(b, o) | u16(b, o + 2) << 16; };
  // Stores the low byte first, the order in which u32 above reads it back.
  auto put32 = [](std::string& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<char>(v >> (8 * i));
  };
  const uint32_t root = u32(good, 4);
  const uint32_t item0 = root + u16(good, root + 2), item1 = root + u16(good, root + 4);
  const uint32_t leaf = u32(good, item0);  // the root's first child, a leaf
  // File offsets of the leaf's first two items, not of the key text: the child pointer is at +0,
  // the record number at +4 and the key at +8.
  const uint32_t key0 = leaf + u16(good, leaf + 2), key1 = leaf + u16(good, leaf + 4);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // Each case changes one thing in a copy of a good file. The table has 300 records, so 301 is the
  // first number past its end, and lowering the first byte of the leaf's count by one hides its
  // last key.
  const Case cases[] = {
      {"a leaf pointing back at the root", [&](std::string& b) { put32(b, key0, root); }},
      {"two parents of one page", [&](std::string& b) { put32(b, item1, leaf); }},
      {"records swapped",
       [&](std::string& b) {
         // Both values are taken from the undamaged bytes; reading them from b would make the
         // second write copy back what the first had just stored.
         put32(b, key0 + 4, u32(good, key1 + 4));
         put32(b, key1 + 4, u32(good, key0 + 4));
       }},
      {"a key changed", [&](std::string& b) { b[key0 + 8] = 'Z'; }},
      {"a record beyond the table", [&](std::string& b) { put32(b, key0 + 4, 301); }},
      {"a key dropped", [&](std::string& b) { b[leaf] = static_cast<char>(good[leaf] - 1); }},
  };
  Area a;
  copy_fixture(a.dir, "big");
  write_file(a.dir / "OK.NTX", good);
  // The undamaged file has to pass first, otherwise the failures below would prove nothing about
  // the damage.
  EXPECT_EQ(ntx_peer(a.dir / "big.dbf", a.dir / "OK.NTX", true).rc, 0);
  for (const Case& c : cases) {
    std::string b = good;
    c.damage(b);
    write_file(a.dir / "BAD.NTX", b);
    Dump d = ntx_peer(a.dir / "big.dbf", a.dir / "BAD.NTX", true);
    // Exactly 2 is expected, so a peer that ends with some other code does not count as having
    // found the damage.
    EXPECT_EQ(d.rc, 2) << c.what << "\n" << d.out.substr(0, 3000);
  }
}

// Two stations in one process (two opens): each sees the other's index
// changes on its next move, through the change counter.
TEST(Ntx, AnotherStationsChangesAreSeen) {
  Area a;
  write_file(a.dir / "T.DBF", make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"CAROL"}}));
  // A second environment over the same folder, so the two areas share the files but not an
  // environment object.
  auto env_b = make_posix_env(a.dir.path);
  WorkArea b(*env_b);
  ASSERT_TRUE(a.db.use("T.DBF", false));
  ASSERT_TRUE(b.use("T.DBF", false));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "T", false, a.ctx()).is_ok());
  EvalContext cb;
  // Key expressions are evaluated against the area in the context, so b needs a context of its
  // own.
  cb.db = &b;
  ASSERT_TRUE(ntx_set_index(b, "T", cb).is_ok());
  EXPECT_EQ(walk_forward(b), (std::vector<uint32_t>{1, 2}));
  ASSERT_TRUE(a.db.append_blank().is_ok());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("ANN")).is_ok());
  // The appended record was written without a separate lock call; what the append holds is
  // released here before the other station moves.
  a.db.unlock();
  EXPECT_EQ(walk_forward(b), (std::vector<uint32_t>{3, 1, 2}));
  ASSERT_TRUE(b.go_to(1).is_ok());
  // The table is shared and record 1 already exists, so it is locked before the change.
  ASSERT_TRUE(b.rlock());
  ASSERT_TRUE(b.put("NAME", Value::chr("ZED")).is_ok());
  b.unlock();
  // Record 1 moved from BOB to ZED, behind ANN (3) and CAROL (2), and the first station must see
  // this without opening the index again.
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{3, 2, 1}));
  b.set_softseek(false);
  ASSERT_TRUE(b.seek(Value::chr("ANN")).is_ok());
  EXPECT_TRUE(b.found());
  EXPECT_EQ(b.recno(), 3u);
  EXPECT_EQ(ntx_reindex(b).code(), Code::Invalid);  // needs exclusive use
}

// A unique index keeps the first record of a key; later records with the
// key are not in it, and a key change adds no second entry.
TEST(Ntx, UniqueIndexKeepsOneEntryPerKey) {
  Area a;
  write_file(a.dir / "T.DBF",
             make_dbf({{"NAME", 'C', 6, 0}}, {{"BOB"}, {"ANN"}, {"BOB"}, {"ANN"}}));
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "U", true, a.ctx()).is_ok());
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
  // The append enters a blank key for record 5. The put below takes that entry out and finds ANN
  // held by record 2, so record 5 ends up with no entry at all.
  ASSERT_TRUE(a.db.append_blank().is_ok());
  ASSERT_TRUE(a.db.put("NAME", Value::chr("ANN")).is_ok());  // already there: not added
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
  ASSERT_TRUE(a.db.go_to(1).is_ok());
  ASSERT_TRUE(
      a.db.put("NAME", Value::chr("CAT")).is_ok());  // moves; BOB of record 3 is not added back
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{2, 1}));
  ASSERT_TRUE(a.db.go_to(3).is_ok());
  ASSERT_TRUE(
      a.db.put("NAME", Value::chr("AB")).is_ok());  // record 3 was not in the index: now it is
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{3, 2, 1}));
  // The table now reads CAT, ANN, AB, ANN, ANN. A rebuild keeps the first ANN, record 2, and so
  // arrives at the same entries as the step-by-step changes.
  ASSERT_TRUE(ntx_reindex(a.db).is_ok());
  EXPECT_EQ(walk_forward(a.db), (std::vector<uint32_t>{3, 2, 1}));
  Dump d = ntx_peer(a.dir / "T.DBF", a.dir / "U.NTX", true);
  EXPECT_EQ(d.rc, 0) << d.out;
}

// NAME C(10) tables of `n` records, record r named K<r>; `other(r)` names
// the records that differ.
std::string numbered(uint32_t n, const std::function<bool(uint32_t)>& other = nullptr) {
  // Numbers are padded to five digits (record 7 is K00007), so up to 99999 the order of
  // equal-lettered names is the order of the records. Without a predicate each name starts with K.
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= n; ++r) {
    char b[16];
    std::snprintf(b, sizeof b, "%c%05u", other && other(r) ? 'Q' : 'K', r);
    rows.push_back({b});
  }
  return make_dbf({{"NAME", 'C', 10, 0}}, rows);
}

// An index whose keys are as wide as this table's but that was built for
// another table, or for this one before it changed, is refused before
// anything is written to it: the entries of its first and last pages and
// of descents spread between must name records that give their keys.
TEST(Ntx, AnIndexThatDoesNotFitTheTableIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    // Returns nothing because the ASSERT macros need a void function; a failed one leaves only
    // this function. It must also leave the area closed, since the test opens T.DBF itself.
    std::function<void(Area&)> make;  // writes T.DBF and I.NTX
    const char* says;
  };
  const Case cases[] = {
      {"another table's index of the same key width",
       [](Area& a) {
         write_file(a.dir / "T.DBF", numbered(300));
         copy_file(fixture("big_name.ntx"), a.dir / "I.NTX");
       },
       "gives another key"},
      {"no keys for a table with records",
       [](Area& a) {
         write_file(a.dir / "T.DBF", numbered(0));
         ASSERT_TRUE(a.db.use("T.DBF", true));
         ASSERT_TRUE(ntx_index_on(a.db, "NAME", "I", false, a.ctx()).is_ok());
         a.db.close();
         // The table is replaced by one of five records while the index, built over no records,
         // still has no entries.
         write_file(a.dir / "T.DBF", numbered(5));
       },
       "no keys"},
      {"this table's index before a pack",
       [](Area& a) {
         copy_fixture(a.dir, "big", "T");
         copy_file(fixture("big_name.ntx"), a.dir / "I.NTX");
         ASSERT_TRUE(a.db.use("T.DBF", true));
         for (uint32_t r : {7u, 150u}) {
           ASSERT_TRUE(a.db.go_to(r).is_ok());
           ASSERT_TRUE(a.db.del().is_ok());
         }
         // The index is not open here, so it keeps the old numbers. With records 7 and 150 gone,
         // 298 remain, the later records have moved up, and entries for 299 and 300 point past the
         // end.
         ASSERT_TRUE(a.db.pack().is_ok());
         a.db.close();
       },
       "out of date"},
      {"keys that differ only between the first and last pages",
       [](Area& a) {
         write_file(a.dir / "T.DBF", numbered(3000));
         ASSERT_TRUE(a.db.use("T.DBF", true));
         ASSERT_TRUE(ntx_index_on(a.db, "NAME", "I", false, a.ctx()).is_ok());
         a.db.close();
         // Records 1 to 100 and 2900 to 3000 keep their names. A page holds at most 50 keys of
         // this width, so the first and last pages still agree and the mismatch shows only to the
         // descents between them.
         write_file(a.dir / "T.DBF",
                    numbered(3000, [](uint32_t r) { return r > 100 && r < 2900; }));
       },
       "gives another key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    c.make(a);
    const std::string before = read_file(a.dir / "I.NTX");
    // Tried shared and exclusive, as neither way of opening may accept the index or write to it;
    // the bytes are compared after both.
    for (bool excl : {false, true}) {
      ASSERT_TRUE(a.db.use("T.DBF", excl));
      Status s = ntx_set_index(a.db, "I", a.ctx());
      EXPECT_EQ(s.code(), Code::Invalid) << s.message();
      EXPECT_NE(s.message().find("I.NTX: not an index of this table"), std::string::npos)
          << s.message();
      EXPECT_NE(s.message().find(c.says), std::string::npos) << s.message();
      EXPECT_EQ(a.db.order(), nullptr);
      a.db.close();
    }
    EXPECT_EQ(read_file(a.dir / "I.NTX"), before);
  }
}

// Reindex, and pack, rebuild from the key expression and unique flag of the
// header alone: a stale index or one whose pages are damaged is mended; a
// file that is no index at all is still refused.
TEST(Ntx, RebuildsTakeOnlyTheHeadersKeyWhateverTheEntriesHold) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    // False for a file that must already be refused when it is opened.
    bool mended;
  };
  const Case cases[] = {
      {"entries of another table", [](std::string&) {}, true},
      {"root beyond the file", [](std::string& b) { set_u32(b, 4, 1u << 20); }, true},
      {"a page that names itself",
       [](std::string& b) {
         const std::vector<size_t> at = record_offsets(b);
         // A record number sits four bytes after its item's child pointer, so minus 4 addresses
         // the pointer. Dividing and multiplying by 1024 rounds down to the start of the page: an
         // entry at 5200 would be made to name page 5120, its own.
         set_u32(b, at[at.size() / 2] - 4, static_cast<uint32_t>(at[at.size() / 2] / 1024 * 1024));
       },
       true},
      {"no NTX signature", [](std::string& b) { b[0] = 'X'; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    write_file(a.dir / "T.DBF", numbered(300));
    // The unique fixture is used so that the rebuilt header can show that the flag was carried
    // over; a lost flag would otherwise go unnoticed.
    std::string b = read_file(fixture("big_name_unique.ntx"));
    c.damage(b);
    write_file(a.dir / "I.NTX", b);
    ASSERT_TRUE(a.db.use("T.DBF", true));
    Status s = ntx_set_index(a.db, "I", a.ctx(), true);
    if (!c.mended) {
      EXPECT_EQ(s.code(), Code::Corrupt) << s.message();
      EXPECT_EQ(read_file(a.dir / "I.NTX"), b);
      continue;
    }
    ASSERT_TRUE(s.is_ok()) << s.message();
    s = ntx_reindex(a.db);
    ASSERT_TRUE(s.is_ok()) << s.message();
    // The 300 names all differ, so even a unique index has an entry for each record.
    EXPECT_EQ(walk_forward(a.db).size(), 300u);
    a.db.close();
    auto info = ntx_read_info(*a.env, "I.NTX");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->unique);
    EXPECT_EQ(info->key_expr, "NAME");
    Dump d = ntx_peer(a.dir / "T.DBF", a.dir / "I.NTX", true);
    EXPECT_EQ(d.rc, 0) << d.out.substr(0, 2000);
  }
}

// A pack carries every index given with it through the one replace.
TEST(Ntx, PackRebuildsTheIndexesOpenedBesideTheControllingOne) {
  Area a;
  copy_fixture(a.dir, "big", "T");
  ASSERT_TRUE(a.db.use("T.DBF", true));
  ASSERT_TRUE(ntx_index_on(a.db, "AMOUNT", "A", false, a.ctx()).is_ok());
  ASSERT_TRUE(ntx_index_on(a.db, "NAME", "N", false, a.ctx()).is_ok());
  copy_file(fixture("big_born.ntx"), a.dir / "B.NTX");
  // Building N made it the controlling index in place of A, so A and B are opened separately.
  // These handles belong to the test, and the pack below only borrows the pointers.
  auto amount = ntx_open(a.db, "A", a.ctx(), true);
  auto born = ntx_open(a.db, "B", a.ctx(), true);
  ASSERT_TRUE(amount && born);
  // The first, a middle and the last record, so that numbers shift from the very start and the
  // table also loses its end.
  for (uint32_t r : {1u, 100u, 300u}) {
    ASSERT_TRUE(a.db.go_to(r).is_ok());
    ASSERT_TRUE(a.db.del().is_ok());
  }
  ASSERT_TRUE(a.db.pack({amount->get(), born->get()}).is_ok());
  EXPECT_EQ(a.db.lastrec(), 297u);
  EXPECT_EQ(walk_forward(a.db).size(), 297u);
  // The handles are released before the area they were opened on is closed and before the peer
  // reads the files.
  amount->reset();
  born->reset();
  a.db.close();
  for (const char* i : {"A.NTX", "N.NTX", "B.NTX"}) {
    Dump d = ntx_peer(a.dir / "T.dbf", a.dir / i, true);
    EXPECT_EQ(d.rc, 0) << i << "\n" << d.out.substr(0, 2000);
    EXPECT_EQ(d.recs.size(), 297u) << i;
  }
}

// An entry naming a record past the end of the table is a damaged index,
// said by name, wherever the move meets it; not the end of the table.
TEST(Ntx, AnEntryPastTheEndIsDamageNotTheEndOfTheTable) {
  const std::string good = read_file(fixture("big_name.ntx"));
  const std::vector<size_t> at = record_offsets(good);
  // The cases below index this list up to 299, and 300 offsets also confirm one entry for each
  // record of the table.
  ASSERT_EQ(at.size(), 300u);
  struct Case {
    const char* what;
    size_t entry;
    // Returns the first status that is not ok, or the last one if the move runs through; the loops
    // stop on a failure because neither end may ever be reached then.
    std::function<Status(WorkArea&)> move;
  };
  const Case cases[] = {
      {"walking forward", 150,
       [](WorkArea& db) {
         Status s = db.go_top();
         while (s.is_ok() && !db.eof()) s = db.skip(1);
         return s;
       }},
      {"walking backward", 150,
       [](WorkArea& db) {
         Status s = db.go_bottom();
         while (s.is_ok() && !db.bof()) s = db.skip(-1);
         return s;
       }},
      {"going to the top", 0, [](WorkArea& db) { return db.go_top(); }},
      {"going to the bottom", 299, [](WorkArea& db) { return db.go_bottom(); }},
      {"back from the end of the table", 299,
       [](WorkArea& db) {
         // Going to record 0 leaves the area at end of file, so the step back has to fetch the
         // last entry of the index, which is the damaged one.
         Status s = db.go_to(0);
         return s.is_ok() ? db.skip(-1) : s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    copy_fixture(a.dir, "big");
    std::string b = good;
    // Only the record number changes. The key stays as it was, so the entry is still in its right
    // place in the order.
    set_u32(b, at[c.entry], 301);
    write_file(a.dir / "BAD.NTX", b);
    for (bool excl : {false, true}) {
      ASSERT_TRUE(a.db.use("big.dbf", excl));
      // The entries are not compared with the table here, so the damage is left for the move to
      // meet.
      ASSERT_TRUE(ntx_set_index(a.db, "BAD", a.ctx(), true).is_ok());  // taken unchecked
      Status s = c.move(a.db);
      EXPECT_EQ(s.code(), Code::Corrupt) << s.message();
      EXPECT_NE(s.message().find("BAD.NTX: damaged index (an entry names record 301"),
                std::string::npos)
          << s.message();
      a.db.close();
    }
  }
  // A seek that lands on it.
  Area a;
  copy_fixture(a.dir, "big");
  ASSERT_TRUE(a.db.use("big.dbf", false));
  ASSERT_TRUE(ntx_set_index(a.db, fixture("big_name.ntx"), a.ctx()).is_ok());
  ASSERT_TRUE(a.db.go_top().is_ok());
  // go_top stands on entry 0, so 150 skips reach the entry whose record number is overwritten
  // below.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(a.db.skip(1).is_ok());
  // Held as a value of its own, because the area is closed before the seek uses it.
  const Value name = *a.db.get("NAME");
  a.db.close();
  std::string b = good;
  set_u32(b, at[150], 301);
  write_file(a.dir / "BAD.NTX", b);
  ASSERT_TRUE(a.db.use("big.dbf", false));
  ASSERT_TRUE(ntx_set_index(a.db, "BAD", a.ctx(), true).is_ok());
  // The damaged entry kept its key, so the seek comes to it and must report the damage; a plain
  // not-found would hide it.
  EXPECT_EQ(a.db.seek(name).code(), Code::Corrupt);
}

}  // namespace
