// Randomized differential test of index maintenance against a plain sort of
// (key, record number), and two processes sharing one indexed table. The
// random walk is short unless KORV_LONG_TESTS is set (to anything but 0).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "support/ntx_test_util.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;
using namespace ntxtest;

namespace {

// A key value in an order of its own: numbers and dates by value, text by
// its bytes, false before true. Independent of the index's byte encoding.
struct SortKey {
  // For text keys n stays 0 and s decides; for the other types s stays empty and n decides.
  // std::string compares chars as unsigned, so '\x80' sorts after 'a'.
  double n = 0;
  std::string s;
  bool operator<(const SortKey& o) const { return n != o.n ? n < o.n : s < o.s; }
  bool operator==(const SortKey& o) const { return n == o.n && s == o.s; }
};

// The expected state of the table and its index. key and deleted run in parallel, record r at r -
// 1, while idx holds what the index should hold, which under unique can be fewer records than key
// has.
struct Model {
  bool unique = false;
  std::vector<SortKey> key;  // per record, 1-based through rec - 1
  std::vector<bool> deleted;
  std::map<SortKey, std::vector<uint32_t>> idx;  // the index: key -> records

  // Under unique the first record to bring a key keeps it and later ones are left out. Otherwise
  // equal keys stay in record order: adding 5 to {2, 7} gives {2, 5, 7}.
  void add(uint32_t rec) {
    auto& v = idx[key[rec - 1]];
    if (unique && !v.empty()) return;
    v.insert(std::upper_bound(v.begin(), v.end(), rec), rec);
  }
  // Looks up the entry by the record's current key, so call it before key changes. Under unique,
  // dropping the indexed record removes the key altogether, even if other records still hold it;
  // they come back only through a later add or rebuild.
  void drop(uint32_t rec) {
    auto it = idx.find(key[rec - 1]);
    if (it == idx.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), rec), v.end());
    if (v.empty()) idx.erase(it);
  }
  // Goes in ascending record order, so under unique the lowest record number of each key wins.
  void rebuild() {
    idx.clear();
    for (uint32_t r = 1; r <= key.size(); ++r) add(r);
  }
  std::vector<uint32_t> order() const {
    std::vector<uint32_t> out;
    for (auto& [k, v] : idx) out.insert(out.end(), v.begin(), v.end());
    return out;
  }
};

// Returns record numbers in ascending index order for either direction, since a backward walk is
// reversed at the end. The size cap ends the loop if a damaged index makes skip go round in
// circles.
std::vector<uint32_t> walk(WorkArea& db, int dir) {
  std::vector<uint32_t> out;
  EXPECT_TRUE((dir > 0 ? db.go_top() : db.go_bottom()).is_ok());
  while (!db.eof() && !db.bof() && out.size() < 100000) {
    out.push_back(db.recno());
    Status s = db.skip(dir);
    EXPECT_TRUE(s.is_ok()) << s.message();
    if (!s.is_ok()) break;
  }
  if (dir < 0) std::reverse(out.begin(), out.end());
  return out;
}

struct Gen {
  std::mt19937 rng;
  char field;
  explicit Gen(unsigned seed, char f) : rng(seed), field(f) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  // A value for the key field and its independent sort key.
  std::pair<Value, SortKey> value() {
    switch (field) {
      case 'C': {
        static const char letters[] = {'A', 'B', 'a', '\x80', '\xE0', '\xF1'};  // CP866 too
        std::string s;
        int len = 1 + pick(3);
        for (int i = 0; i < len; ++i) s += letters[pick(6)];
        // The model pads to the five bytes of NAME, as the stored field does: "AB" is put as it is
        // but sorts as "AB   ".
        std::string padded = s;
        padded.resize(5, ' ');
        return {Value::chr(s), {0, padded}};
      }
      case 'N': {
        // About one draw in ten is -0.01, 0 or 0.01, which crowds keys around the sign change. The
        // rest run from -500.00 to 500.00, and "-500.00" just fills the seven columns of AMOUNT.
        int cents = pick(100) < 10 ? pick(3) - 1 : pick(100001) - 50000;
        return {Value::num(cents / 100.0), {cents / 100.0, ""}};
      }
      case 'D': {
        // An empty date gets sort key 0, below the day number of every real date drawn here and
        // equal to the key of a blank record.
        if (pick(10) == 0) return {Value::date(Date()), {0, ""}};
        // Days stop at 28 so that the date is valid in every month.
        Date d = Date::from_ymd(1990 + pick(40), 1 + pick(12), 1 + pick(28));
        return {Value::date(d), {static_cast<double>(d.jd()), ""}};
      }
      default: {
        bool b = pick(2);
        return {Value::logic(b), {b ? 1.0 : 0.0, ""}};
      }
    }
  }
};

// Steps of one random walk: the short form still packs, reindexes and
// meets the peer check a few times.
int walk_steps() {
  const char* v = std::getenv("KORV_LONG_TESTS");
  return v != nullptr && *v != '\0' && std::string(v) != "0" ? 1200 : 300;
}

struct KeyCase {
  const char* field;
  char type;
  // The sort key of a freshly appended record, before a value is put in its field.
  SortKey blank;
};

class NtxDifferential : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(NtxDifferential, MaintenanceMatchesAPlainSort) {
  const KeyCase cases[] = {{"NAME", 'C', {0, "     "}},
                           {"AMOUNT", 'N', {0, ""}},
                           {"BORN", 'D', {0, ""}},
                           {"FLAG", 'L', {0, ""}}};
  const KeyCase& kc = cases[std::get<0>(GetParam())];
  const bool unique = std::get<1>(GetParam());
  TempDir dir;
  auto env = make_posix_env(dir.path);
  write_file(
      dir / "T.DBF",
      make_dbf(
          {{"NAME", 'C', 5, 0}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8, 0}, {"FLAG", 'L', 1, 0}},
          {}));
  WorkArea db(*env);
  ASSERT_TRUE(db.use("T.DBF", true));
  EvalContext ctx;
  ctx.db = &db;
  // The index is built while the table has no records, so its first entries come from maintenance
  // and not from a build.
  ASSERT_TRUE(ntx_index_on(db, kc.field, "T", unique, ctx).is_ok());
  Model m;
  m.unique = unique;
  // A fixed seed per case makes a failure repeatable: Numeric with unique gets 1234 + 7 + 1 =
  // 1242.
  Gen g(1234u + static_cast<unsigned>(std::get<0>(GetParam())) * 7 + unique, kc.type);
  int dumps = 0;
  // Closes the order so that the peer and ntx_check read the file while it is not in use here,
  // then opens it again for the walk to go on. Under unique the problem list is not asserted,
  // because maintenance can leave out a key that records still hold, as Model::drop does. A failed
  // ASSERT leaves just this lambda.
  auto dump_check = [&](const char* when) {
    db.close_order();
    Dump d = ntx_peer(dir / "T.DBF", dir / "T.NTX", true);
    EXPECT_EQ(d.rc, 0) << when << "\n" << d.out;
    EXPECT_EQ(d.recs, m.order()) << when;
    auto chk = ntx_check(db, "T", ctx);
    ASSERT_TRUE(chk) << chk.status().message();
    if (!unique) {
      EXPECT_TRUE(chk->empty()) << when << ": " << (chk->empty() ? "" : chk->front());
    }
    ASSERT_TRUE(ntx_set_index(db, "T", ctx).is_ok());
    ++dumps;
  };
  const int steps = walk_steps();
  for (int step = 0; step < steps; ++step) {
    int op = g.pick(100);
    std::string what;
    // Of 100 draws 40 append, 40 replace, 17 delete or recall, 2 pack and 1 reindexes. An empty
    // table must append, since the other branches would call pick(0), a division by zero.
    if (op < 40 || m.key.empty()) {
      what = "append";
      ASSERT_TRUE(db.append_blank().is_ok());
      m.key.push_back(kc.blank);
      m.deleted.push_back(false);
      // The model follows both stages of an append: the record enters under its blank key, then
      // moves to the new one.
      m.add(static_cast<uint32_t>(m.key.size()));
      auto [v, k] = g.value();
      ASSERT_TRUE(db.put(kc.field, v).is_ok());
      m.drop(static_cast<uint32_t>(m.key.size()));
      m.key.back() = k;
      m.add(static_cast<uint32_t>(m.key.size()));
    } else if (op < 80) {
      what = "replace";
      uint32_t r = 1 + static_cast<uint32_t>(g.pick(static_cast<int>(m.key.size())));
      auto [v, k] = g.value();
      ASSERT_TRUE(db.go_to(r).is_ok());
      ASSERT_TRUE(db.put(kc.field, v).is_ok());
      // An unchanged key must leave the model alone. Under unique, say records 3 and 5 share a key
      // and 3, the indexed one, has moved away: a drop and add of 5 with its old key would bring
      // in an entry the index does not have.
      if (!(k == m.key[r - 1])) {
        m.drop(r);
        m.key[r - 1] = k;
        m.add(r);
      }
    } else if (op < 97) {
      what = "delete/recall";
      uint32_t r = 1 + static_cast<uint32_t>(g.pick(static_cast<int>(m.key.size())));
      ASSERT_TRUE(db.go_to(r).is_ok());
      ASSERT_TRUE((m.deleted[r - 1] ? db.recall() : db.del()).is_ok());
      // idx is left alone: a deletion mark changes no key, and marked records stay in the order
      // until a pack.
      m.deleted[r - 1] = !m.deleted[r - 1];
    } else if (op < 99) {
      what = "pack";
      ASSERT_TRUE(db.pack().is_ok());
      std::vector<SortKey> keep;
      for (size_t i = 0; i < m.key.size(); ++i)
        if (!m.deleted[i]) keep.push_back(m.key[i]);
      // Packing renumbers the survivors: with record 2 of 4 gone, old record 3 becomes 2. The old
      // numbers in idx are then useless, hence the full rebuild.
      m.key = keep;
      m.deleted.assign(keep.size(), false);
      m.rebuild();
    } else {
      what = "reindex";
      ASSERT_TRUE(ntx_reindex(db).is_ok());
      // Under unique this can change the order, as keys lost through earlier drops return with
      // their lowest record.
      m.rebuild();
    }
    ASSERT_EQ(walk(db, 1), m.order()) << "step " << step << " after " << what;
    if (step % 100 == 99) {
      ASSERT_EQ(walk(db, -1), m.order()) << "step " << step << " backwards";
      dump_check("periodic");
    } else if (what == "pack" && dumps < 30) {
      dump_check("after pack");
    }
  }
  dump_check("at the end");
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
  // Must keep the order of cases in the test, as both are indexed by the same parameter. (1, true)
  // gives "NumericUnique".
  static const char* kNames[] = {"Character", "Numeric", "Date", "Logical"};
  return std::string(kNames[std::get<0>(p.param)]) + (std::get<1>(p.param) ? "Unique" : "");
}

INSTANTIATE_TEST_SUITE_P(Keys, NtxDifferential,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool()),
                         case_name);

// One station's work: appends with a random key and key replaces of random
// records, each under its locks, retrying refused locks.
int station(const std::string& dir, unsigned seed, int appends) {
  auto env = make_posix_env(dir);
  WorkArea db(*env);
  if (!db.use("S.DBF", false)) return 10;
  EvalContext ctx;
  ctx.db = &db;
  if (!ntx_set_index(db, "S", ctx).is_ok()) return 11;
  std::mt19937 rng(seed);
  auto name = [&]() {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>('A' + rng() % 6);
    return s;
  };
  for (int i = 0; i < appends; ++i) {
    int tries = 0;
    // Any failure is retried, not just a refused lock; with 1 ms sleeps it gives up after some 20
    // seconds.
    while (!db.append_blank().is_ok()) {
      if (++tries > 20000) return 12;
      env->sleep_ms(1);
    }
    if (!db.put("NAME", Value::chr(name())).is_ok()) return 13;
    db.unlock();
    if (rng() % 3 == 0) {
      // lastrec can count records the other process appended, so the two stations also rewrite
      // each other's records.
      uint32_t r = 1 + rng() % db.lastrec();
      if (!db.go_to(r).is_ok()) return 14;
      tries = 0;
      while (!db.rlock()) {
        if (++tries > 20000) return 15;
        env->sleep_ms(1);
      }
      if (!db.put("NAME", Value::chr(name())).is_ok()) return 16;
      db.unlock();
    }
  }
  return 0;
}

TEST(NtxShared, TwoProcessesAppendingAndReplacingLeaveAValidIndex) {
  TempDir dir;
  write_file(dir / "S.DBF",
             make_dbf({{"NAME", 'C', 4, 0}, {"N", 'N', 3, 0}}, {{"MMMM"}, {"CCCC"}}));
  {
    // This scope ends the exclusive use of the table before the fork; both stations then open it
    // shared.
    auto env = make_posix_env(dir.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("S.DBF", true));
    EvalContext ctx;
    ctx.db = &db;
    ASSERT_TRUE(ntx_index_on(db, "NAME", "S", false, ctx).is_ok());
  }
  const int each = 150;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors, exit handlers and stdio flushing, leaving the directory and the test
  // output to the parent.
  if (child == 0) ::_exit(station(dir.path, 99, each));
  int mine = station(dir.path, 7, each);
  int st = 0;
  ::waitpid(child, &st, 0);
  EXPECT_EQ(mine, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);

  auto env = make_posix_env(dir.path);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("S.DBF", false));
  EXPECT_EQ(db.lastrec(), 2u + 2 * each);
  EvalContext ctx;
  ctx.db = &db;
  auto chk = ntx_check(db, "S", ctx);
  ASSERT_TRUE(chk) << chk.status().message();
  EXPECT_TRUE(chk->empty()) << chk->front();
  Dump d = ntx_peer(dir / "S.DBF", dir / "S.NTX", true);
  EXPECT_EQ(d.rc, 0) << d.out;
  EXPECT_EQ(d.recs.size(), 2u + 2 * each);
  std::string cmd = std::string(KORV_BINARY_DIR) + "/korvutil check " + shell_quote(dir / "S.DBF") +
                    " " + shell_quote(dir / "S.NTX") + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "korvutil check";
}

// A build killed at any moment leaves the old index or the new one, whole,
// under the real name (the new file is renamed over only when complete).
TEST(NtxShared, KilledBuildLeavesAWholeIndex) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  // 7919 shares no factor with 20000, so each number from 0 to 19999 occurs once, in scattered
  // order: 0, 7919, 15838, 3757.
  for (int i = 0; i < 20000; ++i) rows.push_back({std::to_string((i * 7919) % 20000)});
  write_file(dir / "K.DBF", make_dbf({{"NAME", 'C', 8, 0}}, rows));
  {
    auto env = make_posix_env(dir.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("K.DBF", true));
    EvalContext ctx;
    ctx.db = &db;
    ASSERT_TRUE(ntx_index_on(db, "NAME", "K", false, ctx).is_ok());
  }
  for (int delay_ms : {2, 9, 30}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto env = make_posix_env(dir.path);
      WorkArea db(*env);
      if (!db.use("K.DBF", true)) ::_exit(1);
      EvalContext ctx;
      ctx.db = &db;
      // Rebuilds until killed. The 9 ms round uses NAME, the others UPPER(NAME); the names are all
      // digits, so both give the same keys, and the old or the new index must pass the same check.
      for (;;) (void)ntx_index_on(db, delay_ms % 2 ? "NAME" : "UPPER(NAME)", "K", false, ctx);
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    Dump d = ntx_peer(dir / "K.DBF", dir / "K.NTX", true);
    EXPECT_EQ(d.rc, 0) << delay_ms << "\n" << d.out.substr(0, 2000);
    // The index is not unique, so a whole one has an entry for each of the 20000 records,
    // whichever build it came from.
    EXPECT_EQ(d.recs.size(), 20000u) << delay_ms;
  }
}

}  // namespace
