// The index build's sort in bounded memory: runs spilled to a temporary file
// and merged, the same entries and the same index bytes whatever the memory
// and the number of threads, and a failure during the spill that leaves
// neither a half-written index nor a temporary file.
#include "runtime/ntx/ntx_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/fake/fake_env.h"
#include "runtime/fake/fault_env.h"
#include "runtime/ntx/ntx.h"
#include "runtime/ntx/ntx_tree.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

std::vector<std::string> dir_names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Restores the default build limits when a test ends.
struct Limits {
  Limits(size_t memory, int threads) { ntx_set_build_limits(memory, threads); }
  ~Limits() { ntx_set_build_limits(0, 0); }
};

struct SortCase {
  size_t memory;
  int threads;
  bool unique;
  int key_size;
  bool spills;
};

class KeySorterCase : public ::testing::TestWithParam<SortCase> {};

TEST_P(KeySorterCase, GivesTheEntriesInKeyAndRecordOrder) {
  const SortCase c = GetParam();
  TempDir dir;
  auto env = make_posix_env(dir.path);
  const size_t ks = static_cast<size_t>(c.key_size);
  // Few distinct keys with long common beginnings: many ties to break by
  // record number, and keys equal in their first eight bytes.
  std::mt19937 rng(77);
  const uint32_t n = 30000;
  std::vector<std::pair<std::string, uint32_t>> want;
  {
    ntx::KeySorter s(*env, "T.NTX", c.key_size, c.unique, {c.memory, c.threads});
    for (uint32_t r = 1; r <= n; ++r) {
      std::string k(ks, 'A');
      for (size_t i = ks > 3 ? ks - 3 : 0; i < ks; ++i)
        k[i] = static_cast<char>("AB\x80\xF1 "[rng() % 5]);
      want.emplace_back(k, r);
      ASSERT_TRUE(s.add(k.data()).is_ok());
    }
    std::sort(want.begin(), want.end());
    if (c.unique) {
      want.erase(std::unique(want.begin(), want.end(),
                             [](auto& a, auto& b) { return a.first == b.first; }),
                 want.end());
    }
    auto total = s.finish();
    ASSERT_TRUE(total) << total.status().message();
    EXPECT_EQ(*total, want.size());
    EXPECT_EQ(s.spilled(), c.spills);
    std::vector<std::pair<std::string, uint32_t>> got;
    Status st = s.merge([&](const char* key, uint32_t rec) {
      got.emplace_back(std::string(key, ks), rec);
      return Status::ok();
    });
    ASSERT_TRUE(st.is_ok()) << st.message();
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(dir_names(dir.path).empty()) << "the temporary file is gone";
}

// 30,000 keys: 64 KB holds a few thousand (spilled, merged in passes),
// 2 MB all of them.
INSTANTIATE_TEST_SUITE_P(Limits, KeySorterCase,
                         ::testing::Values(SortCase{64 << 10, 1, false, 12, true},
                                           SortCase{64 << 10, 3, false, 12, true},
                                           SortCase{64 << 10, 3, true, 12, true},
                                           SortCase{64 << 10, 1, true, 5, true},
                                           SortCase{2 << 20, 1, true, 12, false},
                                           SortCase{2 << 20, 4, false, 5, false},
                                           SortCase{2 << 20, 4, true, 12, false}));

// The pages the threads write, each from its stretch of the entries, are
// the pages TreeWriter writes from all of them in order: for any number of
// entries (one page, a page and one more, three levels), key sizes, unique
// or not, sorted in memory or spilled, on one thread or several.
TEST(KeySorter, WritesTheIndexTreeWriterWrites) {
  TempDir dir;
  auto env = make_posix_env(dir.path);
  auto written = [&](const std::string& name, const std::function<Status(File&)>& write) {
    auto nf = env->create_replacing(name);
    EXPECT_TRUE(nf);
    Status s = write((*nf)->file());
    EXPECT_TRUE(s.is_ok()) << s.message();
    EXPECT_TRUE((*nf)->commit().is_ok());
    return read_file(dir / name);
  };
  std::mt19937 rng(11);
  for (int ks : {5, 30}) {
    ntx::Header h;
    h.key_size = ks;
    h.item_size = ks + 8;
    h.max_items = ntx::max_items_for(ks);
    h.half_page = h.max_items / 2;
    h.expr = "K";
    const uint64_t m = static_cast<uint64_t>(h.max_items);
    for (uint64_t n : {uint64_t{1}, m, m + 1, m + 2, (m + 1) * (m + 1) - 1, (m + 1) * (m + 1) + 7,
                       uint64_t{30000}}) {
      std::vector<std::string> keys;
      for (uint64_t r = 0; r < n; ++r) {
        std::string k(static_cast<size_t>(ks), 'A');
        for (int i = 0; i < 3; ++i)
          k[static_cast<size_t>(ks - 1 - i)] = static_cast<char>('A' + rng() % 23);
        keys.push_back(k);
      }
      for (bool unique : {false, true}) {
        h.unique = unique;
        std::vector<std::pair<std::string, uint32_t>> e;
        for (uint64_t r = 0; r < n; ++r) e.emplace_back(keys[r], static_cast<uint32_t>(r + 1));
        std::sort(e.begin(), e.end());
        if (unique)
          e.erase(
              std::unique(e.begin(), e.end(), [](auto& a, auto& b) { return a.first == b.first; }),
              e.end());
        const std::string want = written("W.NTX", [&](File& f) {
          ntx::TreeWriter w(f, h, e.size(), "W.NTX");
          for (auto& [k, r] : e) {
            if (Status st = w.add(k.data(), r); !st.is_ok()) return st;
          }
          return w.finish();
        });
        // 16 KB: hundreds of runs, their samples thinned while others are
        // still written.
        for (auto [memory, threads] : {std::pair<size_t, int>{8 << 20, 1},
                                       {8 << 20, 6},
                                       {64 << 10, 1},
                                       {64 << 10, 5},
                                       {16 << 10, 8}}) {
          const ntx::SortLimits lim{memory, threads};
          const std::string got = written("S.NTX", [&](File& f) {
            ntx::KeySorter sorter(*env, "S.NTX", ks, unique, lim);
            for (const std::string& k : keys) {
              if (Status st = sorter.add(k.data()); !st.is_ok()) return st;
            }
            auto total = sorter.finish();
            if (!total) return total.status();
            EXPECT_EQ(*total, e.size());
            return sorter.write_index(f, h);
          });
          EXPECT_TRUE(got == want)
              << n << " keys of " << ks << " bytes" << (unique ? ", unique" : "") << ", " << memory
              << " bytes, " << threads << " threads";
        }
      }
    }
  }
}

// As many threads as the process may run on (the Env's processors: the
// affinity mask and the quota), not as the machine has.
TEST(KeySorter, SortsOnTheProcessorsTheProcessMayUse) {
  TempDir dir;
  fake::FakeEnv env(dir.path);
  for (int cpus : {1, 2, 5}) {
    env.set_cpus(cpus);
    ntx::KeySorter s(env, "T.NTX", 8, false);
    EXPECT_EQ(s.threads(), cpus);
  }
  env.set_cpus(5);
  ntx::KeySorter forced(env, "T.NTX", 8, false, {1 << 20, 3});
  EXPECT_EQ(forced.threads(), 3) << "a limit set by a test or benchmark holds";
}

std::string sample_table(uint32_t n) {
  std::mt19937 rng(5);
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 0; r < n; ++r) {
    std::string name;
    for (int i = 0; i < 3; ++i) name += static_cast<char>('A' + rng() % 4);
    char amount[16];
    std::snprintf(amount, sizeof amount, "%8.2f", static_cast<int>(rng() % 20001 - 10000) / 100.0);
    std::vector<std::string> row;
    if (rng() % 10 == 0) row.push_back("*");
    row.push_back(name);
    row.push_back(rng() % 50 == 0 ? "  1.500 " : amount);  // not as STR writes it
    rows.push_back(row);
  }
  return make_dbf({{"NAME", 'C', 12, 0}, {"AMOUNT", 'N', 8, 2}}, rows);
}

TEST(NtxBuild, IndexBytesDoNotDependOnMemoryOrThreads) {
  TempDir dir;
  write_file(dir / "T.DBF", sample_table(20000));
  auto env = make_posix_env(dir.path);
  struct Key {
    const char* expr;
    bool unique;
  };
  for (Key key : {Key{"NAME", false}, Key{"AMOUNT", false}, Key{"NAME", true},
                  Key{"UPPER(NAME)+STR(AMOUNT,8,2)", false}}) {
    std::string first;
    for (auto [memory, threads] : {std::pair<size_t, int>{0, 0},
                                   {32 << 10, 1},
                                   {32 << 10, 2},
                                   {32 << 10, 15},
                                   {8 << 20, 15}}) {
      Limits lim(memory, threads);
      WorkArea db(*env);
      ASSERT_TRUE(db.use("T.DBF", false));
      EvalContext ctx;
      ctx.db = &db;
      Status s = ntx_index_on(db, key.expr, "T", key.unique, ctx);
      ASSERT_TRUE(s.is_ok()) << s.message();
      std::string bytes = read_file(dir / "T.NTX");
      if (first.empty()) {
        first = bytes;
        auto problems = ntx_check(db, "T", ctx);
        ASSERT_TRUE(problems);
        EXPECT_TRUE(problems->empty()) << key.expr << ": " << problems->front();
      } else {
        EXPECT_TRUE(bytes == first)
            << key.expr << " with " << memory << " bytes, " << threads << " threads";
      }
      EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"T.DBF", "T.NTX"}));
    }
  }
}

TEST(NtxBuild, FullDiskOrKillDuringTheSpillOrTheWriteLeavesTheOldIndex) {
  TempDir dir;
  write_file(dir / "T.DBF", sample_table(20000));
  {
    auto env = make_posix_env(dir.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("T.DBF", false));
    EvalContext ctx;
    ctx.db = &db;
    ASSERT_TRUE(ntx_index_on(db, "AMOUNT", "T", false, ctx).is_ok());
  }
  const std::string old = read_file(dir / "T.NTX");
  Limits lim(32 << 10, 2);
  auto build = [&](fake::FakeEnv& env) {
    WorkArea db(env);
    EXPECT_TRUE(db.use("T.DBF", false));
    EvalContext ctx;
    ctx.db = &db;
    return ntx_index_on(db, "NAME", "T", false, ctx);
  };
  // The writes of a build: the spill's runs, then the index's pages, its
  // header last. The disk fills up at the first, in the spill, in the
  // pages and at the header.
  long writes = 0;
  {
    fake::FakeEnv env(dir.path);
    env.faults().arm({fake::Op::Write, LONG_MAX});
    ASSERT_TRUE(build(env).is_ok());
    writes = env.faults().calls(fake::Op::Write);
    write_file(dir / "T.NTX", old);  // the old index again
  }
  for (long n : {1L, writes / 8, writes / 2, writes}) {
    fake::FakeEnv env(dir.path);
    env.faults().arm({fake::Op::Write, n, ENOSPC});
    Status s = build(env);
    EXPECT_EQ(s.code(), Code::IoError) << "write " << n << " of " << writes;
    EXPECT_NE(s.message().find("T.NTX"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("disk full"), std::string::npos) << s.message();
    EXPECT_TRUE(read_file(dir / "T.NTX") == old) << "write " << n << " of " << writes;
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"T.DBF", "T.NTX"}));
  }
  // Killed in the spill or in the pages: the temporary files stay, as a
  // killed build's do, until the next build of that index removes them.
  for (long n : {writes / 8, writes / 2}) {
    {
      fake::FakeEnv env(dir.path);
      env.faults().arm({fake::Op::Write, n, 0, true});
      EXPECT_FALSE(build(env).is_ok());
    }
    EXPECT_TRUE(read_file(dir / "T.NTX") == old) << "write " << n << " of " << writes;
    EXPECT_GT(dir_names(dir.path).size(), 2u) << "write " << n << " of " << writes;
    fake::FakeEnv env(dir.path);
    ASSERT_TRUE(build(env).is_ok());
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"T.DBF", "T.NTX"}));
    write_file(dir / "T.NTX", old);
  }
}

}  // namespace
