// The work area's read-ahead window and exclusive-use page cache over an
// in-memory file that counts its reads.
#include "runtime/dbf/table_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/fake/fake_env.h"
#include "runtime/fake/fault_env.h"
#include "runtime/fake/mem_file.h"

namespace runtime {
namespace {

using fake::MemFile;

// A header of 10 bytes, then records of 4 bytes: "r001", "r002", ...
std::string table_bytes(int records) {
  std::string s(10, 'H');
  char buf[16];
  for (int i = 1; i <= records; ++i) {
    std::snprintf(buf, sizeof buf, "r%03d", i);
    s += buf;
  }
  return s;
}

std::string rec(const char* p) { return p ? std::string(p, 4) : "(none)"; }

struct TableCacheTest : ::testing::Test {
  TableCacheTest() : env(::testing::TempDir()) {}
  TableCache::Limits small() {
    TableCache::Limits l;
    l.first_window = 8;  // two records
    l.max_window = 64;   // sixteen
    l.page_bytes = 16;
    l.max_pages = 3;
    return l;
  }
  fake::FakeEnv env;
};

TEST_F(TableCacheTest, WindowStartsSmallGrowsAndIsServedInPlace) {
  MemFile f(table_bytes(100));
  TableCache c(env, small());
  c.attach(&f, 10, 4, false);

  EXPECT_EQ(c.window_record(1), nullptr);
  auto r = c.fill(1, 1, 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(rec(*r), "r001");
  EXPECT_EQ(rec(c.window_record(2)), "r002");
  EXPECT_EQ(c.window_record(3), nullptr) << "first fill is 8 bytes: two records";
  EXPECT_EQ(f.reads, 1);

  // Each fill of a run is 4x the last, up to the maximum.
  ASSERT_TRUE(c.fill(3, 1, 100));
  EXPECT_EQ(rec(c.window_record(10)), "r010");
  EXPECT_EQ(c.window_record(11), nullptr);
  ASSERT_TRUE(c.fill(11, 1, 100));
  EXPECT_EQ(rec(c.window_record(26)), "r026");
  EXPECT_EQ(c.window_record(27), nullptr);

  // A positioning starts the next run small again.
  c.drop_window();
  EXPECT_EQ(c.window_record(11), nullptr);
  ASSERT_TRUE(c.fill(50, 1, 100));
  EXPECT_EQ(rec(c.window_record(51)), "r051");
  EXPECT_EQ(c.window_record(52), nullptr);
}

TEST_F(TableCacheTest, WindowBoundsBackwardFillsAndTheEndOfTheFile) {
  MemFile mem(table_bytes(5));
  fake::Faults faults;
  fake::FaultFile f(mem, faults);
  TableCache::Limits l = small();
  l.first_window = 64;
  TableCache c(env, l);
  c.attach(&f, 10, 4, false);

  // Backward: the records before r, never before record 1.
  auto r = c.fill(3, -1, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(rec(*r), "r003");
  EXPECT_EQ(rec(c.window_record(1)), "r001");
  EXPECT_EQ(c.window_record(4), nullptr);

  // Forward: never past the count, even when the file holds more.
  c.drop_window();
  ASSERT_TRUE(c.fill(2, 1, 4));
  EXPECT_EQ(rec(c.window_record(4)), "r004");
  EXPECT_EQ(c.window_record(5), nullptr);

  // A count beyond what the file holds: the record is not there.
  mem.bytes().resize(10 + 4 * 3 + 2);  // a partial fourth record
  c.drop_window();
  r = c.fill(4, 1, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(c.window_record(3), nullptr) << "a failed fill leaves no window";

  faults.arm({fake::Op::Read, 1, EIO});
  EXPECT_FALSE(c.fill(1, 1, 5));
  EXPECT_EQ(c.window_record(1), nullptr);
}

TEST_F(TableCacheTest, OldWindowIsReadAgainExceptInScanMode) {
  MemFile f(table_bytes(20));
  TableCache c(env, small());
  c.attach(&f, 10, 4, false);
  ASSERT_TRUE(c.fill(1, 1, 20));
  env.advance_ms(1000);
  EXPECT_EQ(rec(c.window_record(2)), "r002") << "a second old is still young";
  env.advance_ms(1);
  EXPECT_EQ(c.window_record(2), nullptr);
  c.set_scan(true);
  EXPECT_EQ(rec(c.window_record(2)), "r002");
  c.set_scan(false);
  EXPECT_EQ(c.window_record(2), nullptr);
}

TEST_F(TableCacheTest, PagesOnlyUnderExclusiveUse) {
  MemFile f(table_bytes(20));
  TableCache c(env, small());
  char out[4];

  c.attach(&f, 10, 4, false);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.read(10, out, 4));
  EXPECT_EQ(f.reads, 3) << "shared use: every read goes to the file";
  EXPECT_EQ(c.cached_pages(), 0u);

  c.attach(&f, 10, 4, true);
  f.reads = 0;
  // Bytes 14..21 span pages 0 and 1.
  char two[8];
  auto got = c.read(14, two, 8);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 8u);
  EXPECT_EQ(std::string(two, 8), "r002r003");
  EXPECT_EQ(f.reads, 2);
  ASSERT_TRUE(c.read(18, out, 4));
  EXPECT_EQ(std::string(out, 4), "r003");
  EXPECT_EQ(f.reads, 2) << "served from the pages";

  // A write drops the pages it touches, so the next read sees it.
  ASSERT_TRUE(c.write(18, "XYZW", 4));
  ASSERT_TRUE(c.read(18, out, 4));
  EXPECT_EQ(std::string(out, 4), "XYZW");
  EXPECT_EQ(f.reads, 3);
  EXPECT_EQ(f.bytes().substr(18, 4), "XYZW");

  // Past the end of the file: the short read of the file itself.
  got = c.read(f.bytes().size() - 2, out, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2u);
}

TEST_F(TableCacheTest, LeastRecentlyUsedPageGoesFirst) {
  MemFile f(table_bytes(20));
  TableCache c(env, small());  // three pages of 16 bytes
  c.attach(&f, 10, 4, true);
  char out[1];
  for (uint64_t page : {0, 1, 2, 0, 3}) ASSERT_TRUE(c.read(page * 16, out, 1));
  EXPECT_EQ(c.cached_pages(), 3u);
  f.reads = 0;
  ASSERT_TRUE(c.read(0 * 16, out, 1));
  ASSERT_TRUE(c.read(2 * 16, out, 1));
  ASSERT_TRUE(c.read(3 * 16, out, 1));
  EXPECT_EQ(f.reads, 0) << "pages 0, 2 and 3 stayed";
  ASSERT_TRUE(c.read(1 * 16, out, 1));
  EXPECT_EQ(f.reads, 1) << "page 1 was the one evicted";

  c.replace_file(&f);
  EXPECT_EQ(c.cached_pages(), 0u);
}

}  // namespace
}  // namespace runtime
