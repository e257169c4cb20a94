// Every change the engines make, with each of its file calls failing in
// turn (a full disk, an I/O error, a refused lock or open) or the program
// killed there: the operation reports the error, and the table, its memo
// file and its index are the old ones whole or the new ones whole - they
// pass the checks and read in python3-dbfread as one of the two.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/fake/fake_env.h"
#include "runtime/fake/fault_env.h"
#include "runtime/ntx/ntx.h"
#include "support/fault_files.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;
using fake::Fault;
using fake::FaultRun;

namespace {

const char* const kFiles[] = {"T.DBF", "T.DBT", "T.NTX"};

// One change of the table, its memo file and its index.
struct Change {
  const char* name;
  bool exclusive;
  std::function<Status(WorkArea&)> setup;              // before the fault is armed
  std::function<Status(WorkArea&)> change;             // under the fault
  std::function<Status(WorkArea&)> prepare = nullptr;  // once, on the files before all runs
};

Status none(WorkArea&) { return {}; }

Status go_lock(WorkArea& db, uint32_t rec) {
  if (Status s = db.go_to(rec); !s) return s;
  if (!db.rlock()) return Status(Code::Busy, "record lock refused");
  return {};
}

class TableFaults : public ::testing::Test {
 protected:
  // The old files of a change: the fixtures, prepared.
  void prepare(const Change& c) {
    for (const char* n : kFiles) {
      fs::remove(base / n);
      fs::copy_file(fixture_of(n), base / n);
      fs::permissions(base / n, fs::perms::owner_write, fs::perm_options::add);
    }
    if (c.prepare) {
      fake::FakeEnv env(base.path);
      WorkArea db(env);
      ASSERT_TRUE(db.use("T", true));
      ASSERT_TRUE(c.prepare(db));
    }
  }

  static std::string fixture_of(const std::string& name) {
    if (name == "T.DBF") return fixture("alltypes.dbf");
    if (name == "T.DBT") return fixture("alltypes.dbt");
    return fixture("alltypes_amount.ntx");
  }

  void restore() {
    for (auto& e : fs::directory_iterator(work.path)) fs::remove(e.path());
    for (const char* n : kFiles) fs::copy_file(base / n, work / n);
  }

  FaultRun once(const Change& c, const Fault& f) {
    fake::FakeEnv env(work.path);
    WorkArea db(env);
    EvalContext ctx;
    FaultRun r;
    r.status = db.use("T", c.exclusive);
    if (r.status) r.status = ntx_set_index(db, "T.NTX", ctx);
    if (r.status) r.status = c.setup(db);
    if (!r.status) {
      ADD_FAILURE() << c.name << " set-up: " << r.status.message();
      return r;
    }
    env.faults().arm(f);
    r.status = c.change(db);
    r.ended(env.faults().faults(), f.op);
    return r;
  }

  void run(const Change& c) {
    SCOPED_TRACE(c.name);
    prepare(c);
    fake::TableFiles files(work.path, "T");
    files.run(
        fake::every_fault(), [&] { restore(); }, [&](const Fault& f) { return once(c, f); });
  }

  TempDir base, work;
};

TEST_F(TableFaults, AppendBlank) {
  run({"append shared", false, none, [](WorkArea& db) { return db.append_blank(); }});
  run({"append exclusive", true, none, [](WorkArea& db) { return db.append_blank(); }});
}

TEST_F(TableFaults, ReplaceFields) {
  run({"character field", false, [](WorkArea& db) { return go_lock(db, 3); },
       [](WorkArea& db) { return db.put("NAME", Value::chr("Cetus")); }});
  run({"index key field", false, [](WorkArea& db) { return go_lock(db, 4); },
       [](WorkArea& db) { return db.put("AMOUNT", Value::num(-1.5)); }});
  run({"deletion flag", false, [](WorkArea& db) { return go_lock(db, 2); },
       [](WorkArea& db) { return db.del(); }});
}

TEST_F(TableFaults, MemoWrites) {
  run({"new memo", false, [](WorkArea& db) { return go_lock(db, 3); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr("a first memo")); }});
  run({"memo in place", false, [](WorkArea& db) { return go_lock(db, 1); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr("Ring after noon.")); }});
  run({"memo appended", false, [](WorkArea& db) { return go_lock(db, 1); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr(std::string(1500, 'm'))); }});
}

Status delete_two(WorkArea& db) {
  for (uint32_t r : {2u, 5u}) {
    if (Status s = db.go_to(r); !s) return s;
    if (Status s = db.del(); !s) return s;
  }
  return {};
}

TEST_F(TableFaults, PackAndZap) {
  run({"pack", true, none, [](WorkArea& db) { return db.pack(); }, delete_two});
  run({"zap", true, none, [](WorkArea& db) { return db.zap(); }});
}

TEST_F(TableFaults, IndexBuildAndReindex) {
  run({"index on", true, none, [](WorkArea& db) {
         return ntx_index_on(db, "UPPER(NAME)", "T.NTX", false, EvalContext());
       }});
  run({"reindex", true, none, [](WorkArea& db) { return ntx_reindex(db); }});
}

// A two-level index, where one change rewrites several pages (a key that
// moves to a full leaf splits it; a deletion that empties a page merges it):
// the pages go in as one, so a kill leaves the old tree or the new one.
TEST(TableFaultsTwoLevels, KeyChangesThatSplitAndMerge) {
  TempDir base, work;
  fs::copy_file(fixture("big.dbf"), base / "T.DBF");
  fs::copy_file(fixture("big_name.ntx"), base / "T.NTX");
  auto restore = [&] {
    for (auto& e : fs::directory_iterator(work.path)) fs::remove(e.path());
    for (const char* n : {"T.DBF", "T.NTX"}) {
      fs::copy_file(base / n, work / n);
      fs::permissions(work / n, fs::perms::owner_write, fs::perm_options::add);
    }
  };
  struct Case {
    const char* name;
    uint32_t rec;
    const char* key;
  };
  for (const Case& c :
       {Case{"to a full leaf", 5, "Mmmm"}, Case{"to the first leaf", 250, "Aaaa"}}) {
    SCOPED_TRACE(c.name);
    fake::TableFiles files(work.path, "T");
    files.run({{fake::Op::Write, 1, EIO, false, false, true}, {fake::Op::Write, 1, 0, true}},
              restore, [&](const Fault& f) {
                fake::FakeEnv env(work.path);
                WorkArea db(env);
                FaultRun r;
                r.status = db.use("T", false);
                if (r.status) r.status = ntx_set_index(db, "T.NTX", EvalContext());
                if (r.status) r.status = go_lock(db, c.rec);
                env.faults().arm(f);
                if (r.status) r.status = db.put("NAME", Value::chr(c.key));
                r.ended(env.faults().faults(), f.op);
                return r;
              });
  }
}

// An append puts the record on the disk before it writes the count that
// takes it in: a power loss never leaves a count over bytes not written.
TEST(TableDurability, AnAppendedRecordReachesTheDiskBeforeItsCount) {
  for (bool excl : {false, true}) {
    TempDir dir;
    const std::string t = make_dbf({{"NAME", 'C', 6, 0}}, {{"ANN"}});
    write_file(dir / "T.DBF", t);
    fake::FakeEnv env(dir.path);
    WorkArea db(env);
    ASSERT_TRUE(db.use("T.DBF", excl));
    int synced = 0;
    Fault at_sync{fake::Op::Sync, 1, 0};
    at_sync.before = [&] {
      ++synced;
      const std::string b = read_file(dir / "T.DBF");
      EXPECT_EQ(b[4], 1) << "the count was written first";
      EXPECT_EQ(b.size(), t.size() + 7) << "the record is not written yet";
    };
    env.faults().arm(at_sync);
    ASSERT_TRUE(db.append_blank());
    env.faults().disarm();
    EXPECT_EQ(synced, 1);
    EXPECT_EQ(read_file(dir / "T.DBF")[4], 2);
  }
}

// M.DBF (NAME C(6), NOTES M) with one record and an empty M.DBT; the
// table's bytes.
std::string write_memo_table(const TempDir& dir) {
  const std::string t = make_dbf({{"NAME", 'C', 6, 0}, {"NOTES", 'M', 10, 0}}, {{"ANN", ""}}, true);
  write_file(dir / "M.DBF", t);
  std::string dbt(512, '\0');
  dbt[0] = 1;
  write_file(dir / "M.DBT", dbt);
  return t;
}

// Records appended as stored, for a load: the records, their end marker and
// the memo blocks they point at are on the disk before the count that takes
// them in; the work area reads them; a table not locked whole refuses them;
// under an index their entries go in as one change.
TEST(TableDurability, RecordsAppendedAsStoredReachTheDiskBeforeTheirCount) {
  TempDir dir;
  const std::string t = write_memo_table(dir);
  fake::FakeEnv env(dir.path);
  WorkArea db(env);
  ASSERT_TRUE(db.use("M.DBF", false));
  const std::string rec2 = " BOB   " + std::string(10, ' ');
  EXPECT_EQ(db.append_stored(rec2).code(), Code::Invalid) << "not locked";
  ASSERT_TRUE(db.flock());
  EXPECT_EQ(db.append_stored(rec2.substr(1)).code(), Code::Invalid) << "a record cut short";
  auto memo = db.store_memo("a memo", 10);
  ASSERT_TRUE(memo) << memo.status().message();
  std::string batch = rec2 + "*CAT   " + *memo;
  int synced = 0;
  Fault at_sync{fake::Op::Sync, 1, 0, false, true};
  at_sync.before = [&] {
    ++synced;
    const std::string b = read_file(dir / "M.DBF");
    EXPECT_EQ(b[4], 1) << "the count was written first";
    EXPECT_EQ(b.size(), t.size() + 2 * 17) << "the records are not all written";
    EXPECT_EQ(b.back(), '\x1A');
  };
  env.faults().arm(at_sync);
  ASSERT_TRUE(db.append_stored(batch));
  env.faults().disarm();
  EXPECT_EQ(synced, 2) << "the memo file and the table";
  EXPECT_EQ(read_file(dir / "M.DBF")[4], 3);
  EXPECT_EQ(db.lastrec(), 3u);
  EXPECT_EQ(db.recno(), 3u);
  EXPECT_TRUE(db.deleted());
  EXPECT_EQ(str(db.get("NOTES")), "a memo");
  ASSERT_TRUE(db.go_to(2));
  EXPECT_EQ(rtrim(str(db.get("NAME"))), "BOB");
  // Under an index the new records' entries go in with them.
  ASSERT_TRUE(ntx_index_on(db, "NAME", "M.NTX", false, EvalContext()));
  const std::string blank_memo(10, ' ');
  ASSERT_TRUE(db.append_stored(" DAN   " + blank_memo + " ABE   " + blank_memo));
  std::string order;
  ASSERT_TRUE(db.go_top());
  while (!db.eof()) {
    order += rtrim(str(db.get("NAME"))) + ",";
    ASSERT_TRUE(db.skip(1));
  }
  EXPECT_EQ(order, "ABE,ANN,BOB,CAT,DAN,");
  auto problems = ntx_check(db, "M.NTX", EvalContext());
  ASSERT_TRUE(problems) << problems.status().message();
  EXPECT_EQ(*problems, std::vector<std::string>{});
}

// A memo written to new blocks reaches the disk before the record's pointer
// to them: a power loss never leaves a pointer to blocks not written.
TEST(TableDurability, AMemosNewBlocksReachTheDiskBeforeItsPointer) {
  for (bool excl : {false, true}) {
    TempDir dir;
    write_memo_table(dir);
    fake::FakeEnv env(dir.path);
    WorkArea db(env);
    ASSERT_TRUE(db.use("M.DBF", excl));
    ASSERT_TRUE(db.go_to(1));
    if (!excl) {
      ASSERT_TRUE(db.rlock());
    }
    const size_t pointer_at = 32 + 2 * 32 + 1 + 1 + 6;
    const std::string blank_pointer = read_file(dir / "M.DBF").substr(pointer_at, 10);
    int synced = 0;
    Fault at_sync{fake::Op::Sync, 1, 0};
    at_sync.before = [&] {
      if (++synced > 1) return;
      EXPECT_GT(read_file(dir / "M.DBT").size(), 512u) << "the memo's blocks are written first";
      EXPECT_EQ(read_file(dir / "M.DBF").substr(pointer_at, 10), blank_pointer)
          << "the pointer is not written yet";
    };
    env.faults().arm(at_sync);
    ASSERT_TRUE(db.put("NOTES", Value::chr("some text")));
    env.faults().disarm();
    EXPECT_EQ(synced, 1);
    EXPECT_NE(read_file(dir / "M.DBF").substr(pointer_at, 10), blank_pointer);
    EXPECT_EQ(str(db.get("NOTES")), "some text");
  }
}

}  // namespace

// A kill between the table's write and the index's leaves the two files
// disagreeing over one record: the index change is made ready (its lock
// taken, its pages read) before the table is written, so that only the
// index's own writes (and the reads that keep their old bytes for an undo)
// follow the table's.
TEST_F(TableFaults, OnlyTheIndexWritesFollowTheTablesWrite) {
  struct Case {
    const char* name;
    long table_write;  // the write that makes the change the table's
    std::function<Status(WorkArea&)> setup, change;
  };
  const Case cases[] = {
      {"key field replaced", 1, [](WorkArea& db) { return go_lock(db, 4); },
       [](WorkArea& db) { return db.put("AMOUNT", Value::num(-1.5)); }},
      {"record appended (its count)", 3, none, [](WorkArea& db) { return db.append_blank(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare({c.name, false, none, none});
    restore();
    fake::FakeEnv real(work.path);
    fake::FaultEnv env(real);
    WorkArea db(env);
    EvalContext ctx;
    ASSERT_TRUE(db.use("T", false));
    ASSERT_TRUE(ntx_set_index(db, "T.NTX", ctx));
    ASSERT_TRUE(c.setup(db));
    long reads = -1, writes = -1, locks = -1;
    Fault at{fake::Op::Write, c.table_write};
    at.before = [&] {
      reads = env.calls(fake::Op::Read);
      writes = env.calls(fake::Op::Write);
      locks = env.calls(fake::Op::Lock);
    };
    env.arm(at);
    ASSERT_TRUE(c.change(db));
    ASSERT_GE(writes, 0) << "the table was not written";
    EXPECT_EQ(env.calls(fake::Op::Lock), locks);
    EXPECT_LE(env.calls(fake::Op::Read) - reads, env.calls(fake::Op::Write) - writes);
    EXPECT_GT(env.calls(fake::Op::Write), writes) << "the index was not written";
  }
}

// A pack or zap killed between the renames of its new files leaves a note
// that the next open acts on: the table, memo file and index are then the
// new ones byte for byte, and nothing of the replace is left.
TEST_F(TableFaults, AReplaceKilledBetweenItsRenamesIsFinishedByTheNextOpen) {
  const Change changes[] = {
      {"pack", true, none, [](WorkArea& db) { return db.pack(); }, delete_two},
      {"zap", true, none, [](WorkArea& db) { return db.zap(); }},
  };
  auto files = [&] {
    std::map<std::string, std::string> out;
    for (auto& e : fs::directory_iterator(work.path)) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    prepare(c);
    restore();
    ASSERT_TRUE(once(c, {fake::Op::Write, LONG_MAX}).status);
    const auto new_files = files();
    int cut = 0;
    for (long k = 1;; ++k) {
      SCOPED_TRACE("killed at rename " + std::to_string(k));
      restore();
      FaultRun r = once(c, {fake::Op::Rename, k, 0, true});
      if (!r.crashed) break;
      const bool mixed = files() != new_files;
      {
        fake::FakeEnv env(work.path);
        WorkArea db(env);
        ASSERT_TRUE(db.use("T", true));
      }
      const auto now = files();
      if (now == new_files) {
        cut += mixed;
        continue;
      }
      // Killed before the first rename: the old files, and the next
      // replace takes away the new ones left beside them.
      for (const char* n : kFiles)
        EXPECT_EQ(now.at(n), read_file(base / n)) << n << " is neither old nor new";
    }
    EXPECT_GT(cut, 0) << "no kill fell between two renames";
  }
}

// A note that names other files than the hidden new and kept names of its
// targets is not one of ours: nothing is renamed.
TEST_F(TableFaults, AReplaceNoteNamingOtherFilesRenamesNothing) {
  prepare({"note", true, none, none});
  restore();
  const std::string dir = fs::canonical(work.path).string();
  {
    std::ofstream victim(dir + "/VICTIM.TXT");
    victim << "not a table";
  }
  const std::string entries[][3] = {
      {dir + "/VICTIM.TXT", dir + "/T.DBF", ""},
      {dir + "/.T.DBF.korv-AAAAAA", dir + "/T.DBF", dir + "/VICTIM.TXT"},
      {dir + "/.VICTIM.TXT.korv-AAAAAA", dir + "/T.DBF", ""},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e[0] + " over " + e[1] + ", kept " + e[2]);
    fs::copy_file(dir + "/VICTIM.TXT", dir + "/.T.DBF.korv-AAAAAA",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(dir + "/VICTIM.TXT", dir + "/.VICTIM.TXT.korv-AAAAAA",
                  fs::copy_options::overwrite_existing);
    {
      std::ofstream note(dir + "/.T.DBF.korv-replace", std::ios::binary);
      for (const std::string& part : e) note << part << '\0';
      note << "end of replace note\n";
    }
    {
      fake::FakeEnv env(work.path);
      WorkArea db(env);
      ASSERT_TRUE(db.use("T", true));
    }
    EXPECT_EQ(read_file(work / "T.DBF"), read_file(base / "T.DBF"));
    EXPECT_TRUE(fs::exists(dir + "/VICTIM.TXT"));
    EXPECT_FALSE(fs::exists(dir + "/.T.DBF.korv-replace"));
  }
}
