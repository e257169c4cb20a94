// The index build's sort in bounded memory: runs spilled to a temporary file
// and merged, the same entries and the same index bytes whatever the memory
// and the number of threads, and a failure during the spill that leaves
// neither a half-written index nor a temporary file.
#include "runtime/ntx_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "runtime/expr.h"
#include "runtime/ntx.h"
#include "runtime/table.h"
#include "table_test_util.h"

using namespace runtime;
using namespace tabletest;

namespace {

// Tests the index sort on its own and inside a whole index build. The first test feeds KeySorter
// generated keys and compares what merge delivers with the result of std::sort. The build tests
// run ntx_index_on over a generated table, comparing the index bytes across memory limits and
// thread counts, then making one new file run out of room through an Env wrapped around the real
// one. Directory listings show whether a temporary file stayed behind; they are sorted because
// directory_iterator promises no order.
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
  // The expected spilled(): 64 KB is 65,536 bytes, less than 30,000 keys take even at 5 bytes each
  // (150,000), while 2 MB exceeds the 360,000 bytes of the 12-byte ones.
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
  // Three varying positions with five characters allow at most 125 distinct keys, so a key repeats
  // about 240 times or more on average.
  const uint32_t n = 30000;
  std::vector<std::pair<std::string, uint32_t>> want;
  {
    // The inner block destroys the sorter before the directory is listed at the end of the test.
    ntx::KeySorter s(*env, "T.NTX", c.key_size, c.unique, {c.memory, c.threads});
    for (uint32_t r = 1; r <= n; ++r) {
      std::string k(ks, 'A');
      // A 12-byte key begins with nine A's, a 5-byte key with two. The condition keeps the
      // unsigned subtraction from wrapping when the key is shorter than three.
      for (size_t i = ks > 3 ? ks - 3 : 0; i < ks; ++i)
        k[i] = static_cast<char>("AB\x80\xF1 "[rng() % 5]);
      want.emplace_back(k, r);
      // No record number is passed: the sorter has to number the keys from 1 in the order of the
      // calls, as r does here.
      ASSERT_TRUE(s.add(k.data()).is_ok());
    }
    // std::string compares characters as unsigned, so \x80 and \xF1 come after the letters and the
    // blank before them; equal keys fall back to the record number.
    std::sort(want.begin(), want.end());
    if (c.unique) {
      // std::unique keeps the first of equal neighbours, which after the sort is the one with the
      // lowest record number.
      want.erase(std::unique(want.begin(), want.end(),
                             [](auto& a, auto& b) { return a.first == b.first; }),
                 want.end());
    }
    auto total = s.finish();
    ASSERT_TRUE(total) << total.status().message();
    // For a unique index the total leaves out the dropped duplicates, and it is known before merge
    // has delivered anything.
    EXPECT_EQ(*total, want.size());
    EXPECT_EQ(s.spilled(), c.spills);
    std::vector<std::pair<std::string, uint32_t>> got;
    // The key comes as a bare pointer without a length, so ks decides how many bytes are copied.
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

std::string sample_table(uint32_t n) {
  // The constant seed gives the same rows for the same n, so each build test starts from an
  // identical table.
  std::mt19937 rng(5);
  std::vector<std::vector<std::string>> rows;
  for (uint32_t r = 0; r < n; ++r) {
    std::string name;
    for (int i = 0; i < 3; ++i) name += static_cast<char>('A' + rng() % 4);
    char amount[16];
    // The subtraction wraps in the generator's unsigned type and the cast to int brings the
    // negative value back: a remainder of 0 becomes -10000 and prints as " -100.00", still within
    // the field's eight characters.
    std::snprintf(amount, sizeof amount, "%8.2f", static_cast<int>(rng() % 20001 - 10000) / 100.0);
    std::vector<std::string> row;
    if (rng() % 10 == 0) row.push_back("*");
    row.push_back(name);
    // The same value through STR(AMOUNT,8,2) would be "    1.50", so the field's bytes and its
    // formatted number differ in these rows.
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
      // Constructed anew for each combination, so one run's limits end before the next begins.
      Limits lim(memory, threads);
      WorkArea db(*env);
      ASSERT_TRUE(db.use("T.DBF", false));
      EvalContext ctx;
      ctx.db = &db;
      Status s = ntx_index_on(db, key.expr, "T", key.unique, ctx);
      ASSERT_TRUE(s.is_ok()) << s.message();
      std::string bytes = read_file(dir / "T.NTX");
      // Only the first combination, the one with default limits, finds this empty. It is checked
      // against the table itself; the others then need only match its bytes.
      if (first.empty()) {
        first = bytes;
        auto problems = ntx_check(db, "T", ctx);
        ASSERT_TRUE(problems);
        // The streamed text is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(problems->empty()) << key.expr << ": " << problems->front();
      } else {
        EXPECT_TRUE(bytes == first)
            << key.expr << " with " << memory << " bytes, " << threads << " threads";
      }
      EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"T.DBF", "T.NTX"}));
    }
  }
}

// The posix backend with files that report a full disk once `budget`
// bytes went into the n-th new file.
class FullDiskEnv : public Env {
 public:
  FullDiskEnv(const std::string& dir, int fail_file, uint64_t budget)
      : real_(make_posix_env(dir)), fail_file_(fail_file), budget_(budget) {}

  class Limited : public File {
   public:
    Limited(File& f, uint64_t budget) : f_(f), left_(budget) {}
    Result<size_t> read_at(uint64_t o, std::span<std::byte> out) override {
      return f_.read_at(o, out);
    }
    Status write_at(uint64_t o, std::span<const std::byte> d) override {
      // A write that does not fit is refused whole and left_ stays as it was: with 1,000 left,
      // 4,096 bytes fail but a later 512 would still pass.
      if (d.size() > left_) return Status(Code::IoError, f_.host_path() + ": disk full");
      // Counts bytes written, not file size, so rewriting the same offset uses up budget again.
      left_ -= d.size();
      return f_.write_at(o, d);
    }
    Result<uint64_t> size() override { return f_.size(); }
    Status truncate(uint64_t n) override { return f_.truncate(n); }
    Status sync() override { return f_.sync(); }
    Status lock(uint64_t o, uint64_t n, bool x) override { return f_.lock(o, n, x); }
    Status unlock(uint64_t o, uint64_t n) override { return f_.unlock(o, n); }
    const std::string& host_path() const override { return f_.host_path(); }

   private:
    File& f_;
    uint64_t left_;
  };
  class LimitedNew : public NewFile {
   public:
    LimitedNew(std::unique_ptr<NewFile> nf, uint64_t budget)
        : nf_(std::move(nf)), f_(nf_->file(), budget) {}
    File& file() override { return f_; }
    Status commit() override { return nf_->commit(); }

   private:
    // Must be declared before f_, which is initialized with a reference into the file this object
    // owns and must be destroyed first.
    std::unique_ptr<NewFile> nf_;
    Limited f_;
  };

  Result<std::unique_ptr<File>> open(const std::string& n, Access a, Share s) override {
    return real_->open(n, a, s);
  }
  Result<std::unique_ptr<NewFile>> create_replacing(const std::string& n) override {
    auto nf = real_->create_replacing(n);
    // The count goes up only when the creation succeeded, so fail_file_ 1 means the first file
    // really made; the others are returned unwrapped.
    if (!nf || ++made_ != fail_file_) return nf;
    return std::unique_ptr<NewFile>(std::make_unique<LimitedNew>(std::move(*nf), budget_));
  }
  bool exists(const std::string& n) override { return real_->exists(n); }
  std::vector<std::string> list(const std::string& m) override { return real_->list(m); }
  Status remove(const std::string& n) override { return real_->remove(n); }
  std::string resolve(const std::string& n) override { return real_->resolve(n); }
  std::string resolve_new(const std::string& n) override { return real_->resolve_new(n); }
  std::string current_dir() override { return real_->current_dir(); }
  char current_drive() override { return real_->current_drive(); }
  LocalTime now() override { return real_->now(); }
  uint64_t monotonic_ms() override { return real_->monotonic_ms(); }
  void sleep_ms(int ms) override { real_->sleep_ms(ms); }
  Printer& printer() override { return real_->printer(); }
  int free_memory_kb() override { return real_->free_memory_kb(); }

 private:
  std::unique_ptr<Env> real_;
  int fail_file_;
  uint64_t budget_;
  int made_ = 0;
};

TEST(NtxBuild, FullDiskDuringTheSpillOrTheWriteLeavesTheOldIndexAndNoTemporaryFile) {
  TempDir dir;
  write_file(dir / "T.DBF", sample_table(20000));
  {
    auto env = make_posix_env(dir.path);
    WorkArea db(*env);
    ASSERT_TRUE(db.use("T.DBF", false));
    EvalContext ctx;
    ctx.db = &db;
    // Built on AMOUNT while the failing builds use NAME, so a replaced index would show as
    // different bytes.
    ASSERT_TRUE(ntx_index_on(db, "AMOUNT", "T", false, ctx).is_ok());
  }
  const std::string old = read_file(dir / "T.NTX");
  // 20,000 NAME keys of 12 bytes are 240,000 bytes, far over 32 KB. Without a spill the index
  // would be the first new file and the case numbers below would miss it.
  Limits lim(32 << 10, 2);
  // New files: the first is the spill, the second the index. A budget in the
  // middle of the spill, one in the index's pages, one at its header.
  struct Case {
    int file;
    uint64_t budget;
  };
  for (Case c : {Case{1, 0}, Case{1, 100000}, Case{2, 0}, Case{2, 200000}}) {
    // A new Env for each case starts the file count at zero again.
    FullDiskEnv env(dir.path, c.file, c.budget);
    WorkArea db(env);
    ASSERT_TRUE(db.use("T.DBF", false));
    EvalContext ctx;
    ctx.db = &db;
    Status s = ntx_index_on(db, "NAME", "T", false, ctx);
    EXPECT_EQ(s.code(), Code::IoError) << c.file << " " << c.budget;
    EXPECT_NE(s.message().find("T.NTX"), std::string::npos) << s.message();
    // This text comes from Limited::write_at, so finding it shows that the planned failure was the
    // one reported.
    EXPECT_NE(s.message().find("disk full"), std::string::npos) << s.message();
    EXPECT_TRUE(read_file(dir / "T.NTX") == old) << c.file << " " << c.budget;
    // db and env are still alive here, so the temporary file has to be gone when ntx_index_on
    // returns, not when they close.
    EXPECT_EQ(dir_names(dir.path), (std::vector<std::string>{"T.DBF", "T.NTX"}));
  }
}

}  // namespace
