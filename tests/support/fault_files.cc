/*
 * Drives one table operation through the fault kinds and compares what each run leaves with two
 * reference states. run() makes the references first, from the restored files and from an
 * undisturbed run, each kept as raw bytes and as look()'s reading of them. fault_loop then
 * alternates restore, operation and judge(), which reads the directory again and copies in-between
 * states to the scratch directory. Those copies collect in odd_ and go to python3-dbfread in one
 * batch after the last kind.
 */
#include "support/fault_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/fake/fake_env.h"
#include "runtime/ntx/ntx.h"

namespace fake {

namespace fs = std::filesystem;
using runtime::Status;

// The 1 in each entry is only a placeholder: fault_loop overwrites nth with 1, 2, ... up to the
// number of calls the undisturbed run made. Entries with error 0 are the kills, which end the run
// instead of returning an errno.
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

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care must test for existence first.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A name missing from both sets counts as equal, so a table without a memo file passes; missing
// from just one set is a difference.
bool same(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b,
          const std::string& name) {
  auto x = a.find(name), y = b.find(name);
  if (x == a.end() || y == b.end()) return (x == a.end()) == (y == b.end());
  return x->second == y->second;
}

// Every record with its flag and values, memos too.
std::string contents(runtime::WorkArea& db) {
  std::string out = std::to_string(db.lastrec()) + " records\n";
  for (uint32_t r = 1; r <= db.lastrec(); ++r) {
    // The marker ends the text early but stays in it, so a damaged table compares unequal to a
    // readable one instead of stopping the test here.
    if (!db.go_to(r)) return out + "<unreadable record>";
    out += db.deleted() ? "*" : " ";
    for (int i = 1; i <= db.fcount(); ++i) {
      auto v = db.get(i);
      // A field that cannot be read, such as a broken memo, puts its error message in place of the
      // value and the listing goes on.
      out += "|" + (v ? (v->is_num()     ? runtime::str_num(*v)
                         : v->is_logic() ? (v->logic() ? "T" : "F")
                         : v->is_date()  ? v->date().dtos()
                                         : v->str())
                      : "<" + v.status().message() + ">");
    }
    out += "\n";
  }
  return out;
}

// python3-dbfread's reading of `table` in each directory.
std::vector<std::string> dbfread_all(const std::string& table, const std::vector<std::string>& dirs,
                                     const std::string& scratch) {
  const std::string script = scratch + "/read.py";
  // The stream is an unnamed temporary, closed at the end of this statement, so the script is
  // complete on disk before python3 starts.
  std::ofstream(script) << R"PY(
import sys, dbfread
for d in sys.argv[2:]:
    try:
        t = dbfread.DBF(d + '/' + sys.argv[1], encoding='cp866', char_decode_errors='replace')
        print(len(t.deleted), 'deleted')
        for r in t:
            print(repr(list(r.values())))
    except Exception as e:
        print('error', type(e).__name__, e)
    print('--')
)PY";
  std::string cmd = "/usr/bin/python3 " + script + " " + table;
  for (const std::string& d : dirs) cmd += " " + d;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  // When the shell cannot be started, the output stays empty and no sections are returned; run()
  // notices because it expects one section for each directory.
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::vector<std::string> each;
  size_t start = 0, sep;
  // The script prints the "--" line after an exception too, so section i belongs to dirs[i]. The 3
  // skips the two dashes and the newline.
  while ((sep = out.find("--\n", start)) != std::string::npos) {
    each.push_back(out.substr(start, sep - start));
    start = sep + 3;
  }
  return each;
}

}  // namespace

// The order in names_ is fixed: 0 is the table, 1 the memo file, 2 the index, and the other
// methods index it that way. It is built from base_, not base, which has been moved from by then.
// If mkdtemp fails, scratch_ stays empty and run() stops at its first assertion.
TableFiles::TableFiles(std::string dir, std::string base)
    : dir_(std::move(dir)),
      base_(std::move(base)),
      names_{base_ + ".DBF", base_ + ".DBT", base_ + ".NTX"} {
  std::string t = (fs::temp_directory_path() / "korv-faults-XXXXXX").string();
  if (::mkdtemp(t.data())) scratch_ = t;
}

TableFiles::~TableFiles() {
  std::error_code ec;
  if (!scratch_.empty()) fs::remove_all(scratch_, ec);
}

// Absent files get no entry, which keeps "not there" apart from "there but empty" when two sets
// are compared.
TableFiles::Files TableFiles::read_all(const std::string& dir) const {
  Files f;
  for (const std::string& n : names_)
    if (fs::exists(dir + "/" + n)) f[n] = slurp(dir + "/" + n);
  return f;
}

// Writes over what is there but removes nothing, so a directory that must match a set exactly has
// to start out empty or new.
void TableFiles::write_all(const Files& f, const std::string& dir) const {
  fs::create_directories(dir);
  for (auto& [name, bytes] : f) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

std::vector<std::string> TableFiles::temporaries() const {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir_)) {
    std::string n = e.path().filename().string();
    if (n.find(".korv-") != std::string::npos) out.push_back(n);
  }
  return out;
}

// Reads the files through a new FakeEnv with no fault armed. Failures become text in the result
// rather than test failures, so that judge() can decide which of them a kill excuses.
TableFiles::Seen TableFiles::look(const std::string& dir) const {
  Seen s;
  FakeEnv env(dir);
  runtime::WorkArea db(env);
  Status u = db.use(names_[0], true);
  if (!u) {
    s.problems.push_back("open: " + u.message());
    return s;
  }
  s.table = contents(db);
  for (const std::string& p : db.check()) s.problems.push_back(p);
  if (env.exists(names_[2])) {
    auto e = runtime::ntx_read_entries(env, names_[2]);
    if (!e) {
      s.index = "<" + e.status().message() + ">";
    } else {
      for (const runtime::NtxEntry& x : *e) s.index += x.key + "=" + std::to_string(x.rec) + ";";
    }
    runtime::EvalContext ctx;
    auto c = runtime::ntx_check(db, names_[2], ctx);
    if (!c) {
      // This message gets no "index: " prefix, so judge() does not excuse it even after a kill;
      // the findings below carry the prefix and may be excused.
      s.problems.push_back(c.status().message());
    } else {
      for (const std::string& p : *c) s.problems.push_back("index: " + p);
    }
  }
  return s;
}

void TableFiles::judge(const FaultRun& r, const Files& old_files, const Files& new_files,
                       const Seen& old_seen, const Seen& new_seen) {
  // The bytes are taken before look() opens the table, so they show the directory just as the run
  // left it.
  const Files now = read_all(dir_);
  Seen s = look(dir_);
  if (r.status.is_ok()) {
    // A failed call the operation may retry (a busy lock), or one after the
    // change was made (the index's free list): then it is done.
    for (const std::string& name : {names_[0], names_[1]})
      EXPECT_TRUE(same(new_files, now, name)) << "reported done, but " << name << " is not new";
    EXPECT_EQ(s.index, new_seen.index) << "reported done, but the index is not the new one";
  } else if (!r.crashed) {
    EXPECT_EQ(r.status.message().find("stopped"), std::string::npos) << r.status.message();
    // The table and memo file byte for byte; the index by its entries (a
    // change taken back still counts in its header's change counter, so
    // that other stations read it again).
    for (const std::string& name : {names_[0], names_[1]}) {
      EXPECT_TRUE(same(old_files, now, name) || same(new_files, now, name))
          << name << " is neither the old nor the new file (" << r.status.message() << ")";
    }
    for (const std::string& t : temporaries()) ADD_FAILURE() << "left behind: " << t;
  }
  // Table and index are matched separately, so a new table beside an old index passes here;
  // whether the two fit together is left to the problems below.
  EXPECT_TRUE(s.table == old_seen.table || s.table == new_seen.table) << s.table;
  EXPECT_TRUE(s.index == old_seen.index || s.index == new_seen.index) << s.index;
  for (const std::string& p : s.problems) {
    // A kill after the table's write and before the index's leaves a new table with old entries,
    // and the index complaints are excused. With the new entries already in place they are not, so
    // an index that ran ahead of its table still fails. An operation that leaves the entries
    // unchanged gets no allowance either.
    bool apart = r.crashed && p.rfind("index: ", 0) == 0 && s.index != new_seen.index;
    if (!apart) ADD_FAILURE() << "check: " << p;
  }
  // This copy has to be made before the cleanup below, which empties the table in dir_. The first
  // odd state goes to "odd0", the next to "odd1".
  if (now != old_files && now != new_files) {
    std::string keep = scratch_ + "/odd" + std::to_string(odd_.size());
    write_all(now, keep);
    odd_.push_back(keep);
  }
  if (r.crashed) {
    // The next replace of each file removes what the kill left of its
    // temporary files.
    FakeEnv env(dir_);
    runtime::WorkArea db(env);
    ASSERT_TRUE(db.use(names_[0], true));
    if (env.exists(names_[2])) {
      Status i = runtime::ntx_set_index(db, names_[2], runtime::EvalContext(), true);
      ASSERT_TRUE(i) << i.message();
    }
    // The zap destroys the files under test, which is fine because run() calls restore before the
    // next operation. An existing index is attached first so that it is part of the replace.
    Status z = db.zap();
    ASSERT_TRUE(z) << z.message();
    if (!db.order()) {
      // No index to rebuild: one is made, to replace a killed build's.
      Status i = runtime::ntx_index_on(db, "RECNO()", names_[2], false, runtime::EvalContext());
      ASSERT_TRUE(i) << i.message();
    }
    for (const std::string& t : temporaries())
      ADD_FAILURE() << "left behind after a replace: " << t;
  }
}

void TableFiles::run(const std::vector<Fault>& kinds, const std::function<void()>& restore,
                     const std::function<FaultRun(const Fault&)>& once) {
  ASSERT_FALSE(scratch_.empty());
  restore();
  const Files old_files = read_all(dir_);
  // The call numbered LONG_MAX is never reached, so this run goes through undisturbed and its
  // result defines the new files.
  ASSERT_TRUE(once({Op::Write, LONG_MAX}).status.is_ok()) << "the undisturbed run failed";
  const Files new_files = read_all(dir_);
  write_all(old_files, scratch_ + "/old");
  write_all(new_files, scratch_ + "/new");
  const Seen old_seen = look(scratch_ + "/old"), new_seen = look(scratch_ + "/new");
  // Both references must pass the checks themselves; otherwise the same complaint would come back
  // in the judgement of the later runs.
  for (const std::string& p : old_seen.problems) ADD_FAILURE() << "old files: " << p;
  for (const std::string& p : new_seen.problems) ADD_FAILURE() << "new files: " << p;
  odd_.clear();
  long writes = 0;
  for (const Fault& kind : kinds) {
    long covered = fault_loop(
        kind,
        [&](const Fault& f) {
          restore();
          return once(f);
        },
        [&](const FaultRun& r, long) { judge(r, old_files, new_files, old_seen, new_seen); });
    // A kind the operation never calls covers 0 calls and is no error. Only writes must occur,
    // summed over the write kinds, or the loops would have proved nothing.
    if (kind.op == Op::Write) writes += covered;
    // A failed ASSERT in judge() only returns from judge(), so the fatal state has to be tested
    // here to end the run.
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(writes, 0) << "the operation wrote nothing";
  // The states that are neither file set byte for byte (a kill between two
  // writes) read in python3-dbfread as one of them.
  std::vector<std::string> dirs = {scratch_ + "/old", scratch_ + "/new"};
  dirs.insert(dirs.end(), odd_.begin(), odd_.end());
  std::vector<std::string> read = dbfread_all(names_[0], dirs, scratch_);
  ASSERT_EQ(read.size(), dirs.size());
  // Sections 0 and 1 are the old and new references, so the odd states start at 2.
  for (size_t i = 2; i < read.size(); ++i)
    EXPECT_TRUE(read[i] == read[0] || read[i] == read[1]) << dirs[i] << ":\n" << read[i];
  // Removed so that a later run(), which counts from "odd0" again, does not write into leftover
  // files.
  for (const std::string& d : odd_) fs::remove_all(d);
  odd_.clear();
}

}  // namespace fake
