// The batch operations on big tables, each beside its peer measured in the
// same run: index builds against sqlite3's CREATE INDEX (time and resident
// memory of the process), `korvutil dump --csv` against pgdbf with its
// code-page conversion, the F7 search for a text that is nowhere against
// `grep -c -i -F` over the records written one per line and, in index
// order, against the same search in natural order, and `korvutil pack`
// against cp + sync of the table; `korvutil sqlite` against sqlite3's own
// .import of the CSV that dump --csv writes; and the progress line's cost:
// dump --csv and index with standard error on a terminal, the line drawn,
// against the same with --quiet.
//
// Usage: batch_bench WORKDIR [--10m] [SECTION...]
//   SECTION: index dump search pack sqlite progress (default all). The 1M-record table
//   always; --10m (or KORV_BENCH_10M=1) adds the 10M one. KORV_BENCH_RUNS:
//   runs per figure (default 5), the median shown.
// Tables (140-byte records, every tenth deleted), their text files and the
// sqlite copies are written into WORKDIR once and reused.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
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

// Runs a program (stdout to `out`), its wall time and peak resident memory.
Run run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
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

int runs_per_figure() {
  const char* e = std::getenv("KORV_BENCH_RUNS");
  int n = e ? std::atoi(e) : 5;
  return n > 0 ? n : 5;
}

void row(const char* what, double korv, const char* peer, double ref, const char* extra = "") {
  std::printf("  %-34s korv %8.3f s   %-26s %8.3f s   ratio %5.2f %s\n", what, korv, peer, ref,
              korv / ref, extra);
  std::fflush(stdout);
}

// An index of the table on one of its fields: IN1M, IC10M ...
std::string index_name(const Table& t, const char* field) {
  return std::string("I") + field[0] + t.name.substr(5);
}

const std::string kKorvutil = std::string(KORV_BINARY_DIR) + "/korvutil";

void bench_index(const Table& t, int runs) {
  load_sqlite(t);
  struct Col {
    const char* label;
    const char* field;
  };
  for (Col c : {Col{"index NAME C(30)", "NAME"}, Col{"index CODE N(8)", "CODE"}}) {
    std::vector<double> k, q;
    long k_rss = 0, q_rss = 0;
    const std::string ntx = fs::path(t.dbf).parent_path() / index_name(t, c.field);
    const std::string col = c.field[0] == 'N' ? "name" : "code";
    for (int i = 0; i < runs; ++i) {
      Run a = run({kKorvutil, "index", t.dbf, ntx, c.field});
      k.push_back(a.s);
      k_rss = std::max(k_rss, a.rss_kb);
      Run b = run({"sqlite3", t.sqlite, "CREATE INDEX i ON t(" + col + ")"});
      q.push_back(b.s);
      q_rss = std::max(q_rss, b.rss_kb);
      (void)run({"sqlite3", t.sqlite, "DROP INDEX i"});
    }
    char extra[96];
    std::snprintf(extra, sizeof extra, "(resident: korv %ld MB, sqlite %ld MB)", k_rss / 1024,
                  q_rss / 1024);
    row(c.label, median(k), "sqlite3 CREATE INDEX", median(q), extra);
  }
}

void bench_dump(const Table& t, int runs) {
  const bool peer = sh("command -v pgdbf >/dev/null").rc == 0;
  std::vector<double> k, p;
  long k_rss = 0;
  for (int i = 0; i < runs; ++i) {
    Run a = run({kKorvutil, "dump", t.dbf, "--csv"});
    k.push_back(a.s);
    k_rss = std::max(k_rss, a.rss_kb);
    if (peer) p.push_back(run({"pgdbf", "-s", "cp866", t.dbf}).s);
  }
  char extra[64];
  std::snprintf(extra, sizeof extra, "(korv resident %ld MB)", k_rss / 1024);
  if (peer)
    row("dump --csv (UTF-8)", median(k), "pgdbf -s cp866", median(p), extra);
  else
    std::printf("  dump --csv (UTF-8)                 korv %8.3f s   (pgdbf not installed)\n",
                median(k));
}

void bench_pack(const Table& t, int runs) {
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string copy = dir / "PACKCOPY.DBF", peer = dir / "CPCOPY.DBF";
  auto fresh_copy = [&] {
    fs::copy_file(t.dbf, copy, fs::copy_options::overwrite_existing);
    (void)sh("sync");
  };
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

void bench_search(const Table& t, int runs) {
  const fs::path dir = fs::path(t.dbf).parent_path();
  const std::string ntx = (dir / index_name(t, "NAME")).string();
  if (!fs::exists(ntx + ".NTX")) (void)run({kKorvutil, "index", t.dbf, ntx, "NAME"});
  auto env = runtime::make_posix_env(dir.string());
  BenchTerminal term;
  runtime::Runtime rt(*env, term);
  core::Globals g;
  core::App app{rt, g, {}, program::entry_points()};
  int status = 0;
  if (!core::startup(app, {t.name}, status)) {
    std::fprintf(stderr, "start-up failed\n");
    std::exit(1);
  }
  g.WNEXPAND = g.WNSHRINK = false;  // no window animation in the figures
  const std::string text = "zzqqxx";
  // One search from the top in the given use and order; the seconds.
  auto search = [&](bool exclusive, bool indexed) {
    if (runtime::Status s = rt.db.use(t.name, exclusive); !s) {
      std::fprintf(stderr, "open: %s\n", s.message().c_str());
      std::exit(1);
    }
    if (indexed) runtime::must(runtime::ntx_set_index(rt.db, index_name(t, "NAME"), rt.eval_ctx()));
    runtime::must(rt.db.go_top());
    const uint32_t start = rt.db.recno();
    g.SEARCHKEY.clear();
    term.keys.clear();
    for (char ch : text) term.keys.push_back(static_cast<unsigned char>(ch));
    term.keys.push_back(runtime::key::Enter);
    auto s0 = Clock::now();
    edit::SEARCH_REC(app);
    double s = seconds_since(s0);
    if (rt.db.recno() != start) std::printf("  (the search moved: it found something)\n");
    rt.db.close();
    return s;
  };
  std::vector<double> nat, grep, shared, excl;
  for (int i = 0; i < runs; ++i) {
    nat.push_back(search(false, false));
    grep.push_back(sh("LC_ALL=C grep -c -i -F '" + text + "' '" + t.txt + "' >/dev/null; true").s);
    shared.push_back(search(false, true));
    excl.push_back(search(true, true));
  }
  row("F7 search, nowhere, natural order", median(nat), "grep -c -i -F", median(grep));
  row("F7 search, nowhere, NTX, shared", median(shared), "search in natural order", median(nat));
  row("F7 search, nowhere, NTX, exclusive", median(excl), "search in natural order", median(nat));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr, "usage: batch_bench WORKDIR [--10m] [index|dump|search|pack|sqlite|progress...]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  fs::create_directories(dir);
  bool big = std::getenv("KORV_BENCH_10M") && std::string(std::getenv("KORV_BENCH_10M")) == "1";
  std::vector<std::string> sections;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--10m")
      big = true;
    else
      sections.push_back(argv[i]);
  }
  auto want = [&](const char* s) {
    return sections.empty() || std::find(sections.begin(), sections.end(), s) != sections.end();
  };
  const int runs = runs_per_figure();
  std::vector<long> sizes = {1000000};
  if (big) sizes.push_back(10000000);
  for (long n : sizes) {
    const Table t = bench::batch_table(dir, n == 1000000 ? "BATCH1M" : "BATCH10M", n);
    bench::generate(t);
    (void)sh("cat '" + t.dbf + "' '" + t.txt + "' >/dev/null");  // the page cache warm
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) load[0] = -1;
    std::printf("%ld records (140 bytes each), median of %d runs, load average %.1f:\n", n, runs,
                load[0]);
    if (want("index")) bench_index(t, runs);
    if (want("dump")) bench_dump(t, runs);
    if (want("search")) bench_search(t, runs);
    if (want("pack")) bench_pack(t, runs);
    if (want("sqlite")) bench_sqlite(t, runs);
    if (want("progress")) bench_progress(t, runs);
  }
  return 0;
}
