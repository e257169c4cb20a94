// The NTX page layer on raw keys and record numbers, over an in-memory file.
#include "runtime/ntx/ntx_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "runtime/fake/fault_env.h"
#include "runtime/fake/mem_file.h"
#include "runtime/ntx/ntx.h"

namespace {

using runtime::Code;
using runtime::File;
using runtime::Result;
using runtime::Status;
namespace ntx = runtime::ntx;

// The bytes of one index file; every MemFile made over them is an open of
// that file.
using Disk = std::string;

struct MemFile : fake::MemFile {
  explicit MemFile(std::shared_ptr<Disk> d) : fake::MemFile(std::move(d), "/mem/T.NTX") {}
};

using Entry = std::pair<std::string, uint32_t>;

ntx::Header header_for(int key_size, bool unique = false) {
  ntx::Header h;
  h.key_size = key_size;
  h.item_size = key_size + 8;
  h.max_items = ntx::max_items_for(key_size);
  h.half_page = h.max_items / 2;
  h.expr = "NAME";
  h.unique = unique;
  return h;
}

std::shared_ptr<Disk> build(int key_size, const std::vector<Entry>& sorted, bool unique = false) {
  auto d = std::make_shared<Disk>();
  MemFile f(d);
  Status s = ntx::write_tree(
      f, header_for(key_size, unique), sorted.size(),
      [&](size_t i) { return std::string_view(sorted[i].first); },
      [&](size_t i) { return sorted[i].second; }, "T.NTX");
  EXPECT_TRUE(s.is_ok()) << s.message();
  return d;
}

uint16_t u16(const Disk& d, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[off]) |
                               (static_cast<uint8_t>(d[off + 1]) << 8));
}
uint32_t u32(const Disk& d, size_t off) {
  return u16(d, off) | (static_cast<uint32_t>(u16(d, off + 2)) << 16);
}
void set16(Disk& d, size_t off, uint32_t v) {
  d[off] = static_cast<char>(v & 0xFF);
  d[off + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void set32(Disk& d, size_t off, uint32_t v) {
  set16(d, off, v & 0xFFFF);
  set16(d, off + 2, v >> 16);
}

// An independent page walk: entries in order, and the B-tree shape rules
// (leaves at one depth, page fill between half and max outside the root).
std::vector<Entry> scan(const Disk& d, std::string* problem) {
  const int ks = u16(d, 14), max = u16(d, 18), half = u16(d, 20);
  std::vector<Entry> out;
  int leaf_depth = -1;
  std::function<void(uint32_t, int)> rec = [&](uint32_t off, int depth) {
    int n = u16(d, off);
    if (depth > 0 && (n < half || n > max))
      *problem = "fill " + std::to_string(n) + " at " + std::to_string(off);
    for (int i = 0; i <= n; ++i) {
      size_t it = off + u16(d, off + 2 + 2 * i);
      uint32_t c = u32(d, it);
      if (c)
        rec(c, depth + 1);
      else if (leaf_depth < 0)
        leaf_depth = depth;
      else if (leaf_depth != depth)
        *problem = "uneven leaves";
      if (i < n) out.emplace_back(d.substr(it + 8, static_cast<size_t>(ks)), u32(d, it + 4));
    }
  };
  rec(u32(d, 4), 0);
  return out;
}

std::string key_of(int k, int ks) {
  std::string s = std::to_string(k);
  s = std::string(static_cast<size_t>(std::max(0, 6 - static_cast<int>(s.size()))), '0') + s;
  s.resize(static_cast<size_t>(ks), ' ');
  return s;
}

std::vector<Entry> forward(ntx::Tree& t) {
  std::vector<Entry> out;
  for (auto r = t.first(); r && *r == ntx::Pos::Entry; r = t.next())
    out.emplace_back(std::string(t.key()), t.rec());
  return out;
}
std::vector<Entry> backward(ntx::Tree& t) {
  std::vector<Entry> out;
  for (auto r = t.last(); r && *r == ntx::Pos::Entry; r = t.prev())
    out.emplace_back(std::string(t.key()), t.rec());
  std::reverse(out.begin(), out.end());
  return out;
}

TEST(NtxKeyBytes, EncodesEachTypeAsTheFormatDoes) {
  using runtime::Value;
  struct Case {
    Value v;
    int size, dec;
    std::string want;
  };
  const Case cases[] = {
      {Value::num(12.5), 8, 2, "00012.50"},
      {Value::num(0), 8, 2, "00000.00"},
      {Value::num(-3.25), 8, 2, ",,,,).*'"},
      {Value::num(-496.69), 8, 2, ",,(#&.&#"},
      {Value::num(-0.001), 8, 2, "00000.00"},  // zero after rounding is not negative
      {Value::num(7), 3, 0, "007"},
      {Value::num(123456), 3, 0, "***"},  // too wide: no defined key
      {Value::chr("ANN"), 6, 0, "ANN   "},
      {Value::chr("ANNABELLE"), 4, 0, "ANNA"},
      {Value::date(runtime::Date::from_ymd(2024, 5, 17)), 8, 0, "20240517"},
      {Value::date(runtime::Date()), 8, 0, "        "},
      {Value::logic(true), 1, 0, "T"},
      {Value::logic(false), 1, 0, "F"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime::ntx_key_bytes(c.v, c.size, c.dec), c.want) << c.want;
}

TEST(NtxKeyBytes, NumericKeysSortLikeTheirValues) {
  std::vector<double> vals = {-1000, -496.69, -3.25, -3.2, -0.5, 0, 0.01, 3.25, 12.5, 9999.99};
  for (size_t i = 1; i < vals.size(); ++i)
    EXPECT_LT(runtime::ntx_key_bytes(runtime::Value::num(vals[i - 1]), 8, 2),
              runtime::ntx_key_bytes(runtime::Value::num(vals[i]), 8, 2))
        << vals[i - 1] << " < " << vals[i];
}

TEST(NtxTree, MaxItemsFollowsTheWritersFormula) {
  const std::pair<int, int> cases[] = {{10, 50}, {8, 54},  {4, 70}, {1, 90},
                                       {100, 8}, {330, 2}, {331, 0}};
  for (auto [ks, m] : cases) EXPECT_EQ(ntx::max_items_for(ks), m) << ks;
}

TEST(NtxTree, BulkBuildReadsBackInOrderAtEverySize) {
  for (int ks : {10, 100}) {
    const int max = ntx::max_items_for(ks);
    for (int n : {0, 1, max, max + 1, 2 * max + 1, 3 * max + 2, 1000, 4321}) {
      std::vector<Entry> e;
      for (int i = 0; i < n; ++i)
        e.emplace_back(key_of(i / 3, ks), static_cast<uint32_t>(i + 1));  // runs of equal keys
      auto d = build(ks, e);
      EXPECT_EQ((*d).size() % 1024, 0u);
      std::string problem;
      EXPECT_EQ(scan(*d, &problem), e) << ks << "/" << n;
      EXPECT_EQ(problem, "") << ks << "/" << n;
      MemFile f(d);
      ntx::Tree t(f, "T.NTX");
      ASSERT_TRUE(t.refresh().is_ok());
      EXPECT_EQ(forward(t), e);
      EXPECT_EQ(backward(t), e);
    }
  }
}

// The open-time check's descents: places spread over the whole index, and
// each level's pages asked for together before any of them is read.
TEST(NtxTree, ProbesSpreadOverTheIndexAskingForEachLevelAtOnce) {
  struct HintedFile : MemFile {
    using MemFile::MemFile;
    std::set<uint64_t> hinted;
    std::vector<uint64_t> unhinted_reads;
    bool watching = false;
    Result<size_t> read_at(uint64_t offset, std::span<std::byte> out) override {
      if (watching && !hinted.count(offset)) unhinted_reads.push_back(offset);
      return MemFile::read_at(offset, out);
    }
    void will_need(uint64_t offset, uint64_t length) override {
      EXPECT_EQ(length, 1024u);
      hinted.insert(offset);
    }
  };
  std::vector<Entry> e;
  for (int i = 0; i < 4321; ++i) e.emplace_back(key_of(i, 100), static_cast<uint32_t>(i + 1));
  auto d = build(100, e);  // 8 keys a page: five levels
  for (bool height_known : {true, false}) {
    HintedFile f(d);
    ntx::Tree t(f, "T.NTX");
    ASSERT_TRUE(t.refresh().is_ok());
    if (height_known) {
      ASSERT_TRUE(t.first().is_ok());  // the leftmost path read, as a move does
    }
    t.invalidate();
    std::vector<double> places;
    for (int i = 0; i < 10; ++i) places.push_back((i + 0.5) / 10);
    std::vector<uint32_t> recs;
    f.watching = true;
    ASSERT_TRUE(t.probes(places, [&](std::string_view key, uint32_t rec) {
                   ASSERT_GE(rec, 1u);
                   ASSERT_LE(rec, e.size());
                   EXPECT_EQ(std::string(key), e[rec - 1].first);
                   recs.push_back(rec);
                 }).is_ok());
    f.watching = false;
    std::vector<uint64_t> unhinted;
    for (uint64_t off : f.unhinted_reads)
      if (off != t.header().root) unhinted.push_back(off);
    EXPECT_EQ(unhinted, std::vector<uint64_t>{}) << "a page read before it was asked for";
    EXPECT_FALSE(f.hinted.empty());
    std::set<size_t> tenths;
    for (uint32_t r : recs) tenths.insert((r - 1) * 10 / e.size());
    EXPECT_EQ(tenths.size(), 10u) << "every tenth of the index reached";
    EXPECT_EQ(forward(t), e) << height_known;  // the height learnt is the tree's
  }
}

TEST(NtxTree, SeekFindsFirstKeyAtOrAbove) {
  std::vector<Entry> e;
  for (int i = 0; i < 600; ++i)
    e.emplace_back(key_of((i / 4) * 2, 10), static_cast<uint32_t>(i + 1));  // even keys, 4 each
  auto d = build(10, e);
  MemFile f(d);
  ntx::Tree t(f, "T.NTX");
  struct Case {
    std::string key;
    uint32_t rec;
    bool found;
    uint32_t want_rec;
  };
  const Case cases[] = {
      {key_of(0, 10), 0, true, 1},
      {key_of(10, 10), 0, true, 21},   // first of four equal keys
      {key_of(11, 10), 0, true, 25},   // between: the next greater key
      {"00002", 0, true, 41},          // shorter text: a partial match (000020)
      {"0001", 0, true, 201},          // 000100
      {"0003", 0, false, 0},           // no key starts at or above 0003
      {key_of(10, 10), 23, true, 23},  // with a record number: the exact entry
      {key_of(10, 10), 24, true, 24},
      {key_of(298, 10), 0, true, 597},
      {key_of(299, 10), 0, false, 0},  // beyond the last key
      {"A", 0, false, 0},
  };
  for (const Case& c : cases) {
    auto r = t.seek(c.key, c.rec);
    ASSERT_TRUE(r) << r.status().message();
    EXPECT_EQ(*r == ntx::Pos::Entry, c.found) << c.key;
    if (*r == ntx::Pos::Entry && c.found) {
      EXPECT_EQ(t.rec(), c.want_rec) << c.key;
    }
  }
  // Stepping on from a seek continues in order in both directions.
  ASSERT_TRUE(*t.seek(key_of(100, 10)) == ntx::Pos::Entry);
  EXPECT_EQ(t.rec(), 201u);
  ASSERT_TRUE(*t.prev() == ntx::Pos::Entry);
  EXPECT_EQ(t.rec(), 200u);
  ASSERT_TRUE(*t.next() == ntx::Pos::Entry);
  ASSERT_TRUE(*t.next() == ntx::Pos::Entry);
  EXPECT_EQ(t.rec(), 202u);
}

// Random inserts and deletes on a small-page tree (key size 100: 8 per
// page), compared with a sorted model after every step; the shape rules hold
// throughout and freed pages are used again.
TEST(NtxTree, InsertAndDeleteKeepOrderShapeAndReusePages) {
  for (bool start_built : {false, true}) {
    std::mt19937 rng(start_built ? 7 : 11);
    std::set<Entry> model;
    std::vector<Entry> init;
    if (start_built)
      for (uint32_t r = 1; r <= 300; ++r)
        init.emplace_back(key_of(static_cast<int>(rng() % 200), 100), r);
    std::sort(init.begin(), init.end());
    model.insert(init.begin(), init.end());
    auto d = build(100, init);
    MemFile f(d);
    ntx::Tree t(f, "T.NTX");
    uint32_t next_rec = 301;
    size_t peak = 0;
    for (int step = 0; step < 3000; ++step) {
      bool del = !model.empty() && (rng() % 100) < (step < 1500 ? 35 : 65);
      if (del) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        auto r = t.remove(it->first, it->second);
        ASSERT_TRUE(r && *r == ntx::Change::Made) << step << " " << r.status().message();
        model.erase(it);
      } else {
        Entry e{key_of(static_cast<int>(rng() % 200), 100), next_rec++};
        auto r = t.insert(e.first, e.second, false);
        ASSERT_TRUE(r && *r == ntx::Change::Made) << step << " " << r.status().message();
        model.insert(e);
      }
      ASSERT_TRUE(t.commit().is_ok());
      if (step % 50 == 0 || model.size() < 20) {
        std::string problem;
        std::vector<Entry> want(model.begin(), model.end());
        ASSERT_EQ(scan(*d, &problem), want) << step;
        ASSERT_EQ(problem, "") << step;
        ASSERT_EQ(forward(t), want) << step;
      }
      peak = std::max(peak, (*d).size());
    }
    // Absent entries are not removed; empty the tree and fill it again.
    EXPECT_FALSE(*t.remove(key_of(5000, 100), 1) == ntx::Change::Made);
    while (!model.empty()) {
      ASSERT_TRUE(*t.remove(model.begin()->first, model.begin()->second) == ntx::Change::Made);
      model.erase(model.begin());
      ASSERT_TRUE(t.commit().is_ok());
    }
    EXPECT_FALSE(*t.first() == ntx::Pos::Entry);
    size_t emptied = (*d).size();
    int nfree = 0;
    for (uint32_t o = u32(*d, 8); o && nfree < 10000; o = u32(*d, o)) ++nfree;
    EXPECT_GT(nfree, 40);
    // Ascending inserts leave pages half full: 4 keys a page on 40 pages.
    for (uint32_t r = 1; r <= 160; ++r) {
      ASSERT_TRUE(*t.insert(key_of(static_cast<int>(r), 100), r, false) == ntx::Change::Made);
      ASSERT_TRUE(t.commit().is_ok());
    }
    EXPECT_EQ((*d).size(), emptied) << "free pages were not used again";
    EXPECT_LE((*d).size(), peak);
  }
}

TEST(NtxTree, UniqueInsertKeepsTheFirstRecordOfAKey) {
  auto d = build(10, {}, true);
  MemFile f(d);
  ntx::Tree t(f, "T.NTX");
  EXPECT_TRUE(*t.insert(key_of(5, 10), 9, true) == ntx::Change::Made);
  EXPECT_FALSE(*t.insert(key_of(5, 10), 3, true) == ntx::Change::Made);
  EXPECT_TRUE(*t.insert(key_of(4, 10), 3, true) == ntx::Change::Made);
  ASSERT_TRUE(t.commit().is_ok());
  EXPECT_EQ(forward(t), (std::vector<Entry>{{key_of(4, 10), 3}, {key_of(5, 10), 9}}));
}

TEST(NtxTree, CommitCountsChangesAndKeepsUnknownHeaderBytes) {
  auto d = build(10, {});
  (*d)[600] = 0x5A;  // a later writer's extra data
  const uint16_t v0 = u16(*d, 2);
  MemFile f(d);
  ntx::Tree t(f, "T.NTX");
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(*t.insert(key_of(1, 10), r, false) == ntx::Change::Made);
    ASSERT_TRUE(t.commit().is_ok());
  }
  EXPECT_EQ(u16(*d, 2), v0 + 3);
  EXPECT_EQ((*d)[600], 0x5A);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&(*d)[22])), "NAME");
}

// Two opens of one file: the second sees the first one's changes once the
// change counter moved, and its own cached pages are dropped.
TEST(NtxTree, AnotherOpenSeesChangesAfterRefresh) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= 200; ++r) e.emplace_back(key_of(static_cast<int>(r), 10), r);
  auto d = build(10, e);
  MemFile fa(d), fb(d);
  ntx::Tree a(fa, "T.NTX"), b(fb, "T.NTX");
  ASSERT_EQ(forward(b).size(), 200u);
  for (uint32_t r = 201; r <= 400; ++r) {
    ASSERT_TRUE(*a.insert(key_of(static_cast<int>(r), 10), r, false) == ntx::Change::Made);
    ASSERT_TRUE(a.commit().is_ok());
  }
  ASSERT_TRUE(*a.remove(key_of(1, 10), 1) == ntx::Change::Made);
  ASSERT_TRUE(a.commit().is_ok());
  ASSERT_TRUE(b.refresh().is_ok());
  auto seen = forward(b);
  ASSERT_EQ(seen.size(), 399u);
  EXPECT_EQ(seen.front().second, 2u);
  EXPECT_EQ(seen.back().second, 400u);
  // and b's changes reach a
  ASSERT_TRUE(*b.insert(key_of(0, 10), 999, false) == ntx::Change::Made);
  ASSERT_TRUE(b.commit().is_ok());
  ASSERT_TRUE(a.refresh().is_ok());
  ASSERT_TRUE(*a.first() == ntx::Pos::Entry);
  EXPECT_EQ(a.rec(), 999u);
}

TEST(NtxTree, FailedWriteReportsAndLeavesNoStaleState) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= 100; ++r) e.emplace_back(key_of(static_cast<int>(r), 10), r);
  auto d = build(10, e);
  MemFile mem(d);
  fake::Faults faults;
  fake::FaultFile f(mem, faults);
  faults.arm({fake::Op::Write, 1, EIO, false, true});
  ntx::Tree t(f, "T.NTX");
  ASSERT_TRUE(*t.insert(key_of(0, 10), 500, false) == ntx::Change::Made);
  Status s = t.commit();
  EXPECT_EQ(s.code(), Code::IoError);
  EXPECT_NE(s.message().find("T.NTX"), std::string::npos);
  faults.disarm();
  EXPECT_EQ(forward(t).size(), 100u);  // re-read from the file
}

// A full disk while the file grows (a split needs a new page) fails the
// change before any page of the tree in use is written: nothing is lost.
TEST(NtxTree, FullDiskWhileGrowingLosesNothing) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= 300; ++r) e.emplace_back(key_of(static_cast<int>(r) * 2, 100), r);
  auto d = build(100, e);
  MemFile mem(d);
  fake::Faults faults;
  fake::FaultFile f(mem, faults);
  ntx::Tree t(f, "T.NTX");
  std::set<Entry> model(e.begin(), e.end());
  int grew = 0;
  for (uint32_t r = 301; r <= 500; ++r) {
    Entry x{key_of(static_cast<int>(r % 300) * 2 + 1, 100), r};
    const size_t before = (*d).size();
    ASSERT_TRUE(*t.insert(x.first, x.second, false) == ntx::Change::Made);
    faults.arm({fake::Op::Write, 1, ENOSPC, false, true});  // the disk is full
    Status s = t.commit();
    faults.disarm();
    std::string problem;
    if (s.is_ok()) {  // no new page was needed
      model.insert(x);
      ASSERT_EQ(scan(*d, &problem), std::vector<Entry>(model.begin(), model.end())) << r;
      continue;
    }
    ASSERT_EQ(scan(*d, &problem), std::vector<Entry>(model.begin(), model.end())) << r;
    ASSERT_EQ(problem, "");
    ASSERT_TRUE(*t.insert(x.first, x.second, false) == ntx::Change::Made);
    ASSERT_TRUE(t.commit().is_ok());
    model.insert(x);
    EXPECT_GT((*d).size(), before);
    ++grew;
  }
  EXPECT_GT(grew, 20);
  EXPECT_EQ(forward(t), std::vector<Entry>(model.begin(), model.end()));
}

// Damaged files: each gives Corrupt with the file's name, never a crash, a
// hang or a read outside the page.
TEST(NtxTree, DamageIsReportedByName) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= 3000; ++r)
    e.emplace_back(key_of(static_cast<int>(r), 10), r);  // three levels
  const auto good = build(10, e);
  const uint32_t root = u32(*good, 4);
  const size_t base = 2 + 2 * 51;  // first item slot for max 50
  struct Case {
    const char* what;
    std::function<void(Disk&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"signature", [](Disk& d) { set16(d, 0, 0x4242); }, "not an NTX index"},
      {"root out of range", [](Disk& d) { set32(d, 4, 1u << 30); }, "out of range"},
      {"root not on a page", [](Disk& d) { set32(d, 4, 1030); }, "out of range"},
      {"key size too big",
       [](Disk& d) {
         set16(d, 14, 1000);
         set16(d, 12, 1008);
       },
       "does not fit"},
      {"item size mismatch", [](Disk& d) { set16(d, 12, 11); }, "does not fit"},
      {"max items too many", [](Disk& d) { set16(d, 18, 60); }, "does not fit"},
      {"child out of range", [&](Disk& d) { set32(d, root + base, 99 * 1024); }, "out of range"},
      {"child is the root", [&](Disk& d) { set32(d, root + base, root); }, "cycle"},
      {"child loops back",
       [&](Disk& d) {  // a page below the root names the root
         uint32_t c = u32(d, root + base);
         set32(d, c + base, root);
       },
       "cycle"},
      {"too many keys", [&](Disk& d) { set16(d, root, 400); }, "keys"},
      {"item offset out of page", [&](Disk& d) { set16(d, root + 2, 1020); }, "item offset"},
      {"truncated", [](Disk& d) { d.resize(3 * 1024); }, "out of range"},
      {"short file", [](Disk& d) { d.resize(100); }, "too short"},
  };
  for (const Case& c : cases) {
    auto d = std::make_shared<Disk>(*good);
    c.damage(*d);
    MemFile f(d);
    ntx::Tree t(f, "C:\\DATA\\T.NTX");
    Status s = t.refresh();
    if (s.is_ok()) {
      std::vector<Entry> seen;
      s = t.walk([&](std::string_view k, uint32_t r) { seen.emplace_back(std::string(k), r); });
    }
    if (s.is_ok()) {
      auto r = t.first();
      while (r && *r == ntx::Pos::Entry) r = t.next();
      s = r.status();
    }
    EXPECT_EQ(s.code(), Code::Corrupt) << c.what;
    EXPECT_NE(s.message().find("C:\\DATA\\T.NTX"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.says), std::string::npos) << c.what << ": " << s.message();
    EXPECT_EQ(s.message().find('\n'), std::string::npos);
  }
}

// A shared page (two parents naming one child) does not loop forever in a
// walk; the walk names it.
TEST(NtxTree, WalkRefusesAPageReachedTwice) {
  std::vector<Entry> e;
  for (uint32_t r = 1; r <= 300; ++r) e.emplace_back(key_of(static_cast<int>(r), 10), r);
  auto d = build(10, e);
  const uint32_t root = u32(*d, 4);
  const size_t base = 2 + 2 * 51;
  set32(*d, root + base + 18, u32(*d, root + base));  // child 1 := child 0
  MemFile f(d);
  ntx::Tree t(f, "T.NTX");
  Status s = t.walk([](std::string_view, uint32_t) {});
  EXPECT_EQ(s.code(), Code::Corrupt);
  EXPECT_NE(s.message().find("cycle"), std::string::npos);
}

// A file whose writes reach "the disk" only at a sync, as the kernel's
// page cache holds them; `on_header` runs after each write of the header
// page with what a power loss at that moment could leave: the synced bytes
// with only the header writes since (they reached the disk, the pages did
// not), and with all writes since but the header ones.
struct PowerCutFile : MemFile {
  explicit PowerCutFile(std::shared_ptr<Disk> d) : MemFile(d), durable(*d) {}
  Status write_at(uint64_t off, std::span<const std::byte> data) override {
    Status s = MemFile::write_at(off, data);
    pending.emplace_back(off, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    if (off == 0 && on_header) on_header(image(true), image(false));
    return s;
  }
  Status sync() override {
    durable = bytes();
    pending.clear();
    return {};
  }
  Disk image(bool headers) const {
    Disk d = durable;
    for (auto& [off, b] : pending) {
      if ((off == 0) != headers) continue;
      if (d.size() < off + b.size()) d.resize(off + b.size(), '\0');
      d.replace(off, b.size(), b);
    }
    return d;
  }
  Disk durable;
  std::vector<std::pair<uint64_t, std::string>> pending;
  std::function<void(const Disk&, const Disk&)> on_header;
};

// After a power loss at any moment of a change, the index is a whole tree
// (the change there or not), and its free list names no page the tree
// uses: changes made on it afterwards lose nothing.
TEST(NtxTree, APowerLossLeavesAWholeTreeAndASoundFreeList) {
  std::mt19937 rng(5);
  std::vector<Entry> init;
  for (uint32_t r = 1; r <= 300; ++r)
    init.emplace_back(key_of(static_cast<int>(rng() % 500), 10), r);
  std::sort(init.begin(), init.end());
  std::set<Entry> model(init.begin(), init.end());
  auto d = build(10, init);
  PowerCutFile f(d);
  int images = 0;
  auto check = [&](const Disk& img, const char* what) {
    ++images;
    auto copy = std::make_shared<Disk>(img);
    MemFile m(copy);
    ntx::Tree t(m, "T.NTX");
    std::vector<Entry> seen;
    Status s = t.refresh(true);
    if (s.is_ok())
      s = t.walk([&](std::string_view k, uint32_t r) { seen.emplace_back(std::string(k), r); });
    ASSERT_TRUE(s.is_ok()) << what << ": " << s.message();
    ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end())) << what;
    std::set<Entry> want(seen.begin(), seen.end());
    for (uint32_t r = 0; r < 60; ++r) {
      Entry e{key_of(static_cast<int>(rng() % 500), 10), 10000 + r};
      ASSERT_TRUE(*t.insert(e.first, e.second, false) == ntx::Change::Made);
      ASSERT_TRUE(t.commit().is_ok());
      want.insert(e);
    }
    std::string problem;
    ASSERT_EQ(scan(*copy, &problem), std::vector<Entry>(want.begin(), want.end())) << what;
    ASSERT_EQ(problem, "") << what;
  };
  f.on_header = [&](const Disk& headers_only, const Disk& pages_only) {
    check(headers_only, "the header on the disk, the pages not");
    check(pages_only, "the pages on the disk, the header not");
  };
  ntx::Tree t(f, "T.NTX");
  uint32_t next = 301;
  for (int step = 0; step < 150 && !HasFatalFailure(); ++step) {
    if (rng() % 2 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(*t.remove(it->first, it->second) == ntx::Change::Made);
      model.erase(it);
    } else {
      Entry e{key_of(static_cast<int>(rng() % 500), 10), next++};
      ASSERT_TRUE(*t.insert(e.first, e.second, false) == ntx::Change::Made);
      model.insert(e);
    }
    ASSERT_TRUE(t.commit().is_ok());
  }
  EXPECT_EQ(forward(t), std::vector<Entry>(model.begin(), model.end()));
  EXPECT_GT(images, 200);
}

// A split of the root leaf makes a new root: the old root page may not be
// rewritten in place, or a kill before the header leaves half the keys.
TEST(NtxTree, AKillWhileTheRootSplitsLosesNoKey) {
  std::vector<Entry> init;
  for (uint32_t r = 1; r <= 50; ++r) init.emplace_back(key_of(static_cast<int>(r), 10), r);
  for (long nth = 1;; ++nth) {
    auto d = build(10, init);  // one full root leaf
    MemFile mem(d);
    fake::Faults faults;
    fake::FaultFile f(mem, faults);
    ntx::Tree t(f, "T.NTX");
    ASSERT_TRUE(*t.insert(key_of(0, 10), 99, false) == ntx::Change::Made);
    faults.arm({fake::Op::Write, nth, EIO, true});
    Status s = t.commit();
    const bool fired = faults.fired();
    MemFile after(d);
    ntx::Tree u(after, "T.NTX");
    auto seen = forward(u);
    if (s.is_ok() || !fired) {
      EXPECT_EQ(seen.size(), 51u);
      break;
    }
    EXPECT_TRUE(seen.size() == 50u || seen.size() == 51u) << "killed at write " << nth;
    EXPECT_EQ(seen.back(), init.back()) << "killed at write " << nth;
  }
}

// A chain of pages deeper than any index of this format can be (48 levels
// hold more keys than a file can) is refused by that name, not as a cycle.
TEST(NtxTree, AChainDeeperThanAnyIndexIsNamedSo) {
  const int levels = 60;
  Disk d = *build(10, {{key_of(1, 10), 1}});
  d.resize(static_cast<size_t>(levels + 2) * 1024, '\0');
  const size_t base = 2 + 2 * 51;
  const uint32_t leaf = static_cast<uint32_t>(levels + 1) * 1024;
  auto page = [&](uint32_t at, uint32_t child0, uint32_t child1) {
    set16(d, at, 1);
    for (int i = 0; i <= 50; ++i)
      set16(d, at + 2 + 2 * static_cast<size_t>(i),
            static_cast<uint32_t>(base + 18 * static_cast<size_t>(i)));
    set32(d, at + base, child0);
    set32(d, at + base + 4, 1);
    std::memcpy(&d[at + base + 8], key_of(1, 10).data(), 10);
    set32(d, at + base + 18, child1);
  };
  for (int i = 1; i <= levels; ++i) {
    const uint32_t at = static_cast<uint32_t>(i) * 1024;
    page(at, i == levels ? leaf : at + 1024, leaf);
  }
  page(leaf, 0, 0);
  set32(d, 4, 1024);
  auto disk = std::make_shared<Disk>(d);
  MemFile f(disk);
  ntx::Tree t(f, "T.NTX");
  auto r = t.first();
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.status().code(), Code::Corrupt);
  EXPECT_NE(r.status().message().find("deeper than any index can be"), std::string::npos)
      << r.status().message();
}

}  // namespace

namespace {

// Many keys in and out before one commit, and one at a time, however few
// pages the cache keeps: a page's parent must still be found when the
// change is written (the cache emptied in the middle of a change lost it).
TEST(NtxTree, ChangesOfManyPagesCommitWhateverTheCacheKeeps) {
  for (size_t limit : {size_t{8}, size_t{16384}}) {
    for (int batch : {1, 300}) {
      SCOPED_TRACE(std::to_string(limit) + " pages, " + std::to_string(batch) + " a commit");
      auto d = build(30, {});
      MemFile f(d);
      ntx::Tree t(f, "T.NTX");
      t.set_cache_limit(limit);
      std::mt19937 rng(static_cast<unsigned>(limit + batch));
      std::set<Entry> want;
      uint32_t rec = 0;
      for (int round = 0; round < 3000 / batch; ++round) {
        for (int i = 0; i < batch; ++i) {
          Entry e{key_of(static_cast<int>(rng() % 100000), 30), ++rec};
          ASSERT_TRUE(t.insert(e.first, e.second, false).is_ok());
          want.insert(e);
        }
        if (round % 3 == 2) {  // and some out again
          for (int i = 0; i < batch / 2 + 1 && !want.empty(); ++i) {
            auto it = want.begin();
            std::advance(it, static_cast<long>(rng() % want.size()));
            ASSERT_TRUE(t.remove(it->first, it->second).is_ok());
            want.erase(it);
          }
        }
        Status s = t.commit();
        ASSERT_TRUE(s.is_ok()) << "round " << round << ": " << s.message();
      }
      EXPECT_EQ(forward(t), std::vector<Entry>(want.begin(), want.end()));
      std::string problem;
      EXPECT_EQ(scan(*d, &problem).size(), want.size());
      EXPECT_EQ(problem, "");
    }
  }
}

}  // namespace
