// What an index the user can trust costs: the check that an index fits its
// table when it is opened (entries spread over the whole index compared
// with their records), at 1M and 10M records, the page cache warm and
// cold; and the syncs that order the writes for a power loss (the new
// index pages before the header that switches to them, an appended record
// before its count), per key change and per append, beside the same work
// with every sync left out.
//
// Usage: index_safety_bench WORKDIR [--small | --100m]   (--small: the 1M table only;
// --100m: the open of the 100M table only)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "batch_tables.h"
#include "bench_util.h"
#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::seconds_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "index_safety_bench: %s\n", what.c_str());
  std::exit(1);
}

void ok_or_die(const runtime::Status& s) {
  if (!s.is_ok()) die(s.message());
}

// A file whose sync does nothing: the same writes, no order on the disk.
class NoSyncFile : public runtime::File {
 public:
  explicit NoSyncFile(std::unique_ptr<runtime::File> f) : f_(std::move(f)) {}
  runtime::Result<size_t> read_at(uint64_t o, std::span<std::byte> out) override {
    return f_->read_at(o, out);
  }
  runtime::Status write_at(uint64_t o, std::span<const std::byte> d) override {
    return f_->write_at(o, d);
  }
  runtime::Result<uint64_t> size() override { return f_->size(); }
  runtime::Status truncate(uint64_t n) override { return f_->truncate(n); }
  runtime::Status sync() override { return {}; }
  runtime::Status lock(uint64_t o, uint64_t n, bool x) override { return f_->lock(o, n, x); }
  runtime::Status unlock(uint64_t o, uint64_t n) override { return f_->unlock(o, n); }
  const std::string& host_path() const override { return f_->host_path(); }

 private:
  std::unique_ptr<runtime::File> f_;
};

// The real backend with every opened file's sync left out.
class NoSyncEnv : public runtime::Env {
 public:
  explicit NoSyncEnv(const std::string& dir) : e_(runtime::make_posix_env(dir)) {}
  runtime::Result<std::unique_ptr<runtime::File>> open(const std::string& n, runtime::Access a,
                                                       runtime::Share s) override {
    auto f = e_->open(n, a, s);
    if (!f) return f.status();
    return std::unique_ptr<runtime::File>(std::make_unique<NoSyncFile>(std::move(*f)));
  }
  runtime::Result<std::unique_ptr<NewFile>> create_replacing(const std::string& n) override {
    return e_->create_replacing(n);
  }
  bool exists(const std::string& n) override { return e_->exists(n); }
  std::vector<std::string> list(const std::string& m) override { return e_->list(m); }
  runtime::Status remove(const std::string& n) override { return e_->remove(n); }
  std::string resolve(const std::string& n) override { return e_->resolve(n); }
  std::string resolve_new(const std::string& n) override { return e_->resolve_new(n); }
  std::string current_dir() override { return e_->current_dir(); }
  char current_drive() override { return e_->current_drive(); }
  runtime::LocalTime now() override { return e_->now(); }
  uint64_t monotonic_ms() override { return e_->monotonic_ms(); }
  void sleep_ms(int ms) override { e_->sleep_ms(ms); }
  runtime::Printer& printer() override { return e_->printer(); }
  int free_memory_kb() override { return e_->free_memory_kb(); }

 private:
  std::unique_ptr<runtime::Env> e_;
};

// Drops the page cache of a file (its pages are clean: written long ago).
void drop_cache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Opening the table shared and its NAME index: with the check, and taken
// unchecked (as a rebuild takes it) for the rest of the open's cost.
// At 100M the interactive benchmark's table and NAME index are used (no
// text file beside them: 15 GB the check does not need).
void open_check(const fs::path& dir, long records, const char* name) {
  const bench::Table t = bench::batch_table(dir, name, records);
  const bool huge = records >= 100000000;
  bench::generate(t, !huge);
  const std::string ntx = huge ? "IN100M.NTX" : t.name + "_NAME.NTX";
  auto env = runtime::make_posix_env(dir.string());
  runtime::WorkArea db(*env);
  runtime::EvalContext ctx;
  ctx.db = &db;
  if (!fs::exists(dir / ntx)) {
    std::printf("  building %s...\n", ntx.c_str());
    std::fflush(stdout);
    ok_or_die(db.use(t.name + ".DBF", true));
    ok_or_die(runtime::ntx_index_on(db, "NAME", ntx, false, ctx));
    db.close();
  }
  auto once = [&](bool checked, bool cold) {
    if (cold) {
      drop_cache(t.dbf);
      drop_cache((dir / ntx).string());
    }
    const auto t0 = Clock::now();
    ok_or_die(db.use(t.name + ".DBF", false));
    ok_or_die(runtime::ntx_set_index(db, ntx, ctx, !checked));
    const double s = seconds_since(t0);
    db.close();
    return s;
  };
  for (bool cold : {false, true}) {
    std::vector<double> with, without;
    for (int i = 0; i < (cold ? 11 : 41); ++i) {
      with.push_back(once(true, cold));
      without.push_back(once(false, cold));
    }
    const double w = median(with), wo = median(without);
    std::printf(
        "  open with its index, %-4s %8ld records: %8.3f ms (unchecked %7.3f ms: the check %7.3f "
        "ms; target < 100 ms)\n",
        cold ? "cold" : "warm", records, w * 1e3, wo * 1e3, (w - wo) * 1e3);
    std::fflush(stdout);
  }
}

// Key changes and appends through the work area, shared, under the index.
void sync_cost(const fs::path& dir) {
  const bench::Table t = bench::batch_table(dir, "SYNC100K", 100000);
  bench::generate(t);
  const std::string copy = (dir / "SYNCWORK.DBF").string();
  for (bool synced : {true, false}) {
    fs::copy_file(t.dbf, copy, fs::copy_options::overwrite_existing);
    std::unique_ptr<runtime::Env> env = synced ? runtime::make_posix_env(dir.string())
                                               : std::unique_ptr<runtime::Env>(new NoSyncEnv(dir));
    runtime::WorkArea db(*env);
    runtime::EvalContext ctx;
    ctx.db = &db;
    ok_or_die(db.use("SYNCWORK.DBF", true));
    ok_or_die(runtime::ntx_index_on(db, "NAME", "SYNCWORK.NTX", false, ctx));
    db.close();
    ok_or_die(db.use("SYNCWORK.DBF", false));
    ok_or_die(runtime::ntx_set_index(db, "SYNCWORK.NTX", ctx));
    const int n = 300;
    uint64_t seed = 7;
    auto name = [&] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      char b[40];
      std::snprintf(b, sizeof b, "NEW NAME %u", static_cast<unsigned>(seed >> 40));
      return runtime::Value::chr(b);
    };
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      ok_or_die(db.go_to(static_cast<uint32_t>(1 + (seed >> 33) % 100000)));
      ok_or_die(db.rlock());
      ok_or_die(db.put("NAME", name()));
      db.unlock();
    }
    const double change = seconds_since(t0) / n;
    t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      ok_or_die(db.append_blank());
      ok_or_die(db.put("NAME", name()));
      db.unlock();
    }
    const double append = seconds_since(t0) / n;
    std::printf("  %-22s key change %7.3f ms, append with its key %7.3f ms\n",
                synced ? "with the syncs:" : "every sync left out:", change * 1e3, append * 1e3);
    std::fflush(stdout);
    db.close();
  }
  fs::remove(copy);
  fs::remove(dir / "SYNCWORK.NTX");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: index_safety_bench WORKDIR [--small | --100m]");
  const fs::path dir = fs::absolute(argv[1]);
  const std::string opt = argc > 2 ? argv[2] : "";
  const bool small = opt == "--small";
  if (opt == "--100m") {
    open_check(dir, 100000000, "BATCH100M");
    return 0;
  }
  fs::create_directories(dir);
  std::printf("index_safety_bench: the open-time check of an index\n");
  open_check(dir, 1000000, "BATCH1M");
  if (!small) open_check(dir, 10000000, "BATCH10M");
  std::printf("index_safety_bench: the syncs of changes (100,000 records, NAME index, shared)\n");
  sync_cost(dir);
  return 0;
}
