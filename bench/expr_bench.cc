// Expression engine: the text search's per-record expression and typical
// index keys, compiled once and evaluated over every record of a large
// table, beside the time it takes just to read the table the same way.
//
// Usage: expr_bench WORKDIR [records]   (default 1000000 records)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "native/native.h"
#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"

namespace {

using bench::Clock;
using bench::seconds_since;

// NAME C(20), AGE N(3), BORN D, MARRIED L: the table of the search example.
bool write_table(const std::string& path, long records) {
  // Here reclen becomes 1 + 20 + 3 + 8 + 1 = 33: the deletion flag at byte 0, then NAME at 1, AGE
  // at 21, BORN at 24 and MARRIED at 32. The fixed offsets below rest on this field order and
  // these widths.
  int reclen = 0;
  std::string h = bench::dbf_header(
      {{"NAME", 'C', 20, 0}, {"AGE", 'N', 3, 0}, {"BORN", 'D', 8, 0}, {"MARRIED", 'L', 1, 0}},
      records, reclen);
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
  std::string rec(static_cast<size_t>(reclen), ' ');
  // Holds 4096 records, 135,168 bytes, between writes, so the stream is called once per block and
  // the vector does not grow.
  std::vector<char> buf;
  buf.reserve(static_cast<size_t>(reclen) * 4096);
  // The fixed seed makes repeated runs of the same build write the same table. The arithmetic
  // wraps at 32 bits, and the low 8 bits, the least random ones of such a generator, are dropped.
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  for (long r = 0; r < records; ++r) {
    // The record buffer is reused: blanks clear a longer name left from the record before and keep
    // the deletion flag a space.
    std::fill(rec.begin(), rec.end(), ' ');
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "%s %ld", kNames[rnd() % 8], r);
    // snprintf returns the full length of the text, so it is capped at the 20 bytes of NAME lest a
    // long record number run into AGE.
    std::memcpy(&rec[1], tmp, static_cast<size_t>(std::min(n, 20)));
    n = std::snprintf(tmp, sizeof tmp, "%3u", rnd() % 100);
    std::memcpy(&rec[21], tmp, 3);
    // Years run from 1930 to 2009, and days stop at 28 so that the date exists in every month.
    n = std::snprintf(tmp, sizeof tmp, "%04u%02u%02u", 1930 + rnd() % 80, 1 + rnd() % 12,
                      1 + rnd() % 28);
    std::memcpy(&rec[24], tmp, 8);
    rec[32] = rnd() % 2 ? 'T' : 'F';
    buf.insert(buf.end(), rec.begin(), rec.end());
    if (buf.size() >= static_cast<size_t>(reclen) * 4096) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  // The last, partly filled block: with 1,000,000 records, 244 blocks go out in the loop and 576
  // records here.
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  out << '\x1A';
  return static_cast<bool>(out);
}

// Result of one walk. When ok is false, secs is 0 or covers only the part walked, so it must not
// be reported.
struct Pass {
  double secs = 0;
  size_t checksum = 0;
  bool ok = true;
};

// One pass in record order; `per_record` runs on each record.
template <typename F>
Pass pass(runtime::WorkArea& db, F per_record) {
  Pass p;
  auto t0 = Clock::now();
  // Going to the top lies inside the timed span, in the reference and the expression passes alike,
  // so it cancels out in their difference.
  if (!db.go_top()) {
    p.ok = false;
    return p;
  }
  while (!db.eof()) {
    if (!per_record(p)) {
      p.ok = false;
      break;
    }
    if (!db.skip()) {
      p.ok = false;
      break;
    }
  }
  p.secs = seconds_since(t0);
  return p;
}

// Keeps the fastest pass, since other load on the machine can only add time. A failed pass is
// returned at once, and the caller has to test ok.
template <typename F>
Pass best_of(int runs, runtime::WorkArea& db, F per_record) {
  Pass best;
  best.secs = 1e30;
  for (int i = 0; i < runs; ++i) {
    Pass p = pass(db, per_record);
    if (!p.ok) return p;
    if (p.secs < best.secs) best = p;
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
  std::string file = dir + "/EXPRBNCH.DBF";
  auto t0 = Clock::now();
  if (!write_table(file, records)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }
  std::printf("table: %ld records written in %.2f s\n", records, seconds_since(t0));

  auto env = runtime::make_posix_env(dir);
  runtime::WorkArea db(*env);
  if (runtime::Status s = db.use("EXPRBNCH", false); !s) {
    std::fprintf(stderr, "open: %s\n", s.message().c_str());
    return 1;
  }
  runtime::EvalSettings settings;
  runtime::EvalContext ctx;
  // The context holds plain pointers, so db and settings must outlive it; an evaluation works on
  // the record where pass() has put db.
  ctx.db = &db;
  ctx.settings = &settings;
  const int runs = 7;

  // Reference: the same walk through the table, touching each record.
  Pass read = best_of(runs, db, [&](Pass& p) {
    // Byte 0 is the deletion flag, so this reads the first byte of NAME.
    p.checksum += static_cast<unsigned char>(db.record()[1]);
    return true;
  });
  if (!read.ok) return 1;
  std::printf("reference: read the table (go top, skip to the end)  %8.3f s  %7.1f ns/record\n",
              read.secs, read.secs * 1e9 / static_cast<double>(records));

  // Compile cost.
  const std::string search = "' '+NAME+' '+STR(AGE)+' '+DTOS(BORN)+' '+IF(MARRIED,'T','F')";
  {
    const int n = 100000;
    auto c0 = Clock::now();
    // The sum is printed below, which keeps the compiled expressions in use; a failed compile
    // would add 0.
    size_t sum = 0;
    for (int i = 0; i < n; ++i) {
      auto x = runtime::Expr::compile(search);
      sum += x ? x->text().size() : 0;
    }
    double secs = seconds_since(c0);
    std::printf("compile the search expression once                      %7.2f us (checksum %zu)\n",
                secs * 1e6 / n, sum % 10);
  }

  struct Case {
    const char* what;
    std::string text;
    bool fold;  // also fold and search as the text search does
  };
  // An identity table: each byte maps to itself, so the translation does its full work and leaves
  // the text unchanged.
  std::string table(256, ' ');
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<char>(i);
  // The first two cases share one expression, so their difference is the cost of the fold and the
  // find.
  const Case cases[] = {
      {"search expression", search, false},
      {"search expression + fold + find", search, true},
      {"key UPPER(NAME)", "UPPER(NAME)", false},
      {"key DTOS(BORN)+NAME", "DTOS(BORN)+NAME", false},
      {"key STR(AGE,3)+DTOS(BORN)", "STR(AGE,3)+DTOS(BORN)", false},
  };
  for (const Case& c : cases) {
    // Compiled once, outside the timed passes, which therefore measure evaluation alone.
    auto x = runtime::Expr::compile(c.text);
    if (!x) {
      std::fprintf(stderr, "compile %s: %s\n", c.text.c_str(), x.status().message().c_str());
      return 1;
    }
    runtime::Value out;
    // Occurs in no generated record, so find has to search the whole text each time and adds 0 to
    // the checksum.
    const std::string needle = "NO SUCH TEXT";
    Pass p = best_of(runs, db, [&](Pass& acc) {
      if (!x->eval(ctx, out).is_ok()) return false;
      if (c.fold) {
        native::translate_in_place(out.str(), table);
        acc.checksum += out.str().find(needle) != std::string::npos;
      }
      acc.checksum += out.str().size();
      return true;
    });
    if (!p.ok) {
      std::fprintf(stderr, "evaluation failed: %s\n", c.text.c_str());
      return 1;
    }
    // The cost beyond reading: 0.50 s against a reference of 0.20 s over 1,000,000 records gives
    // 300 ns a record.
    double extra = (p.secs - read.secs) * 1e9 / static_cast<double>(records);
    std::printf("%-34s read+eval %8.3f s  %5.2fx reference  (+%5.1f ns/record)\n", c.what, p.secs,
                p.secs / read.secs, extra);
  }
  db.close();
  // A further argument after the record count, whatever it says, keeps the table.
  if (argc < 4) std::remove(file.c_str());
  return 0;
}
