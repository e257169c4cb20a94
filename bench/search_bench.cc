// The text search (F7) over a large table, beside grep over the same
// records written one per line to a text file, measured in the same run.
//
// Usage: search_bench WORKDIR [records]   (default 1000000 records)
//
// The table SRCHBNCH.DBF (NAME C(20), CITY C(15), AGE N(3), AMOUNT N(9,2),
// BORN D, MARRIED L) and SRCHBNCH.TXT (each record's search text, as the
// search expression gives it) are written into WORKDIR. The search is the
// program's own SEARCH_REC, typed into its box, for a text that is not
// there (the whole table is read) and for one only the last record holds;
// the reference is `LC_ALL=C grep -c -i -F` for the same texts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/core.h"
#include "core/state/app.h"
#include "edit/edit.h"
#include "edit/search.h"
#include "runtime/base/env.h"
#include "runtime/engines/runtime.h"
#include "runtime/expr/expr.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminal.h"
#include "tools/program.h"

namespace {

using bench::Clock;
using bench::seconds_since;

const std::vector<bench::Field> kFields = {{"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0},
                                           {"AGE", 'N', 3, 0},   {"AMOUNT", 'N', 9, 2},
                                           {"BORN", 'D', 8, 0},  {"MARRIED", 'L', 1, 0}};

bool write_table(const std::string& path, long records) {
  int reclen = 0;
  std::string h = bench::dbf_header(kFields, records, reclen);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << h;
  static const char* kNames[] = {"IVANOV",
                                 "PETROVA",
                                 "SIDOROV",
                                 "SMITH",
                                 "JONES",
                                 "MUELLER",
                                 "\x88\x82\x80\x8D\x8E\x82",
                                 "\xAF\xA5\xe2\xe0\xae\xa2"};
  static const char* kCities[] = {"MOSCOW", "Kiev", "Minsk", "London", "\x8C\xAE\xE1\xAA\xA2\xA0"};
  std::string rec(static_cast<size_t>(reclen), ' ');
  std::string buf;
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  for (long r = 0; r < records; ++r) {
    std::fill(rec.begin(), rec.end(), ' ');
    char tmp[40];
    int n = std::snprintf(tmp, sizeof tmp, "%s %ld", kNames[rnd() % 8], r + 1);
    std::memcpy(&rec[1], tmp, static_cast<size_t>(std::min(n, 20)));
    const char* city = kCities[rnd() % 5];
    std::memcpy(&rec[21], city, std::strlen(city));
    std::snprintf(tmp, sizeof tmp, "%3u", rnd() % 100);
    std::memcpy(&rec[36], tmp, 3);
    std::snprintf(tmp, sizeof tmp, "%9.2f", (static_cast<int>(rnd() % 2000000) - 1000000) / 100.0);
    std::memcpy(&rec[39], tmp, 9);
    std::snprintf(tmp, sizeof tmp, "%04u%02u%02u", 1930 + rnd() % 80, 1 + rnd() % 12,
                  1 + rnd() % 28);
    std::memcpy(&rec[48], tmp, 8);
    rec[56] = rnd() % 2 ? 'T' : 'F';
    buf += rec;
    if (buf.size() >= (1u << 20)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  out << '\x1A';
  return static_cast<bool>(out);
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
    ++polls;
    if (timeout_ms < 0) return ' ';
    return std::nullopt;
  }
  runtime::Modifiers held() override { return {}; }
  void tone(int, int, bool) override {}
  bool is_color() override { return true; }
  int bios_attr() override { return 7; }

  std::deque<int> keys;
  long polls = 0;

 private:
  bool entered_ = false;
};

// grep's time (best of `runs`) and its count.
double time_grep(const std::string& text, const std::string& file, int runs, long& count) {
  double best = 1e30;
  std::string cmd = "LC_ALL=C grep -c -i -F '" + text + "' '" + file + "'";
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char out[64] = {0};
    if (!std::fgets(out, sizeof out, p)) out[0] = 0;
    pclose(p);
    best = std::min(best, seconds_since(t0));
    count = std::atol(out);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [records]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  std::string dbf = dir + "/SRCHBNCH.DBF", txt = dir + "/SRCHBNCH.TXT";
  auto t0 = Clock::now();
  if (!write_table(dbf, records)) {
    std::fprintf(stderr, "cannot write %s\n", dbf.c_str());
    return 1;
  }

  auto env = runtime::make_posix_env(dir);
  BenchTerminal term;
  runtime::Runtime rt(*env, term);
  core::Globals g;
  core::App app{rt, g, {}, program::entry_points()};
  int status = 0;
  if (!core::startup(app, {"SRCHBNCH"}, status)) {
    std::fprintf(stderr, "start-up failed\n");
    return 1;
  }
  g.WNEXPAND = g.WNSHRINK = false;  // no window animation in the figures
  if (runtime::Status s = rt.db.use("SRCHBNCH", false); !s) {
    std::fprintf(stderr, "open: %s\n", s.message().c_str());
    return 1;
  }

  // The text file: each record's search text by the search expression.
  {
    auto x = runtime::Expr::compile(edit::CONCAT_ALL(app));
    if (!x) return 1;
    std::ofstream out(txt, std::ios::binary | std::ios::trunc);
    std::string buf;
    runtime::Value v;
    runtime::EvalContext ctx = rt.eval_ctx();
    for (runtime::must(rt.db.go_top()); !rt.db.eof(); runtime::must(rt.db.skip(1))) {
      if (!x->eval(ctx, v)) return 1;
      buf += v.str();
      buf += '\n';
      if (buf.size() >= (1u << 20)) {
        out << buf;
        buf.clear();
      }
    }
    out << buf;
  }
  std::printf("table and text file: %ld records written in %.2f s\n", records, seconds_since(t0));

  const int runs = 3;
  {
    // Where the time goes: the walk alone, and the walk building each
    // record's text.
    double walk = 1e30, build = 1e30;
    size_t sum = 0;
    edit::RecordSearch rs(app);
    for (int i = 0; i < runs; ++i) {
      rt.db.set_read_ahead(true);
      auto w0 = Clock::now();
      for (runtime::must(rt.db.go_top()); !rt.db.eof(); runtime::must(rt.db.skip(1)))
        sum += static_cast<unsigned char>(rt.db.record_view()[1]);
      walk = std::min(walk, seconds_since(w0));
      auto b0 = Clock::now();
      for (runtime::must(rt.db.go_top()); !rt.db.eof(); runtime::must(rt.db.skip(1)))
        sum += rs.text().size();
      build = std::min(build, seconds_since(b0));
      rt.db.set_read_ahead(false);
    }
    std::printf("walk the table %.3f s, walk and build each record's text %.3f s (checksum %zu)\n",
                walk, build, sum % 10);
  }
  struct Case {
    const char* what;
    std::string text;  // as typed (plain ASCII, so grep -i folds it the same way)
    bool found;
  };
  const Case cases[] = {
      {"text that is not there", "zzqqxx", false},
      {"text only the last record holds", " " + std::to_string(records) + " ", true},
  };
  std::printf("%-34s %10s %10s %8s\n", "search", "korv (s)", "grep (s)", "ratio");
  for (const Case& c : cases) {
    double best = 1e30;
    uint32_t landed = 0;
    long polls = 0;
    for (int i = 0; i < runs; ++i) {
      runtime::must(rt.db.go_top());
      g.SEARCHKEY.clear();
      term.keys.clear();
      for (char ch : c.text) term.keys.push_back(static_cast<unsigned char>(ch));
      term.keys.push_back(runtime::key::Enter);
      term.polls = 0;
      auto s0 = Clock::now();
      edit::SEARCH_REC(app);
      best = std::min(best, seconds_since(s0));
      landed = rt.db.recno();
      polls = term.polls;
    }
    long count = 0;
    double grep = time_grep(c.text, txt, runs, count);
    bool right = c.found ? landed == static_cast<uint32_t>(records) && count == 1
                         : landed == 1 && count == 0;
    std::printf("%-34s %10.3f %10.3f %8.2f %s\n", c.what, best, grep, best / grep,
                right ? "" : "(RESULT DIFFERS)");
    if (!c.found) {
      std::printf("  keyboard polls during the pass: %ld, one every %.2f ms\n", polls,
                  best * 1000.0 / static_cast<double>(std::max<long>(polls, 1)));
    }
  }
  return 0;
}
