// The index check against its table: indexes written entry by entry with
// each kind of damage, checked with the sort in memory and spilled to its
// temporary file in small runs; both give the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/fake/fake_env.h"
#include "runtime/ntx/ntx.h"
#include "runtime/ntx/ntx_tree.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

struct Entry {
  std::string key;
  uint32_t rec;
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : rec < o.rec; }
};

// Enough records for the check to cut its merge into parts.
constexpr uint32_t kRecords = 20000;

// Record r's NAME: 5,000 keys, each in four records.
std::string name_of(uint32_t r) {
  const uint32_t k = (r * 7919) % 5000;
  char b[8];
  std::snprintf(b, sizeof b, "K%04u", k);
  return b;
}

std::vector<Entry> sound(bool unique) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= kRecords; ++r) e.push_back({name_of(r), r});
  std::sort(e.begin(), e.end());
  if (unique)
    e.erase(std::unique(e.begin(), e.end(),
                        [](const Entry& a, const Entry& b) { return a.key == b.key; }),
            e.end());
  return e;
}

// The index of entries `e` as they stand, in order or not: each laid out
// where the page layout puts it (the writers of the engine refuse entries
// out of order).
void write_index(Env& env, const std::string& name, const std::vector<Entry>& e, bool unique) {
  ntx::Header h;
  h.key_size = 5;
  h.item_size = 13;
  h.max_items = ntx::max_items_for(5);
  h.half_page = h.max_items / 2;
  h.expr = "NAME";
  h.unique = unique;
  std::string file(ntx::kPage, '\0');
  if (e.empty()) {
    file.resize(2 * ntx::kPage, '\0');
    ntx::page_header(reinterpret_cast<uint8_t*>(file.data() + ntx::kPage), h, 0);
    h.root = ntx::kPage;
  } else {
    const ntx::TreeLayout l(e.size(), h.max_items);
    file.assign(l.total_pages() * ntx::kPage, '\0');
    auto page = [&](size_t lv, uint64_t g) {
      return reinterpret_cast<uint8_t*>(file.data() + l.offset(lv, g));
    };
    for (size_t lv = 0; lv < l.levels().size(); ++lv) {
      for (uint64_t g = 0; g < l.levels()[lv].pages; ++g) {
        const uint64_t n = l.planned(lv, g);
        ntx::page_header(page(lv, g), h, static_cast<int>(n));
        for (uint64_t k = 0; k <= n; ++k)
          ntx::put_item(page(lv, g), h, static_cast<int>(k),
                        lv == 0 ? 0u : l.offset(lv - 1, l.start(lv, g) + k), 0, nullptr);
      }
    }
    for (size_t i = 0; i < e.size(); ++i) {
      uint64_t at = i, g = 0, k = 0;
      size_t lv = 0;
      for (;; ++lv) {
        l.locate(lv, at, g, k);
        if (k < l.planned(lv, g)) break;
        at = g;
      }
      ntx::put_item(page(lv, g), h, static_cast<int>(k),
                    lv == 0 ? 0u : l.offset(lv - 1, l.start(lv, g) + k), e[i].rec, e[i].key.data());
    }
    h.root = l.root();
  }
  const auto hp = ntx::make_header(h);
  std::memcpy(file.data(), hp.data(), hp.size());
  auto nf = env.create_replacing(name);
  ASSERT_TRUE(nf);
  ASSERT_TRUE((*nf)->file().write(0, file.data(), file.size()).is_ok());
  ASSERT_TRUE((*nf)->commit().is_ok());
}

struct Limits {
  Limits(size_t memory, int threads) { ntx_set_build_limits(memory, threads); }
  ~Limits() { ntx_set_build_limits(0, 0); }
};

TEST(NtxCheck, NamesEachDamageTheSameWithTheSortInMemoryOrSpilled) {
  struct Case {
    const char* what;
    bool unique;
    std::function<void(std::vector<Entry>&)> damage;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"sound", false, [](std::vector<Entry>&) {}, {}},
      {"sound, unique", true, [](std::vector<Entry>&) {}, {}},
      {"an entry gone",
       false,
       [](std::vector<Entry>& e) {
         e.erase(std::find_if(e.begin(), e.end(), [](const Entry& x) { return x.rec == 33; }));
       },
       {"record 33 is missing"}},
      {"a key the record does not give",
       false,
       [](std::vector<Entry>& e) {
         e.back().key = "ZZZZZ";
         e[10000].key = "K0000";
       },
       {"record " + std::to_string(sound(false).back().rec) + ": key 'ZZZZZ' in the index, '" +
            sound(false).back().key + "' evaluated",
        "entry 10001 (record " + std::to_string(sound(false)[10000].rec) + ") out of order",
        "record " + std::to_string(sound(false)[10000].rec) + ": key 'K0000' in the index, '" +
            sound(false)[10000].key + "' evaluated"}},
      {"an entry twice",
       false,
       [](std::vector<Entry>& e) { e.insert(e.begin() + 5, e[5]); },
       {"entry 7 (record " + std::to_string(sound(false)[5].rec) + ") out of order",
        "record " + std::to_string(sound(false)[5].rec) + " appears more than once"}},
      {"two entries swapped",
       false,
       [](std::vector<Entry>& e) { std::swap(e[0], e[kRecords - 1]); },
       {"entry 2 (record " + std::to_string(sound(false)[1].rec) + ") out of order",
        "entry " + std::to_string(kRecords) + " (record " + std::to_string(sound(false)[0].rec) +
            ") out of order"}},
      {"a record past the end",
       false,
       [](std::vector<Entry>& e) {
         e.push_back({"ZZZZZ", kRecords + 1});
       },
       {"record " + std::to_string(kRecords + 1) + " is not in the table"}},
      {"unique: a key without an entry",
       true,
       [](std::vector<Entry>& e) { e.erase(e.begin() + 3); },
       {"key '" + sound(true)[3].key + "' has no entry"}},
      {"unique: a key twice",
       true,
       [](std::vector<Entry>& e) {
         const Entry x = e[0];
         e.insert(e.begin() + 1, {x.key, x.rec + 5000});
       },
       {"key '" + sound(true)[0].key + "' twice in a unique index (records " +
        std::to_string(sound(true)[0].rec) + " and " + std::to_string(sound(true)[0].rec + 5000) +
        ")"}},
  };
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= kRecords; ++r) rows.push_back({name_of(r)});
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 5, 0}}, rows));
  fake::FakeEnv env(dir.path);
  WorkArea db(env);
  ASSERT_TRUE(db.use("T.DBF", false));
  EvalContext ctx;
  ctx.db = &db;
  for (const Case& c : cases) {
    std::vector<Entry> e = sound(c.unique);
    c.damage(e);
    write_index(env, "T.NTX", e, c.unique);
    // 64 KB keeps a few hundred keys a run: the entries go through the file.
    for (auto [memory, threads] :
         {std::pair<size_t, int>{0, 0}, {0, 1}, {64 << 10, 1}, {64 << 10, 3}, {0, 5}}) {
      Limits lim(memory, threads);
      env.set_cpus(threads);  // the walk's threads (0: the host's)
      auto got = ntx_check(db, "T", ctx);
      ASSERT_TRUE(got) << got.status().message();
      std::vector<std::string> lines = *got, want = c.want;
      std::sort(lines.begin(), lines.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(lines, want) << c.what << ", " << memory << " bytes, " << threads << " threads";
    }
  }
  int files = 0;
  for (const auto& f : fs::directory_iterator(dir.path)) files += f.is_regular_file();
  EXPECT_EQ(files, 2) << "no temporary file of the sort is left";
}

// Damage of the tree itself, met by whichever thread walks that stretch:
// one line naming the file, as a walk by one thread gives it.
TEST(NtxCheck, ATreeWalkedByManyThreadsStillNamesItsDamage) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= kRecords; ++r) rows.push_back({name_of(r)});
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 5, 0}}, rows));
  fake::FakeEnv env(dir.path);
  write_index(env, "T.NTX", sound(false), false);
  const std::string good = read_file(dir / "T.NTX");
  auto u32 = [](const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  const uint32_t root = u32(good, 4);
  const size_t items = 2 + 2 * (ntx::max_items_for(5) + 1);  // item 0 of a page
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"a page reached twice",
       [&](std::string& b) {
         const uint32_t child0 = u32(b, root + items);
         std::memcpy(b.data() + root + items + 13, &child0, 4);  // child 1 := child 0
       },
       "cycle"},
      {"a child past the end",
       [&](std::string& b) {
         const uint32_t far = static_cast<uint32_t>(b.size()) + 4096;
         std::memcpy(b.data() + root + items + 13 * 3, &far, 4);
       },
       "out of range"},
  };
  for (const Case& c : cases) {
    std::string b = good;
    c.damage(b);
    write_file(dir / "T.NTX", b);
    WorkArea db(env);
    ASSERT_TRUE(db.use("T.DBF", false));
    EvalContext ctx;
    ctx.db = &db;
    for (int threads : {1, 6}) {
      env.set_cpus(threads);
      auto got = ntx_check(db, "T", ctx);
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.status().code(), Code::Corrupt) << c.what;
      EXPECT_NE(got.status().message().find("T.NTX"), std::string::npos) << got.status().message();
      EXPECT_NE(got.status().message().find(c.says), std::string::npos)
          << c.what << ": " << got.status().message();
    }
  }
}

TEST(NtxCheck, CountsWhatItDoesNotList) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= 60; ++r) rows.push_back({name_of(r)});
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 5, 0}}, rows));
  auto env = make_posix_env(dir.path);
  write_index(*env, "T.NTX", {}, false);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("T.DBF", false));
  EvalContext ctx;
  ctx.db = &db;
  Limits lim(1024, 2);
  auto got = ntx_check(db, "T", ctx);
  ASSERT_TRUE(got) << got.status().message();
  ASSERT_EQ(got->size(), 51u);
  EXPECT_EQ(got->front(), "record 1 is missing");
  EXPECT_EQ(got->back(), "... and 10 more problems");
}

}  // namespace
