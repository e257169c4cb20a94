// What a user of a big table waits for, in a real pseudo-terminal: korv
// started on a 10M-record table (and, with KORV_BENCH_100M=1, a 100M one)
// until its first screen has settled, Ctrl-PgDn / Ctrl-PgUp there and PgDn
// page after page, and korv's resident memory after them, in natural order
// and under an NTX index on NAME; each beside the same on a 10-record table
// of the same layout (the program's own floor) and the first screen beside
// a program that only marks its screen settled (the floor of the terminal
// and the process start). Then the first screen and Ctrl-PgDn of a cold
// table (its pages, its index's and the program's dropped from the page
// cache with vmtouch) beside the same of the cold 10-record table and the
// cold marking program. korv runs as the product's main with each settled
// screen marked, read through libvterm as the end-to-end tests do.
//
// Usage: interactive_bench WORKDIR [RECORDS]   (default 10,000,000)
// The tables (the batch benchmark's, reused) and their NAME indexes are
// written into WORKDIR once. KORV_BENCH_RUNS: runs per figure (default 9).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch_tables.h"
#include "bench_util.h"
#include "e2e/vterm_harness.h"

namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::median;
using bench::seconds_since;

const std::string kKorv = std::string(KORV_BINARY_DIR) + "/bench/korv_marked";
const std::string kKorvutil = std::string(KORV_BINARY_DIR) + "/korvutil";

int runs_per_figure() {
  const char* e = std::getenv("KORV_BENCH_RUNS");
  int n = e ? std::atoi(e) : 9;
  return n > 0 ? n : 9;
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "interactive_bench: %s\n", why.c_str());
  std::exit(1);
}

// The screen below the status line (which shows the time of day, and
// asterisks for a record number past five digits).
std::string grid(const e2e::VTermHarness& t) {
  std::string s;
  for (int r = 1; r < t.rows(); ++r) s += t.row_text(r) + "\n";
  return s;
}

struct Figures {
  double first_screen = 0;             // seconds
  double to_end = 0;                   // seconds per Ctrl-PgDn from the first record
  double to_top = 0;                   // seconds per Ctrl-PgUp from the last
  double page_down = 0;                // seconds per PgDn, page after page from the top
  long rss_kb = 0;                     // korv's peak resident memory after all that
  std::string top_screen, end_screen;  // the first screen, the one of Ctrl-PgDn
};

// The peak resident memory of a running process.
long peak_rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

bool have_vmtouch() { return std::system("command -v vmtouch >/dev/null") == 0; }
void evict(const std::string& path) {
  (void)std::system(("vmtouch -q -e '" + path + "' >/dev/null 2>&1").c_str());
}

constexpr int kPages = 10;  // PgDn keys a run

// korv on `table` (with `index` when given), `runs` times: the first screen,
// then Ctrl-PgDn and Ctrl-PgUp in turn `keys` times. Each figure lasts until
// the terminal shows the whole screen the key leads to (a first run, not
// counted, learns the screens); the mark of the settled screen, which comes
// after a quiet moment, is waited for before the next key, untimed.
Figures measure(const fs::path& dir, const bench::Table& t, const std::string& index, int runs,
                int keys) {
  std::vector<std::string> argv = {kKorv, t.name};
  if (!index.empty()) argv.push_back(index);
  auto start = [&](e2e::VTermHarness& term) {
    if (!term.start(argv, dir.string())) die("cannot start " + kKorv);
  };
  std::string top_screen, end_screen;
  std::vector<std::string> pages;  // the screens PgDn leads to from the top
  {
    e2e::VTermHarness term;
    start(term);
    if (!term.wait_until([&] { return term.row_text(0).substr(0, 4) == "Rec:"; }, 60000) ||
        !term.wait_idle(60000))
      die("no first screen for " + t.name + ":\n" + term.screen_text());
    top_screen = grid(term);
    term.send_key(VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL);
    if (!term.wait_idle()) die("Ctrl-PgDn did not settle");
    end_screen = grid(term);
    if (end_screen == top_screen) die("Ctrl-PgDn did not move:\n" + term.screen_text());
    term.send_key(VTERM_KEY_PAGEUP, VTERM_MOD_CTRL);
    if (!term.wait_idle() || grid(term) != top_screen)
      die("Ctrl-PgUp did not come back:\n" + term.screen_text());
    for (int k = 0; k < kPages; ++k) {
      term.send_key(VTERM_KEY_PAGEDOWN);
      if (!term.wait_idle()) die("PgDn did not settle");
      pages.push_back(grid(term));
    }
  }
  auto until = [&](e2e::VTermHarness& term, const std::string& screen, Clock::time_point t0) {
    if (!term.wait_until([&] { return grid(term) == screen; }, 60000))
      die("the screen did not come:\n" + term.screen_text());
    const double s = seconds_since(t0);
    if (!term.wait_idle()) die("the screen did not settle");
    return s;
  };
  std::vector<double> first, end, top, down;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    e2e::VTermHarness term;
    auto t0 = Clock::now();
    start(term);
    first.push_back(until(term, top_screen, t0));
    for (int k = 0; k < keys; ++k) {
      t0 = Clock::now();
      term.send_key(VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL);
      end.push_back(until(term, end_screen, t0));
      t0 = Clock::now();
      term.send_key(VTERM_KEY_PAGEUP, VTERM_MOD_CTRL);
      top.push_back(until(term, top_screen, t0));
    }
    for (int k = 0; k < kPages; ++k) {
      t0 = Clock::now();
      term.send_key(VTERM_KEY_PAGEDOWN);
      down.push_back(until(term, pages[static_cast<size_t>(k)], t0));
    }
    rss = std::max(rss, peak_rss_kb(term.pid()));
  }
  return {median(first), median(end), median(top), median(down), rss, top_screen, end_screen};
}

struct Cold {
  double first_screen = 0, to_end = 0;
};

// The same on a cold table: its pages, its index's and korv's own dropped
// before the start (the first screen), or the table's and the index's
// after it (Ctrl-PgDn).
Cold measure_cold(const fs::path& dir, const bench::Table& t, const std::string& index,
                  const Figures& warm, int runs) {
  std::vector<std::string> argv = {kKorv, t.name};
  if (!index.empty()) argv.push_back(index);
  auto drop = [&] {
    evict(t.dbf);
    if (!index.empty()) evict((dir / (index + ".NTX")).string());
  };
  // Until the whole screen is there, as the warm figures (the settled mark
  // after it is waited for, untimed).
  auto until = [&](e2e::VTermHarness& term, const std::string& screen, Clock::time_point t0) {
    if (!term.wait_until([&] { return grid(term) == screen; }, 60000))
      die("the screen did not come on the cold table:\n" + term.screen_text());
    const double s = seconds_since(t0);
    if (!term.wait_idle()) die("the screen did not settle");
    return s;
  };
  std::vector<double> first, end;
  for (int i = 0; i < runs; ++i) {
    drop();
    evict(kKorv);
    e2e::VTermHarness term;
    auto t0 = Clock::now();
    if (!term.start(argv, dir.string())) die("cannot start " + kKorv);
    first.push_back(until(term, warm.top_screen, t0));
    drop();
    t0 = Clock::now();
    term.send_key(VTERM_KEY_PAGEDOWN, VTERM_MOD_CTRL);
    end.push_back(until(term, warm.end_screen, t0));
  }
  return {median(first), median(end)};
}

// A program that only marks its screen settled, through the same terminal
// (`cold`: its program file dropped from the page cache first).
double floor_first_screen(int runs, bool cold = false) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    if (cold) evict("/usr/bin/printf");
    e2e::VTermHarness term;
    auto t0 = Clock::now();
    if (!term.start({"/usr/bin/printf", "\\033]999;idle\\007"})) die("cannot start printf");
    if (!term.wait_idle()) die("printf marked nothing");
    v.push_back(seconds_since(t0));
    (void)term.wait_exit();
  }
  return median(v);
}

void ensure_index(const bench::Table& t, const fs::path& dir, const std::string& name) {
  if (fs::exists(dir / (name + ".NTX"))) return;
  std::printf("  building %s.NTX...\n", name.c_str());
  std::fflush(stdout);
  const std::string cmd =
      kKorvutil + " index '" + t.dbf + "' '" + (dir / name).string() + "' NAME >/dev/null";
  if (std::system(cmd.c_str()) != 0) die("index build failed");
}

void line(const char* what, double big_s, double small_s, const char* unit_note = "") {
  std::printf("  %-36s %9.3f ms   10 records %9.3f ms   ratio %5.2f %s\n", what, big_s * 1e3,
              small_s * 1e3, big_s / small_s, unit_note);
  std::fflush(stdout);
}

void one_size(const fs::path& dir, long records) {
  const std::string big_name = records == 100000000  ? "BATCH100M"
                               : records == 10000000 ? "BATCH10M"
                               : records == 1000000  ? "BATCH1M"
                                                     : "BATCH" + std::to_string(records);
  const bench::Table big = bench::batch_table(dir, big_name, records);
  const bench::Table small = bench::batch_table(dir, "BATCH10", 10);
  const bench::Table mid = bench::batch_table(dir, "BATCH10K", 10000);
  bench::generate(big, false);  // no text file: the search is not timed here
  bench::generate(small, false);
  bench::generate(mid, false);
  ensure_index(big, dir, "IN" + big_name.substr(5));
  ensure_index(small, dir, "IN10");
  ensure_index(mid, dir, "IN10K");
  const std::string cat = "cat '" + big.dbf + "' >/dev/null";
  if (std::system(cat.c_str()) != 0) die("cannot read " + big.dbf);  // the page cache warm

  const int runs = runs_per_figure(), keys = 20;
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf(
      "%ld records (140 bytes each) beside 10, median of %d runs (%d keys each), load "
      "average %.1f:\n",
      records, runs, keys, load[0]);
  const double floor = floor_first_screen(runs);
  Figures warm_big[2], warm_small[2];
  for (bool indexed : {false, true}) {
    const std::string bi = indexed ? "IN" + big_name.substr(5) : "";
    const Figures b = measure(dir, big, bi, runs, keys);
    const Figures s = measure(dir, small, indexed ? "IN10" : "", runs, keys);
    const Figures m = measure(dir, mid, indexed ? "IN10K" : "", runs, keys);
    warm_big[indexed] = b;
    warm_small[indexed] = s;
    const char* order = indexed ? "NTX on NAME" : "natural";
    std::printf(" %s order:\n", order);
    char note[64];
    std::snprintf(note, sizeof note, "(a program's first mark %.3f ms)", floor * 1e3);
    line("first screen", b.first_screen, s.first_screen, note);
    line("Ctrl-PgDn from the first record", b.to_end, s.to_end);
    line("Ctrl-PgUp from the last record", b.to_top, s.to_top);
    // Beside 10,000 records: 10 records are one page, where PgDn moves nothing.
    std::printf("  %-36s %9.3f ms   10,000 records %9.3f ms   ratio %5.2f\n",
                "PgDn, page after page", b.page_down * 1e3, m.page_down * 1e3,
                b.page_down / m.page_down);
    std::printf("  %-36s %9ld KB   10,000 records %9ld KB   ratio %5.2f\n",
                "korv's resident memory", b.rss_kb, m.rss_kb,
                static_cast<double>(b.rss_kb) / std::max(1L, m.rss_kb));
  }
  if (!have_vmtouch()) {
    std::printf(" (cold figures skipped: vmtouch is not installed)\n");
    return;
  }
  const double floor_cold = floor_first_screen(runs, true);
  for (bool indexed : {false, true}) {
    const Cold b =
        measure_cold(dir, big, indexed ? "IN" + big_name.substr(5) : "", warm_big[indexed], runs);
    const Cold s = measure_cold(dir, small, indexed ? "IN10" : "", warm_small[indexed], runs);
    std::printf(" %s order, cold:\n", indexed ? "NTX on NAME" : "natural");
    char note[64];
    std::snprintf(note, sizeof note, "(a cold program's first mark %.3f ms: ratio %.2f)",
                  floor_cold * 1e3, b.first_screen / floor_cold);
    line("first screen, cold", b.first_screen, s.first_screen, note);
    line("Ctrl-PgDn, cold table", b.to_end, s.to_end);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: interactive_bench WORKDIR [RECORDS]\n");
    return 2;
  }
  const fs::path dir = fs::absolute(argv[1]);
  fs::create_directories(dir);
  if (argc > 2) {
    one_size(dir, std::atol(argv[2]));
    return 0;
  }
  one_size(dir, 10000000);
  const char* e = std::getenv("KORV_BENCH_100M");
  if (e && std::string(e) == "1") one_size(dir, 100000000);
  return 0;
}
