// The batch operations on big tables, each beside its peer measured in the
// same run: index builds against sqlite3's CREATE INDEX (time and resident
// memory of the process), `korvutil check` of those indexes against their
// build, `korvutil dump --csv` against pgdbf with its code-page
// conversion, the F7 search for a text that is nowhere against `grep -c -i
// -F` over the records written one per line and, in index order, against
// the same search in natural order, and `korvutil pack` against cp + sync
// of the table; `korvutil sqlite` against sqlite3's own .import of the CSV
// that dump --csv writes; the progress line's cost: dump --csv and index
// with standard error on a terminal, the line drawn, against the same with
// --quiet; and every whole-table pass on a cold file (evicted from the page
// cache with vmtouch) against `cat TABLE > /dev/null` on the same cold file.
// The index, check, dump and search figures are measured on all the
// processors and again on two (taskset -c 0,1; the peers too).
//
// Usage: batch_bench WORKDIR [--10m] [--100m] [--only] [SECTION...]
//   SECTION: index check dump search pack sqlite load progress cold (default all).
//   The 1M-record table always; --10m (or KORV_BENCH_10M=1) adds the 10M
//   one, --100m (or KORV_BENCH_100M=1) the 10M and the 100M one (14 GB,
//   with its text file and sqlite copy about 38 GB: made once after a check
//   of the free space, and reused); --only: the biggest of them alone.
//   KORV_BENCH_RUNS: runs per figure
//   (default 5; at 100M KORV_BENCH_RUNS_100M, default 1), the median shown.
//   KORV_BENCH_2CORES=0 leaves out the figures on two processors.
// Tables (140-byte records, every tenth deleted), their text files and the
// sqlite copies are written into WORKDIR once and reused. At 100M the table
// and its peers' files do not all fit the page cache: each figure reads its
// own file once before it is timed.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch_tables.h"
#include "bench_util.h"
#include "core/core.h"
#include "core/state/app.h"
#include "edit/edit.h"
#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/engines/runtime.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminal.h"
#include "tools/program.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;
using bench::Table;

void sql(sqlite3* db, const std::string& q) {
  char* err = nullptr;
  if (sqlite3_exec(db, q.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::exit(1);
  }
}

// The NAME and CODE columns in an sqlite table, loaded from the .DBF once.
void load_sqlite(const Table& t) {
  if (fs::exists(t.sqlite + ".done")) return;
  std::printf("  loading %s...\n", t.sqlite.c_str());
  std::fflush(stdout);
  fs::remove(t.sqlite);
  sqlite3* sq = nullptr;
  if (sqlite3_open(t.sqlite.c_str(), &sq) != SQLITE_OK) std::exit(1);
  sql(sq, "PRAGMA journal_mode=OFF");
  sql(sq, "CREATE TABLE t(name TEXT, code INTEGER)");
  sql(sq, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sq, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  std::ifstream in(t.dbf, std::ios::binary);
  int reclen = 0;
  const std::string h = bench::dbf_header(bench::kFields, t.records, reclen);
  in.seekg(static_cast<std::streamoff>(h.size()));
  std::string rec(static_cast<size_t>(reclen), ' ');
  for (long r = 0; r < t.records; ++r) {
    in.read(rec.data(), reclen);
    sqlite3_bind_text(ins, 1, rec.data() + 1, 30, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, std::atol(rec.substr(31, 8).c_str()));
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sql(sq, "COMMIT");
  sqlite3_close(sq);
  std::ofstream(t.sqlite + ".done") << "ok\n";
}

struct Run {
  double s = 0;
  long rss_kb = 0;
  int rc = 0;
};

// The figures in progress are on two processors (taskset -c 0,1).
bool g_two_cores = false;

// This process on the processors its children run on (the in-process
// search) and back.
class Affinity {
 public:
  Affinity() {
    CPU_ZERO(&saved_);
    have_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!g_two_cores) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    (void)sched_setaffinity(0, sizeof two, &two);
  }
  ~Affinity() {
    if (have_) (void)sched_setaffinity(0, sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  bool have_ = false;
};

// Runs a program (stdout to `out`), its wall time and peak resident memory;
// on two processors with g_two_cores.
Run run(std::vector<std::string> argv, const std::string& out = "/dev/null") {
  if (g_two_cores) argv.insert(argv.begin(), {"taskset", "-c", "0,1"});
  // The child's peak resident memory starts from this process's at the
  // fork: what an earlier figure freed goes back to the system first.
  malloc_trim(0);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 1);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  Run r;
  r.s = seconds_since(t0);
  r.rss_kb = ru.ru_maxrss;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (r.rc != 0) std::fprintf(stderr, "  (exit %d: %s)\n", r.rc, argv[0].c_str());
  return r;
}

Run sh(const std::string& cmd) { return run({"/bin/sh", "-c", cmd}); }

// Reads a file once, so that the figure after it finds it in the page cache.
void warm(const std::string& path) {
  const bool two = g_two_cores;
  g_two_cores = false;
  (void)sh("cat '" + path + "' >/dev/null");
  g_two_cores = two;
}

bool have_vmtouch() { return sh("command -v vmtouch >/dev/null").rc == 0; }
// Drops a file's pages from the page cache (the next read goes to the disk).
void evict(const std::string& path) { (void)sh("vmtouch -q -e '" + path + "'"); }

// Free bytes on the file system of `dir`.
uint64_t free_bytes(const fs::path& dir) {
  std::error_code ec;
  const fs::space_info si = fs::space(dir, ec);
  return ec ? 0 : si.available;
}

// Says so and gives false when `dir` has less than `need` bytes free.
bool room(const fs::path& dir, uint64_t need, const char* what) {
  const uint64_t have = free_bytes(dir);
  if (have >= need) return true;
  std::printf("  (%s skipped: it needs %.1f GB free in %s, %.1f GB are)\n", what, need / 1e9,
              dir.c_str(), have / 1e9);
  std::fflush(stdout);
  return false;
}

// The same with standard error on a pseudo-terminal (read and dropped
// meanwhile), as a user at a terminal runs it.
Run run_on_terminal(const std::vector<std::string>& argv) {
  malloc_trim(0);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return Run{0, 0, -1};
  const std::string slave = ::ptsname(master);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
    int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (tty >= 0) dup2(tty, 2);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  char buf[4096];
  for (;;) {
    struct pollfd pf {
      master, POLLIN, 0
    };
    if (::poll(&pf, 1, 20) > 0 && ::read(master, buf, sizeof buf) <= 0) {
    }
    if (wait4(pid, &st, WNOHANG, &ru) == pid) break;
  }
  Run r;
  r.s = seconds_since(t0);
  r.rss_kb = ru.ru_maxrss;
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  ::close(master);
  if (r.rc != 0) std::fprintf(stderr, "  (exit %d: %s)\n", r.rc, argv[0].c_str());
  return r;
}

int runs_per_figure(long records) {
  const bool huge = records >= 100000000;
  const char* e = std::getenv(huge ? "KORV_BENCH_RUNS_100M" : "KORV_BENCH_RUNS");
  const int dflt = huge ? 1 : 5;
  int n = e ? std::atoi(e) : dflt;
  return n > 0 ? n : dflt;
}

void row(const char* what, double korv, const char* peer, double ref, const char* extra = "") {
  std::printf("  %-34s korv %8.3f s   %-26s %8.3f s   ratio %5.2f %s\n", what, korv, peer, ref,
              korv / ref, extra);
  std::fflush(stdout);
}

const char* cores_label() { return g_two_cores ? "[2 cores] " : ""; }
// A figure's label with the processors it ran on.
std::string label(const char* what) { return std::string(cores_label()) + what; }

// An index of the table on one of its fields: IN1M, IC10M ...
std::string index_name(const Table& t, const char* field) {
  return std::string("I") + field[0] + t.name.substr(5);
}

const std::string kKorvutil = std::string(KORV_BINARY_DIR) + "/korvutil";

struct Col {
  const char* label;
  const char* field;
};
const Col kCols[] = {{"index NAME C(30)", "NAME"}, {"index CODE N(8)", "CODE"}};

// The build's median per column, for the check beside it.
double g_build_s[2] = {0, 0};

void bench_index(const Table& t, int runs) {
  load_sqlite(t);
  for (size_t ci = 0; ci < 2; ++ci) {
    const Col c = kCols[ci];
    std::vector<double> k, q;
    long k_rss = 0, q_rss = 0;
    const std::string ntx = fs::path(t.dbf).parent_path() / index_name(t, c.field);
    const std::string col = c.field[0] == 'N' ? "name" : "code";
    for (int i = 0; i < runs; ++i) {
      fs::remove(ntx + ".NTX");  // one copy on the disk while it is built
      warm(t.dbf);
      Run a = run({kKorvutil, "index", t.dbf, ntx, c.field});
      k.push_back(a.s);
      k_rss = std::max(k_rss, a.rss_kb);
      warm(t.sqlite);
      // sqlite's sort writes temporary files as large as the index: where
      // the disk has no room for them it sorts in memory (which took it
      // longer at 100M).
      const bool tight = free_bytes(fs::path(t.sqlite).parent_path()) <
                         3 * static_cast<uint64_t>(t.records) * 50 + (4ull << 30);
      const std::string pragma = tight ? "PRAGMA temp_store=MEMORY; " : "";
      if (tight && i == 0) std::printf("  (sqlite sorts in memory: the disk is short of room)\n");
      Run b = run({"sqlite3", t.sqlite, pragma + "CREATE INDEX i ON t(" + col + ")"});
      q.push_back(b.s);
      q_rss = std::max(q_rss, b.rss_kb);
      (void)run({"sqlite3", t.sqlite, "DROP INDEX i"});
    }
    char extra[96];
    std::snprintf(extra, sizeof extra, "(resident: korv %ld MB, sqlite %ld MB)", k_rss / 1024,
                  q_rss / 1024);
    g_build_s[ci] = median(k);
    row(label(c.label).c_str(), median(k), "sqlite3 CREATE INDEX", median(q), extra);
  }
}

// korvutil check of the table with each index, beside the build of that
// index in the same run.
void bench_check(const Table& t, int runs) {
  for (size_t ci = 0; ci < 2; ++ci) {
    const Col c = kCols[ci];
    const std::string ntx = fs::path(t.dbf).parent_path() / index_name(t, c.field);
    if (!fs::exists(ntx + ".NTX")) (void)run({kKorvutil, "index", t.dbf, ntx, c.field});
    std::vector<double> k, b;
    long k_rss = 0;
    for (int i = 0; i < runs; ++i) {
      warm(t.dbf);
      warm(ntx + ".NTX");
      Run a = run({kKorvutil, "check", t.dbf, ntx});
      k.push_back(a.s);
      k_rss = std::max(k_rss, a.rss_kb);
      warm(t.dbf);
      fs::remove(ntx + ".NTX");
      b.push_back(run({kKorvutil, "index", t.dbf, ntx, c.field}).s);
    }
    char extra[64];
    std::snprintf(extra, sizeof extra, "(korv resident %ld MB)", k_rss / 1024);
    const std::string what = std::string("check ") + c.field;
    row(label(what.c_str()).c_str(), median(k), "its index build", median(b), extra);
  }
}

void bench_dump(const Table& t, int runs) {
  const bool peer = sh("command -v pgdbf >/dev/null").rc == 0;
  std::vector<double> k, p;
  long k_rss = 0;
  for (int i = 0; i < runs; ++i) {
    warm(t.dbf);
    Run a = run({kKorvutil, "dump", t.dbf, "--csv"});
    k.push_back(a.s);
    k_rss = std::max(k_rss, a.rss_kb);
    if (peer) p.push_back(run({"pgdbf", "-s", "cp866", t.dbf}).s);
  }
  char extra[64];
  std::snprintf(extra, sizeof extra, "(korv resident %ld MB)", k_rss / 1024);
  if (peer)
    row(label("dump --csv (UTF-8)").c_str(), median(k), "pgdbf -s cp866", median(p), extra);
  else
    std::printf("  %sdump --csv (UTF-8)                 korv %8.3f s   (pgdbf not installed)\n",
                cores_label(), median(k));
}

void bench_pack(const Table& t, int runs) {
  // A folder of its own: a pack looks at the indexes beside its table.
  const fs::path dir = fs::path(t.dbf).parent_path() / "pack";
  fs::create_directories(dir);
  const std::string copy = dir / "PACKCOPY.DBF", peer = dir / "CPCOPY.DBF";
  auto fresh_copy = [&] {
    fs::copy_file(t.dbf, copy, fs::copy_options::overwrite_existing);
    (void)sh("sync");
  };
  // The copy, and the packed table beside it until the rename.
  if (!room(dir, 2 * fs::file_size(t.dbf) + (1u << 30), "pack")) return;
  auto env = runtime::make_posix_env(dir.string());
  std::vector<double> k, prog, c;
  for (int i = 0; i < runs; ++i) {
    fresh_copy();
    k.push_back(run({kKorvutil, "pack", copy}).s);
    // The program's pack: the same work area call, in process.
    fresh_copy();
    auto t0 = Clock::now();
    {
      runtime::WorkArea db(*env);
      runtime::must(db.use("PACKCOPY", true));
      runtime::must(db.pack());
    }
    prog.push_back(seconds_since(t0));
    fs::remove(peer);
    (void)sh("sync");
    c.push_back(sh("cp '" + t.dbf + "' '" + peer + "' && sync '" + peer + "'").s);
    fs::remove(peer);
  }
  fs::remove(copy);
  row("korvutil pack (10% deleted)", median(k), "cp + sync", median(c));
  row("pack in the program", median(prog), "cp + sync", median(c));
}

// Types the search text into the box; polls during the search find
// nothing; the "String not found" box gets a key.
class BenchTerminal : public runtime::Terminal {
 public:
  void enter() override { entered_ = true; }
  void leave() override { entered_ = false; }
  bool entered() const override { return entered_; }
  void console_write(std::string_view) override {}
  void show(const runtime::Screen&) override {}
  std::optional<int> read_key(int timeout_ms) override {
    if (!keys.empty()) {
      int k = keys.front();
      keys.pop_front();
      return k;
    }
    if (timeout_ms < 0) return ' ';
    return std::nullopt;
  }
  runtime::Modifiers held() override { return {}; }
  void tone(int, int, bool) override {}
  bool is_color() override { return true; }
  int bios_attr() override { return 7; }
  std::deque<int> keys;

 private:
  bool entered_ = false;
};

// The program started on a table, for F7 searches in this process.
class SearchRig {
 public:
  explicit SearchRig(const Table& t)
      : t_(t),
        env_(runtime::make_posix_env(fs::path(t.dbf).parent_path().string())),
        rt_(*env_, term_),
        app_{rt_, g_, {}, program::entry_points()} {
    int status = 0;
    if (!core::startup(app_, {t.name}, status)) {
      std::fprintf(stderr, "start-up failed\n");
      std::exit(1);
    }
    g_.WNEXPAND = g_.WNSHRINK = false;  // no window animation in the figures
  }

  // One search for a text that is nowhere from the top in the given use
  // and order; the seconds.
  double search(bool exclusive, bool indexed) {
    const std::string text = "zzqqxx";
    if (runtime::Status s = rt_.db.use(t_.name, exclusive); !s) {
      std::fprintf(stderr, "open: %s\n", s.message().c_str());
      std::exit(1);
    }
    if (indexed)
      runtime::must(runtime::ntx_set_index(rt_.db, index_name(t_, "NAME"), rt_.eval_ctx()));
    runtime::must(rt_.db.go_top());
    const uint32_t start = rt_.db.recno();
    g_.SEARCHKEY.clear();
    term_.keys.clear();
    for (char ch : text) term_.keys.push_back(static_cast<unsigned char>(ch));
    term_.keys.push_back(runtime::key::Enter);
    auto s0 = Clock::now();
    edit::SEARCH_REC(app_);
    double s = seconds_since(s0);
    if (rt_.db.recno() != start) std::printf("  (the search moved: it found something)\n");
    rt_.db.close();
    return s;
  }

 private:
  const Table& t_;
  std::unique_ptr<runtime::Env> env_;
  BenchTerminal term_;
  runtime::Runtime rt_;
  core::Globals g_;
  core::App app_;
};

void bench_search(const Table& t, int runs) {
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string ntx = (dir / index_name(t, "NAME")).string();
  if (!fs::exists(ntx + ".NTX")) (void)run({kKorvutil, "index", t.dbf, ntx, "NAME"});
  SearchRig rig(t);
  const std::string text = "zzqqxx";
  auto search = [&](bool exclusive, bool indexed) { return rig.search(exclusive, indexed); };
  std::vector<double> nat, grep, shared, excl;
  for (int i = 0; i < runs; ++i) {
    Affinity on;  // the search runs in this process
    warm(t.dbf);
    nat.push_back(search(false, false));
    warm(t.txt);
    grep.push_back(sh("LC_ALL=C grep -c -i -F '" + text + "' '" + t.txt + "' >/dev/null; true").s);
    warm(t.dbf);
    shared.push_back(search(false, true));
    excl.push_back(search(true, true));
  }
  row(label("F7 search, nowhere, natural order").c_str(), median(nat), "grep -c -i -F",
      median(grep));
  row(label("F7 search, nowhere, NTX, shared").c_str(), median(shared), "search in natural order",
      median(nat));
  row(label("F7 search, nowhere, NTX, exclusive").c_str(), median(excl), "search in natural order",
      median(nat));
}

// korvutil sqlite into a new database against sqlite3 importing the CSV
// that dump --csv writes (written once, beside the table) into a new one.
void bench_sqlite(const Table& t, int runs) {
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string csv = dir / (t.name + ".CSV");
  if (!fs::exists(csv)) (void)run({kKorvutil, "dump", t.dbf, "--csv"}, csv);
  const std::string ours = dir / "OURS.db", peer = dir / "PEER.db";
  std::vector<double> k, q;
  long k_rss = 0, q_rss = 0;
  for (int i = 0; i < runs; ++i) {
    fs::remove(ours);
    fs::remove(peer);
    Run a = run({kKorvutil, "sqlite", t.dbf, ours, "--table", "t"});
    k.push_back(a.s);
    k_rss = std::max(k_rss, a.rss_kb);
    Run b = run({"sqlite3", peer, ".import --csv " + csv + " t"});
    q.push_back(b.s);
    q_rss = std::max(q_rss, b.rss_kb);
  }
  fs::remove(ours);
  fs::remove(peer);
  char extra[96];
  std::snprintf(extra, sizeof extra, "(resident: korv %ld MB, sqlite %ld MB)", k_rss / 1024,
                q_rss / 1024);
  row("sqlite (typed columns)", median(k), "sqlite3 .import of the CSV", median(q), extra);
}

// `korvutil load` of the CSV that dump --csv writes into an empty table of
// the same structure, against sqlite3's own .import of that CSV.
void bench_load(const Table& t, int runs) {
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string csv = dir / (t.name + ".CSV");
  if (!fs::exists(csv)) (void)run({kKorvutil, "dump", t.dbf, "--csv"}, csv);
  // The table's header with no records: the structure to load into.
  std::string head(32, '\0');
  {
    std::ifstream in(t.dbf, std::ios::binary);
    in.read(head.data(), 32);
    const size_t len = static_cast<unsigned char>(head[8]) | static_cast<unsigned char>(head[9])
                                                                 << 8;
    head.resize(len);
    in.read(head.data() + 32, static_cast<std::streamsize>(len - 32));
  }
  for (int i = 4; i < 8; ++i) head[static_cast<size_t>(i)] = 0;
  head += '\x1A';
  const std::string ours = dir / "LOADED.DBF", peer = dir / "PEER.db";
  std::vector<double> k, q;
  long k_rss = 0;
  for (int i = 0; i < runs; ++i) {
    {
      std::ofstream out(ours, std::ios::binary | std::ios::trunc);
      out << head;
    }
    fs::remove(peer);
    Run a = run({kKorvutil, "load", "--quiet", ours, csv});
    k.push_back(a.s);
    k_rss = std::max(k_rss, a.rss_kb);
    q.push_back(run({"sqlite3", peer, ".import --csv " + csv + " t"}).s);
  }
  fs::remove(ours);
  fs::remove(peer);
  char extra[64];
  std::snprintf(extra, sizeof extra, "(resident: korv %ld MB)", k_rss / 1024);
  row("load of dump's CSV", median(k), "sqlite3 .import of the CSV", median(q), extra);
}

// The progress line drawn (standard error a terminal) against --quiet.
void bench_progress(const Table& t, int runs) {
  const std::string ntx = fs::path(t.dbf).parent_path() / "IPROG.NTX";
  const struct {
    const char* label;
    std::vector<std::string> argv;
  } cmds[] = {
      {"dump --csv, progress line", {kKorvutil, "dump", t.dbf, "--csv"}},
      {"index NAME, progress line", {kKorvutil, "index", t.dbf, ntx, "NAME"}},
  };
  for (const auto& c : cmds) {
    std::vector<double> shown, quiet;
    for (int i = 0; i < runs; ++i) {
      shown.push_back(run_on_terminal(c.argv).s);
      std::vector<std::string> q = c.argv;
      q.push_back("--quiet");
      quiet.push_back(run_on_terminal(q).s);
    }
    row(c.label, median(shown), "the same with --quiet", median(quiet));
  }
  fs::remove(ntx);
}

// Every whole-table pass on a cold table (its pages and its index's
// dropped from the page cache first), beside `cat TABLE > /dev/null` on the
// same cold file.
void bench_cold(const Table& t, int runs) {
  if (!have_vmtouch()) {
    std::printf("  (cold figures skipped: vmtouch is not installed)\n");
    return;
  }
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string ntx = (dir / index_name(t, "NAME")).string();
  if (!fs::exists(ntx + ".NTX")) (void)run({kKorvutil, "index", t.dbf, ntx, "NAME"});
  auto cold = [&](const std::function<double()>& pass) {
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
      evict(t.dbf);
      evict(ntx + ".NTX");
      v.push_back(pass());
    }
    return median(v);
  };
  const double cat = cold([&] { return sh("cat '" + t.dbf + "' >/dev/null").s; });
  auto line = [&](const char* what, double korv) { row(what, korv, "cat TABLE, cold", cat); };
  line("cold index NAME", cold([&] { return run({kKorvutil, "index", t.dbf, ntx, "NAME"}).s; }));
  line("cold check NAME", cold([&] { return run({kKorvutil, "check", t.dbf, ntx}).s; }));
  line("cold dump --csv", cold([&] { return run({kKorvutil, "dump", t.dbf, "--csv"}).s; }));
  SearchRig rig(t);
  line("cold F7 search, nowhere", cold([&] { return rig.search(false, false); }));
  if (room(dir, 2 * fs::file_size(t.dbf) + (1u << 30), "cold pack")) {
    fs::create_directories(dir / "pack");
    const std::string copy = dir / "pack" / "PACKCOPY.DBF";
    std::vector<double> v;
    for (int i = 0; i < runs; ++i) {
      fs::copy_file(t.dbf, copy, fs::copy_options::overwrite_existing);
      (void)sh("sync");
      evict(copy);
      v.push_back(run({kKorvutil, "pack", copy}).s);
    }
    fs::remove(copy);
    line("cold korvutil pack", median(v));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: batch_bench WORKDIR [--10m] [--100m] "
                 "[index|check|dump|search|pack|sqlite|load|progress|cold...]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  fs::create_directories(dir);
  bool big = std::getenv("KORV_BENCH_10M") && std::string(std::getenv("KORV_BENCH_10M")) == "1";
  bool huge_flag = false, only = false;
  std::vector<std::string> sections;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--10m")
      big = true;
    else if (std::string(argv[i]) == "--100m")
      huge_flag = true;
    else if (std::string(argv[i]) == "--only")
      only = true;
    else
      sections.push_back(argv[i]);
  }
  auto want = [&](const char* s) {
    return sections.empty() || std::find(sections.begin(), sections.end(), s) != sections.end();
  };
  const char* e100 = std::getenv("KORV_BENCH_100M");
  const bool huge = huge_flag || (e100 && std::string(e100) == "1");
  const char* e2 = std::getenv("KORV_BENCH_2CORES");
  const bool two = !(e2 && std::string(e2) == "0");
  std::vector<long> sizes = {1000000};
  if (big || huge) sizes.push_back(10000000);
  if (huge) sizes.push_back(100000000);
  // --only: the biggest size asked for alone.
  if (only) sizes.erase(sizes.begin(), sizes.end() - 1);
  for (long n : sizes) {
    const int runs = runs_per_figure(n);
    const bool huge_table = n >= 100000000;
    const std::string name = n == 1000000 ? "BATCH1M" : n == 10000000 ? "BATCH10M" : "BATCH100M";
    const Table t = bench::batch_table(dir, name, n);
    // The table, its text file and the sqlite copy of two columns: about
    // 375 bytes a record. The biggest keeps its table; the peers' files are
    // made while their figures need them and removed after, so that the
    // disk holds one of them at a time beside the table and its indexes.
    const uint64_t need =
        huge_table ? static_cast<uint64_t>(n) * 200 : static_cast<uint64_t>(n) * 375;
    if (!fs::exists(t.dbf) && !room(dir, need + (4ull << 30), ("the " + name + " table").c_str()))
      continue;
    bench::generate(t, !huge_table);
    warm(t.dbf);  // the page cache warm
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%ld records (140 bytes each), median of %d runs, load average %.1f:\n", n, runs,
                load[0]);
    // Each section on all the processors, then on two.
    auto both = [&](const char* section, void (*f)(const Table&, int)) {
      if (!want(section)) return;
      for (bool on_two : {false, true}) {
        if (on_two && !two) continue;
        g_two_cores = on_two;
        f(t, runs);
      }
      g_two_cores = false;
    };
    if (want("index") &&
        (fs::exists(t.sqlite + ".done") ||
         room(dir, static_cast<uint64_t>(n) * 100 + (8ull << 30), "the sqlite copy"))) {
      both("index", bench_index);
      if (huge_table) {
        fs::remove(t.sqlite);
        fs::remove(t.sqlite + ".done");
      }
    }
    both("check", bench_check);
    both("dump", bench_dump);
    if (want("search") &&
        (fs::exists(t.txt) ||
         room(dir, static_cast<uint64_t>(n) * 150 + (4ull << 30), "the text file"))) {
      bench::generate_text(t);
      both("search", bench_search);
      if (huge_table) fs::remove(t.txt);
    }
    if (want("pack")) bench_pack(t, runs);
    // korvutil sqlite writes the table's copy, sqlite3 its own and the CSV.
    if (want("sqlite") &&
        (!huge_table || room(dir, static_cast<uint64_t>(n) * 500, "korvutil sqlite")))
      bench_sqlite(t, runs);
    if (want("load") && (!huge_table || room(dir, static_cast<uint64_t>(n) * 400, "korvutil load")))
      bench_load(t, runs);
    if (want("progress")) bench_progress(t, runs);
    if (want("cold")) bench_cold(t, runs);
  }
  return 0;
}
