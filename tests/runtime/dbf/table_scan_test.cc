// The pass in blocks over several threads: every record once, taken in
// record order whatever the threads; a stop, a failed read and the end of
// the file each leave the pass where they say.
#include "runtime/dbf/table_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "runtime/fake/fake_env.h"
#include "runtime/fake/fault_env.h"
#include "support/table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

constexpr uint32_t kRecords = 1000;

struct Scan {
  Scan() {
    std::vector<std::vector<std::string>> rows;
    for (uint32_t r = 1; r <= kRecords; ++r) rows.push_back({std::to_string(r)});
    write_file(dir / "T.DBF", make_dbf({{"N", 'C', 5, 0}}, rows));
    EXPECT_TRUE(db.use("T.DBF", false));
  }
  // The records' texts as the blocks give them, taken in order, with
  // `threads` threads and blocks of `per` records (worked on in pieces of
  // `piece` records when not 0); the work marks every hundredth record.
  std::string pass(int threads, uint32_t per, uint32_t first, uint32_t last,
                   std::vector<uint32_t>* marks = nullptr, uint32_t piece = 0) {
    BlockScan scan(db, {threads, per * 6, 20, piece * 6});
    std::string all;
    uint32_t next = first;
    Status s = scan.run(
        first, last,
        [](BlockScan::Block& b, int) {
          for (uint32_t i = 0; i < b.count; ++i) {
            std::string_view n = b.records.substr(i * 6 + 1, 5);
            b.out.append(n.substr(0, n.find(' '))).append(",");
            if ((b.first + i) % 100 == 0) b.marks.push_back(b.first + i);
          }
        },
        [&](BlockScan::Block& b) {
          EXPECT_EQ(b.first, next) << "the taker sees whole blocks, one after another";
          next = b.first + b.count;
          all += b.out;
          if (marks) marks->insert(marks->end(), b.marks.begin(), b.marks.end());
          return true;
        });
    EXPECT_TRUE(s.is_ok()) << s.message();
    return all;
  }
  TempDir dir;
  fake::FakeEnv env{dir.path};
  WorkArea db{env};
};

TEST(BlockScan, TakesEveryRecordInOrderWhateverTheThreads) {
  Scan t;
  std::string want;
  for (uint32_t r = 7; r <= 993; ++r) want += std::to_string(r) + ",";
  for (int threads : {1, 2, 7}) {
    for (uint32_t per : {1u, 13u, 5000u}) {
      for (uint32_t piece : {0u, 1u, 4u, 13u}) {
        std::vector<uint32_t> marks;
        EXPECT_EQ(t.pass(threads, per, 7, 993, &marks, piece), want)
            << threads << " threads, " << per << " a block, " << piece << " a piece";
        EXPECT_EQ(marks.size(), 9u);
        EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end()));
      }
    }
  }
  // Clipped to the table; an empty range takes nothing.
  EXPECT_EQ(t.pass(3, 10, 995, 5000), "995,996,997,998,999,1000,");
  EXPECT_EQ(t.pass(3, 10, 1001, 5000), "");
}

TEST(BlockScan, StopsWhereTheTakerOrTheWaitSays) {
  Scan t;
  for (int threads : {1, 4}) {
    BlockScan scan(t.db, {threads, 10 * 6, 1});
    uint32_t at = 0;
    int taken = 0;
    auto none = [](BlockScan::Block&, int) {};
    Status s = scan.run(
        1, kRecords, none, [&](BlockScan::Block&) { return ++taken < 3; }, nullptr, &at);
    EXPECT_TRUE(s.is_ok());
    EXPECT_EQ(at, 31u) << "the third block of ten was the last taken";
    if (threads == 1) continue;  // one thread never waits
    // Work that takes a while: the waiting caller is asked along the way,
    // and stops before the block it waited for.
    auto slow = [](BlockScan::Block&, int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    int asked = 0;
    s = scan.run(
        1, kRecords, slow, [](BlockScan::Block&) { return true; }, [&] { return ++asked < 2; },
        &at);
    EXPECT_TRUE(s.is_ok());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ((at - 1) % 10, 0u) << at;
    EXPECT_LT(at, kRecords);
  }
}

TEST(BlockScan, AFailedReadEndsThePassAfterTheBlocksBeforeIt) {
  Scan t;
  for (auto [threads, piece] : {std::pair{1, 0}, {4, 0}, {1, 30}, {4, 30}}) {
    BlockScan scan(t.db, {threads, 100 * 6, 20, static_cast<size_t>(piece) * 6});
    t.env.faults().arm({fake::Op::Read, piece ? 14 : 4, EIO});  // in the fourth block or so
    uint32_t at = 0;
    std::string all;
    Status s = scan.run(
        1, kRecords,
        [](BlockScan::Block& b, int) {
          if (b.out.empty()) b.out = std::to_string(b.first) + ",";  // the first piece's
        },
        [&](BlockScan::Block& b) {
          all += b.out;
          return true;
        },
        nullptr, &at);
    t.env.faults().disarm();
    EXPECT_EQ(s.code(), Code::IoError) << s.message();
    // One thread reads in block order, four in any: the blocks before the
    // failed one are taken, none from it on, and the pass says where.
    std::string prefix;
    uint32_t b = 1;
    while (prefix.size() < all.size()) {
      prefix += std::to_string(b) + ",";
      b += 100;
    }
    EXPECT_EQ(all, prefix);
    EXPECT_EQ(at, b);
    EXPECT_FALSE(all.empty());
    EXPECT_LT(at, kRecords);
  }
}

}  // namespace
