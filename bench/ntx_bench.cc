// NTX engine: building an index of 1M records on a character and on a
// numeric key, beside sqlite3's CREATE INDEX on the same keys loaded into a
// table in the same run; then seek and single-step skip latency on the
// built index. Usage: ntx_bench WORKDIR [RECORDS]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx.h"

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Amounts are held as whole cents, and both the DBF text and the SQLite value are derived from
// them by the same division, so the two engines index the same numbers.
struct Row {
  std::string name;  // 10 characters
  long cents;        // AMOUNT N(10,2)
};

// A dBASE III table NAME C(10), AMOUNT N(10,2), written in one go.
void write_table(const std::string& path, const std::vector<Row>& rows) {
  // One deletion flag byte plus two 10-byte fields gives 21. The header is 32 bytes, two 32-byte
  // descriptors and the 0x0D terminator, 97 in all. Adding a field means changing both sums.
  const int reclen = 1 + 10 + 10;
  const int hlen = 32 + 2 * 32 + 1;
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 124, h[2] = 5, h[3] = 17;
  uint32_t n = static_cast<uint32_t>(rows.size());
  // The record count is stored low byte first: 1000000 is 0x0F4240, written as 40 42 0F 00.
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(n >> (8 * i));
  h[8] = static_cast<char>(hlen & 0xFF), h[9] = static_cast<char>(hlen >> 8);
  h[10] = static_cast<char>(reclen);
  // Appends one 32-byte descriptor to h, so the calls must follow the order of the fields in the
  // record. The zero fill ends the name and pads the unused bytes.
  auto field = [&](const char* name, char type, int len, int dec) {
    std::string d(32, '\0');
    for (int i = 0; name[i]; ++i) d[static_cast<size_t>(i)] = name[i];
    d[11] = type;
    d[16] = static_cast<char>(len);
    d[17] = static_cast<char>(dec);
    h += d;
  };
  field("NAME", 'C', 10, 0);
  field("AMOUNT", 'N', 10, 2);
  h += '\x0D';
  std::string body;
  body.reserve(rows.size() * reclen + 1);
  char num[32];
  for (const Row& r : rows) {
    body += ' ';
    // The name goes in unpadded, so it must be exactly 10 characters or every later byte of the
    // table shifts.
    body += r.name;
    // The widest value, -10000000 cents, prints as -100000.00, which just fills the 10 columns.
    std::snprintf(num, sizeof num, "%10.2f", static_cast<double>(r.cents) / 100.0);
    body += num;
  }
  body += '\x1A';
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << h << body;
}

void sql(sqlite3* db, const std::string& q) {
  char* err = nullptr;
  if (sqlite3_exec(db, q.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ntx_bench WORKDIR [RECORDS]\n");
    return 2;
  }
  const std::string dir = std::filesystem::absolute(argv[1]).string();
  const size_t n = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  std::filesystem::create_directories(dir);
  // The fixed seed gives the same rows and the same probes for a given record count, so runs can
  // be compared.
  std::mt19937_64 rng(42);
  std::vector<Row> rows(n);
  for (Row& r : rows) {
    r.name.resize(10);
    // Seven random letters and three blanks: about 8 billion possible names, so duplicates are few
    // but can occur.
    for (int i = 0; i < 10; ++i)
      r.name[static_cast<size_t>(i)] = i < 7 ? static_cast<char>('A' + rng() % 26) : ' ';
    r.cents = static_cast<long>(rng() % 20000001) - 10000000;  // -100000.00 .. 100000.00
  }
  write_table(dir + "/BENCH.DBF", rows);
  std::printf("ntx_bench: %zu records\n", n);

  // SQLite: the same keys loaded into a table, then each CREATE INDEX timed.
  const std::string sqlpath = dir + "/bench.sqlite";
  // A database left by an earlier run would make CREATE TABLE fail and end the program.
  std::filesystem::remove(sqlpath);
  sqlite3* sq = nullptr;
  if (sqlite3_open(sqlpath.c_str(), &sq) != SQLITE_OK) return 1;
  sql(sq, "CREATE TABLE t(name TEXT, amount REAL)");
  // One transaction holds all the inserts; otherwise each would commit by itself and the untimed
  // load would take far longer.
  sql(sq, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sq, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  for (const Row& r : rows) {
    // SQLITE_STATIC makes SQLite use the string in place, so rows must stay unchanged while the
    // statement runs. The length of 10 keeps the trailing blanks in the key.
    sqlite3_bind_text(ins, 1, r.name.data(), 10, SQLITE_STATIC);
    sqlite3_bind_double(ins, 2, static_cast<double>(r.cents) / 100.0);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sql(sq, "COMMIT");
  // No transaction is open here, so each CREATE INDEX commits by itself and its commit is part of
  // the measured time.
  auto t0 = Clock::now();
  sql(sq, "CREATE INDEX t_name ON t(name)");
  auto t1 = Clock::now();
  sql(sq, "CREATE INDEX t_amount ON t(amount)");
  auto t2 = Clock::now();
  sqlite3_close(sq);
  const double sq_name = secs(t0, t1), sq_amount = secs(t1, t2);

  auto env = runtime::make_posix_env(dir);
  runtime::WorkArea db(*env);
  if (runtime::Status s = db.use("BENCH.DBF", true); !s.is_ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  runtime::EvalContext ctx;
  ctx.db = &db;
  // The order left by the previous build is closed before the clock starts, so that closing is not
  // charged to the new index.
  auto build = [&](const char* key, const char* file) {
    db.close_order();
    auto a = Clock::now();
    runtime::Status s = runtime::ntx_index_on(db, key, file, false, ctx);
    auto b = Clock::now();
    if (!s.is_ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      std::exit(1);
    }
    return secs(a, b);
  };
  const double ntx_amount = build("AMOUNT", "AMOUNT");
  // NAME is built last because the seek and skip parts below work on the order left open here.
  const double ntx_name = build("NAME", "NAME");
  std::printf(
      "build NAME   C(10)   ntx %7.3f s   sqlite CREATE INDEX %7.3f s   ratio %.2f (target < "
      "1.0)\n",
      ntx_name, sq_name, ntx_name / sq_name);
  std::printf(
      "build AMOUNT N(10,2) ntx %7.3f s   sqlite CREATE INDEX %7.3f s   ratio %.2f (target < "
      "1.0)\n",
      ntx_amount, sq_amount, ntx_amount / sq_amount);

  // Seek: random existing names (the NAME index is open now).
  db.set_softseek(true);
  const int seeks = 200000;
  std::vector<runtime::Value> probes;
  // The probe values are made before the clock starts, so only the seeks are timed. Each is a name
  // from rows, so all 200000 should be found.
  probes.reserve(seeks);
  for (int i = 0; i < seeks; ++i) probes.push_back(runtime::Value::chr(rows[rng() % n].name));
  int found = 0;
  auto a = Clock::now();
  for (const runtime::Value& v : probes) {
    if (!db.seek(v).is_ok()) return 1;
    found += db.found();
  }
  auto b = Clock::now();
  std::printf("seek   %8.2f us average over %d random keys (%d found; target < 20 us)\n",
              secs(a, b) * 1e6 / seeks, seeks, found);

  // Skip: the whole index one record at a time.
  if (!db.go_top().is_ok()) return 1;
  size_t steps = 0;
  a = Clock::now();
  // The skip that runs off the last record is counted too, so steps equals the number of records
  // visited.
  while (!db.eof()) {
    if (!db.skip(1).is_ok()) return 1;
    ++steps;
  }
  b = Clock::now();
  std::printf("skip   %8.3f us average over %zu single steps (target < 1 us)\n",
              secs(a, b) * 1e6 / static_cast<double>(steps), steps);
  // The same walk split into its parts: the index's own step, and the
  // work area loading a record by number.
  runtime::Order* o = db.order();
  auto first = o->first();
  if (!first) return 1;
  size_t k = 0;
  a = Clock::now();
  // Record number 0 marks the end of the index. Only the order is asked here, so no record is
  // loaded through the work area.
  for (uint32_t rec = *first; rec != 0; ++k) {
    auto r = o->skip_from(rec, 1);
    if (!r) return 1;
    rec = *r;
  }
  b = Clock::now();
  std::printf("  of which the index step  %8.3f us average over %zu steps\n",
              secs(a, b) * 1e6 / static_cast<double>(k), k);
  a = Clock::now();
  // Records are numbered from 1 and loaded in file order, while the skip walk above went in name
  // order.
  for (uint32_t i = 1; i <= n; ++i)
    if (!db.go_to(i).is_ok()) return 1;
  b = Clock::now();
  std::printf("  and the record load (GO n, for comparison) %8.3f us average\n",
              secs(a, b) * 1e6 / static_cast<double>(n));
  return 0;
}
