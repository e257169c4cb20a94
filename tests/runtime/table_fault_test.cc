// Every change the engines make, with each of its file calls failing in
// turn (a full disk, an I/O error, a refused lock or open) or the program
// killed there: the operation reports the error, and the table, its memo
// file and its index are the old ones whole or the new ones whole - they
// pass the checks and read in python3-dbfread as one of the two.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "runtime/expr.h"
#include "runtime/fake/fault_env.h"
#include "runtime/fake/headless.h"
#include "runtime/ntx.h"
#include "runtime/table.h"
#include "support/fault_loop.h"
#include "table_test_util.h"

using namespace runtime;
using namespace tabletest;
using fake::Fault;
using fake::FaultRun;
using fake::Op;

namespace {

const char* const kFiles[] = {"T.DBF", "T.DBT", "T.NTX"};

using Files = std::map<std::string, std::string>;

Files read_all(const std::string& dir) {
  Files f;
  for (const char* n : kFiles)
    if (fs::exists(dir + "/" + n)) f[n] = read_file(dir + "/" + n);
  return f;
}

bool same(const Files& a, const Files& b, const std::string& name) {
  auto x = a.find(name), y = b.find(name);
  if (x == a.end() || y == b.end()) return (x == a.end()) == (y == b.end());
  return x->second == y->second;
}

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.find(".korv-") != std::string::npos) out.push_back(n);
  }
  return out;
}

// What our reader sees: every record with its flag and values, memos too,
// and the index entries in order.
std::string contents(WorkArea& db) {
  std::string out = std::to_string(db.lastrec()) + " records\n";
  for (uint32_t r = 1; r <= db.lastrec(); ++r) {
    if (!db.go_to(r)) return out + "<unreadable record>";
    out += db.deleted() ? "*" : " ";
    for (int i = 1; i <= db.fcount(); ++i) {
      auto v = db.get(i);
      out += "|" + (v ? (v->is_num()     ? str_num(*v)
                         : v->is_logic() ? (v->logic() ? "T" : "F")
                         : v->is_date()  ? v->date().dtos()
                                         : v->str())
                      : "<" + v.status().message() + ">");
    }
    out += "\n";
  }
  return out;
}

std::string index_contents(Env& env) {
  auto e = ntx_read_entries(env, "T.NTX");
  if (!e) return "<" + e.status().message() + ">";
  std::string out;
  for (const NtxEntry& x : *e) out += x.key + "=" + std::to_string(x.rec) + ";";
  return out;
}

struct Seen {
  std::string table, index;
  std::vector<std::string> problems;
};

Seen look(const std::string& dir) {
  Seen s;
  fake::FakeEnv env(dir);
  WorkArea db(env);
  Status u = db.use("T", true);
  if (!u) {
    s.problems.push_back("open: " + u.message());
    return s;
  }
  s.table = contents(db);
  for (const std::string& p : db.check()) s.problems.push_back(p);
  if (env.exists("T.NTX")) {
    s.index = index_contents(env);
    EvalContext ctx;
    auto c = ntx_check(db, "T.NTX", ctx);
    if (!c)
      s.problems.push_back(c.status().message());
    else
      for (const std::string& p : *c) s.problems.push_back("index: " + p);
  }
  return s;
}

// python3-dbfread's reading of the table in each directory, one line per
// record, the directories separated by "--".
std::vector<std::string> dbfread_all(const std::vector<std::string>& dirs) {
  std::string script = R"PY(
import sys, dbfread
for d in sys.argv[1:]:
    try:
        t = dbfread.DBF(d + '/T.DBF', encoding='cp866', char_decode_errors='replace')
        print(len(t.deleted), 'deleted')
        for r in t:
            print(repr(list(r.values())))
    except Exception as e:
        print('error', type(e).__name__, e)
    print('--')
)PY";
  TempDir t;
  write_file(t / "s.py", script);
  std::string cmd = "/usr/bin/python3 " + (t / "s.py");
  for (const std::string& d : dirs) cmd += " " + d;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  std::vector<std::string> each;
  size_t start = 0, sep;
  while ((sep = out.find("--\n", start)) != std::string::npos) {
    each.push_back(out.substr(start, sep - start));
    start = sep + 3;
  }
  return each;
}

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
  void restore() {
    for (auto& e : fs::directory_iterator(work.path)) fs::remove(e.path());
    for (const char* n : kFiles) fs::copy_file(base / n, work / n);
  }

  // The base files for a change: the fixtures, prepared.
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
    old_files = read_all(base.path);
  }

  static std::string fixture_of(const std::string& name) {
    if (name == "T.DBF") return fixture("alltypes.dbf");
    if (name == "T.DBT") return fixture("alltypes.dbt");
    return fixture("alltypes_amount.ntx");
  }

  FaultRun once(const Change& c, const Fault& f) {
    restore();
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

  // Runs the change under every fault of `kinds`; judges what each run left.
  void run(const Change& c, const std::vector<Fault>& kinds) {
    SCOPED_TRACE(c.name);
    prepare(c);
    // The new files: an undisturbed run.
    ASSERT_TRUE(once(c, {Op::Write, LONG_MAX}).status.is_ok());
    const Files new_files = read_all(work.path);
    const Seen old_seen = look(base.path), new_seen = look(work.path);
    ASSERT_TRUE(old_seen.problems.empty()) << old_seen.problems[0];
    ASSERT_TRUE(new_seen.problems.empty()) << new_seen.problems[0];
    std::vector<std::string> odd_states;  // copies of states that are neither file set
    long covered_writes = 0;
    for (const Fault& kind : kinds) {
      long covered = fake::fault_loop(
          kind, [&](const Fault& f) { return once(c, f); },
          [&](const FaultRun& r, long n) {
            const Files now = read_all(work.path);
            if (r.status.is_ok()) {
              // A failed call the operation may retry (a busy lock): then it is done.
              EXPECT_TRUE(now == new_files) << "reported done, but the files are not the new ones";
            } else if (!r.crashed) {
              EXPECT_EQ(r.status.message().find("stopped"), std::string::npos);
              // A failure (not a kill) never leaves a mix: each file is the old or the new
              // one byte for byte, and no temporary file stays.
              for (const char* name : kFiles) {
                bool same_old = same(old_files, now, name), same_new = same(new_files, now, name);
                EXPECT_TRUE(same_old || same_new) << name << " is neither the old nor the new file";
              }
              EXPECT_TRUE(temporaries(work.path).empty()) << temporaries(work.path)[0];
            } else {
              EXPECT_FALSE(r.status.is_ok()) << "the kill was not reported";
            }
            Seen s = look(work.path);
            EXPECT_TRUE(s.table == old_seen.table || s.table == new_seen.table) << s.table;
            EXPECT_TRUE(s.index == old_seen.index || s.index == new_seen.index) << s.index;
            for (const std::string& p : s.problems) {
              // A kill between the table's write and the index's leaves the two files a
              // step apart (each whole: REINDEX brings the index up to date).
              bool apart = r.crashed && p.rfind("index: ", 0) == 0 && s.index != new_seen.index;
              if (!apart) ADD_FAILURE() << "check: " << p;
            }
            if (now != old_files && now != new_files) {
              std::string keep = states / (std::to_string(odd_states.size()));
              fs::create_directories(keep);
              for (auto& [name, bytes] : now) write_file(keep + "/" + name, bytes);
              odd_states.push_back(keep);
            }
            if (r.crashed) {
              // The next replace of each file removes what the kill left of its temporary file.
              fake::FakeEnv env(work.path);
              WorkArea db(env);
              ASSERT_TRUE(db.use("T", true));
              Status i = ntx_set_index(db, "T.NTX", EvalContext(), true);
              ASSERT_TRUE(i) << i.message();
              Status z = db.zap();
              ASSERT_TRUE(z) << z.message();
              EXPECT_TRUE(temporaries(work.path).empty()) << temporaries(work.path)[0];
            }
            (void)n;
          });
      if (kind.op == Op::Write) covered_writes += covered;
    }
    EXPECT_GT(covered_writes, 0);
    // The states that are neither the old nor the new files byte for byte
    // (a kill between two writes) read in dbfread as one of them.
    std::vector<std::string> dirs = {base.path, work.path};
    restore();
    ASSERT_TRUE(once(c, {Op::Write, LONG_MAX}).status.is_ok());
    dirs.insert(dirs.end(), odd_states.begin(), odd_states.end());
    std::vector<std::string> read = dbfread_all(dirs);
    ASSERT_EQ(read.size(), dirs.size());
    for (size_t i = 2; i < read.size(); ++i)
      EXPECT_TRUE(read[i] == read[0] || read[i] == read[1]) << dirs[i] << ":\n" << read[i];
    fs::remove_all(states.path);
  }

  TempDir base, work, states;
  Files old_files;
};

// The kinds of failure every change meets at each of its calls.
std::vector<Fault> every_fault() {
  return {
      {Op::Write, 1, ENOSPC},                    // a full disk, half the bytes written
      {Op::Write, 1, ENOSPC, false, true},       // a disk that stays full
      {Op::Write, 1, EIO, false, false, false},  // nothing written
      {Op::Write, 1, 0, true},                   // killed there
      {Op::Sync, 1, EIO},
      {Op::Sync, 1, 0, true},
      {Op::Rename, 1, EIO},
      {Op::Rename, 1, 0, true},
      {Op::Truncate, 1, EIO},
      {Op::Lock, 1, EAGAIN},
      {Op::Lock, 1, ENOLCK},
      {Op::Open, 1, EMFILE},
      {Op::Create, 1, ENOSPC},
      {Op::Create, 1, EACCES},
      {Op::Read, 1, EIO},
      {Op::Remove, 1, EIO},
  };
}

TEST_F(TableFaults, AppendBlank) {
  run({"append shared", false, none, [](WorkArea& db) { return db.append_blank(); }},
      every_fault());
  run({"append exclusive", true, none, [](WorkArea& db) { return db.append_blank(); }},
      every_fault());
}

TEST_F(TableFaults, ReplaceFields) {
  run({"character field", false, [](WorkArea& db) { return go_lock(db, 3); },
       [](WorkArea& db) { return db.put("NAME", Value::chr("Cetus")); }},
      every_fault());
  run({"index key field", false, [](WorkArea& db) { return go_lock(db, 4); },
       [](WorkArea& db) { return db.put("AMOUNT", Value::num(-1.5)); }},
      every_fault());
  run({"deletion flag", false, [](WorkArea& db) { return go_lock(db, 2); },
       [](WorkArea& db) { return db.del(); }},
      every_fault());
}

TEST_F(TableFaults, MemoWrites) {
  run({"new memo", false, [](WorkArea& db) { return go_lock(db, 3); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr("a first memo")); }},
      every_fault());
  run({"memo in place", false, [](WorkArea& db) { return go_lock(db, 1); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr("Ring after noon.")); }},
      every_fault());
  run({"memo appended", false, [](WorkArea& db) { return go_lock(db, 1); },
       [](WorkArea& db) { return db.put("NOTES", Value::chr(std::string(1500, 'm'))); }},
      every_fault());
}

Status delete_two(WorkArea& db) {
  for (uint32_t r : {2u, 5u}) {
    if (Status s = db.go_to(r); !s) return s;
    if (Status s = db.del(); !s) return s;
  }
  return {};
}

TEST_F(TableFaults, PackAndZap) {
  run({"pack", true, none, [](WorkArea& db) { return db.pack(); }, delete_two}, every_fault());
  run({"zap", true, none, [](WorkArea& db) { return db.zap(); }}, every_fault());
}

TEST_F(TableFaults, IndexBuildAndReindex) {
  run({"index on", true, none,
       [](WorkArea& db) { return ntx_index_on(db, "UPPER(NAME)", "T.NTX", false, EvalContext()); }},
      every_fault());
  run({"reindex", true, none, [](WorkArea& db) { return ntx_reindex(db); }}, every_fault());
}

}  // namespace
