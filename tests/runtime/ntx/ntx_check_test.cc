// The index check against its table: indexes written entry by entry with
// each kind of damage, checked with the sort in memory and spilled to its
// temporary file in small runs; both give the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"
#include "runtime/ntx/ntx_tree.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

struct Entry {
  std::string key;
  uint32_t rec;
  // The record number breaks ties, which puts the lowest record of each key first.
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : rec < o.rec; }
};

constexpr uint32_t kRecords = 60;

// Record r's NAME: 20 keys, each in three records.
std::string name_of(uint32_t r) {
  // 7 and 20 share no factor, so 20 records in a row cover every key once, and records r, r + 20
  // and r + 40 share one. Record 1 gives k = 7 and "KA7 ", record 13 gives 11 and "KB1 "; the
  // trailing blank fills the 4-character field.
  const uint32_t k = (r * 7) % 20;
  return std::string("K") + static_cast<char>('A' + k / 10) + static_cast<char>('0' + k % 10) + " ";
}

// What an undamaged index holds, in order. It starts with key KA0 in records 20, 40 and 60; the
// unique form keeps only record 20 of these, as std::unique leaves the first of each run, 20
// entries in all.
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

// The entries in the order given, damage and all: one leaf page (the
// writer of the program asserts its order, so the page is laid out here as
// the format describes it).
void write_index(Env& env, const std::string& name, const std::vector<Entry>& e, bool unique) {
  ntx::Header h;
  h.key_size = 4;
  h.item_size = 12;
  h.max_items = ntx::max_items_for(4);
  h.half_page = h.max_items / 2;
  h.expr = "NAME";
  h.unique = unique;
  h.root = ntx::kPage;
  ASSERT_LE(e.size(), static_cast<size_t>(h.max_items));
  const auto head = ntx::make_header(h);
  std::string page(ntx::kPage, '\0');
  auto put16 = [&](size_t at, size_t v) {
    page[at] = static_cast<char>(v & 0xFF);
    page[at + 1] = static_cast<char>(v >> 8);
  };
  put16(0, e.size());
  // Items start after the 2-byte count and max_items + 1 offsets of 2 bytes each.
  const size_t items = 2 + 2 * static_cast<size_t>(h.max_items + 1);
  for (size_t i = 0; i <= static_cast<size_t>(h.max_items); ++i) {
    const size_t at = items + i * static_cast<size_t>(h.item_size);
    put16(2 + 2 * i, at);
    // Unused slots still get their offset; only their item bytes stay zero.
    if (i >= e.size()) continue;
    // The item's first four bytes, the child page, stay zero in a leaf; the record number follows,
    // low byte first.
    for (int b = 0; b < 4; ++b) page[at + 4 + b] = static_cast<char>((e[i].rec >> (8 * b)) & 0xFF);
    // The key must be exactly 4 bytes: another length would shift the rest of the page.
    page.replace(at + 8, 4, e[i].key);
  }
  auto nf = env.create_replacing(name);
  ASSERT_TRUE(nf);
  ASSERT_TRUE((*nf)->file().write(0, head.data(), head.size()).is_ok());
  ASSERT_TRUE((*nf)->file().write(ntx::kPage, page.data(), page.size()).is_ok());
  ASSERT_TRUE((*nf)->commit().is_ok());
}

// Sets the sort limits for one scope; the destructor resets them even when an ASSERT returns
// early, so they don't carry over into later tests.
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
  // Expected lines are derived from sound() and number the entries from 1. Doubling e[5], which is
  // record 43, puts the copy seventh, so entry 7 is out of order and record 43 is repeated.
  // Swapping the ends leaves entry 2 (record 40) smaller than the one before it, and entry 60
  // (record 20) likewise.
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
       [](std::vector<Entry>& e) { e.back().key = "ZZZZ"; },
       {"record " + std::to_string(sound(false).back().rec) + ": key 'ZZZZ' in the index, '" +
        sound(false).back().key + "' evaluated"}},
      {"an entry twice",
       false,
       [](std::vector<Entry>& e) { e.insert(e.begin() + 5, e[5]); },
       {"entry 7 (record " + std::to_string(sound(false)[5].rec) + ") out of order",
        "record " + std::to_string(sound(false)[5].rec) + " appears more than once"}},
      {"two entries swapped",
       false,
       [](std::vector<Entry>& e) { std::swap(e[0], e[59]); },
       {"entry 2 (record " + std::to_string(sound(false)[1].rec) + ") out of order",
        "entry 60 (record " + std::to_string(sound(false)[0].rec) + ") out of order"}},
      {"a record past the end",
       false,
       [](std::vector<Entry>& e) {
         // ZZZZ sorts after every real key, so the order stays right and only the record number is
         // wrong.
         e.push_back({"ZZZZ", 61});
       },
       {"record 61 is not in the table"}},
      {"unique: a key without an entry",
       true,
       [](std::vector<Entry>& e) { e.erase(e.begin() + 3); },
       {"key '" + sound(true)[3].key + "' has no entry"}},
      {"unique: a key twice",
       true,
       [](std::vector<Entry>& e) {
         const Entry x = e[0];
         // Record 20 + 20 = 40 does hold the same key, so the entry agrees with the table and
         // breaks uniqueness alone.
         e.insert(e.begin() + 1, {x.key, x.rec + 20});
       },
       {"key '" + sound(true)[0].key + "' twice in a unique index (records " +
        std::to_string(sound(true)[0].rec) + " and " + std::to_string(sound(true)[0].rec + 20) +
        ")"}},
  };
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= kRecords; ++r) rows.push_back({name_of(r)});
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 4, 0}}, rows));
  auto env = make_posix_env(dir.path);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("T.DBF", false));
  EvalContext ctx;
  ctx.db = &db;
  for (const Case& c : cases) {
    std::vector<Entry> e = sound(c.unique);
    c.damage(e);
    write_index(*env, "T.NTX", e, c.unique);
    // 1 KB keeps a few keys a run: the entries go through the file.
    for (auto [memory, threads] : {std::pair<size_t, int>{0, 0}, {1024, 1}, {1024, 3}}) {
      // The first pass sorts in memory; the other two spill, with one thread and with three.
      Limits lim(memory, threads);
      auto got = ntx_check(db, "T", ctx);
      ASSERT_TRUE(got) << got.status().message();
      std::vector<std::string> lines = *got, want = c.want;
      // Both sides are sorted because the order in which problems are reported is not under test
      // here.
      std::sort(lines.begin(), lines.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(lines, want) << c.what << ", " << memory << " bytes, " << threads << " threads";
    }
  }
  int files = 0;
  // Only T.DBF and T.NTX may remain.
  for (const auto& f : fs::directory_iterator(dir.path)) files += f.is_regular_file();
  EXPECT_EQ(files, 2) << "no temporary file of the sort is left";
}

TEST(NtxCheck, CountsWhatItDoesNotList) {
  TempDir dir;
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 1; r <= kRecords; ++r) rows.push_back({name_of(r)});
  write_file(dir / "T.DBF", make_dbf({{"NAME", 'C', 4, 0}}, rows));
  auto env = make_posix_env(dir.path);
  write_index(*env, "T.NTX", {}, false);
  WorkArea db(*env);
  ASSERT_TRUE(db.use("T.DBF", false));
  EvalContext ctx;
  ctx.db = &db;
  Limits lim(1024, 2);
  auto got = ntx_check(db, "T", ctx);
  ASSERT_TRUE(got) << got.status().message();
  // All 60 records are missing from the empty index: 50 are listed and one last line counts the
  // other 10.
  ASSERT_EQ(got->size(), 51u);
  EXPECT_EQ(got->front(), "record 1 is missing");
  EXPECT_EQ(got->back(), "... and 10 more problems");
}

}  // namespace
