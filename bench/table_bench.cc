// Table engine figures beside references measured in the same run:
//   open + first 20 records (every field read) at 1M and 10M records;
//   a sequential pass over every record through the work area, against
//   `cat FILE >/dev/null`;
//   pack of the 1M table (10% deleted), against `cp` of it plus `sync` on
//   the copy.
// Usage: table_bench WORKDIR [--small]   (--small: 1M only)
// The generated tables stay in WORKDIR and are reused by later runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The order and widths of the entries must match the format string in generate(), which writes the
// record bytes without consulting this table.
struct F {
  const char* name;
  char type;
  int len, dec;
};
// 1 + 139 = 140 bytes a record.
const F kFields[] = {{"ID", 'N', 8, 0},      {"NAME", 'C', 30, 0},   {"CITY", 'C', 20, 0},
                     {"STREET", 'C', 40, 0}, {"AMOUNT", 'N', 12, 2}, {"QTY", 'N', 6, 0},
                     {"BORN", 'D', 8, 0},    {"ACTIVE", 'L', 1, 0},  {"CODE", 'C', 14, 0}};

double secs(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// An existing file is kept if its size is the expected one; the contents are not looked at. After
// changing the sample data without changing the size, delete the old tables by hand.
void generate(const std::string& path, uint32_t n) {
  int reclen = 1;
  for (const F& f : kFields) reclen += f.len;
  // For 1M records: 32 + 9 * 32 + 1 = 321 header bytes, 140000000 of records and one end mark,
  // 140000322 in all. The cast keeps the product in 64 bits.
  uint64_t want = 32 + 32 * std::size(kFields) + 1 + static_cast<uint64_t>(n) * reclen + 1;
  if (fs::exists(path) && fs::file_size(path) == want) return;
  std::printf("  generating %s (%u records)...\n", path.c_str(), n);
  std::fflush(stdout);
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 124;
  h[2] = 5;
  h[3] = 17;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  int hl = 32 + 32 * static_cast<int>(std::size(kFields)) + 1;
  // The header length of 321 is 0x141, so it needs both bytes: 41, then 01.
  h[8] = static_cast<char>(hl & 0xFF);
  h[9] = static_cast<char>(hl >> 8);
  h[10] = static_cast<char>(reclen & 0xFF);
  h[11] = static_cast<char>(reclen >> 8);
  for (const F& f : kFields) {
    std::string d(32, '\0');
    std::copy(f.name, f.name + std::char_traits<char>::length(f.name), d.begin());
    d[11] = f.type;
    d[16] = static_cast<char>(f.len);
    d[17] = static_cast<char>(f.dec);
    h += d;
  }
  h += '\x0D';
  o.write(h.data(), static_cast<std::streamsize>(h.size()));
  static const char* names[] = {"Ivanov Ivan", "Petrova Anna", "Smith John", "Nowak Ewa",
                                "Larsen Ole"};
  static const char* cities[] = {"Moskva", "Kazan", "London", "Praha", "Riga", "Oslo"};
  std::string buf;
  buf.reserve(4 << 20);
  char rec[512];
  for (uint32_t i = 1; i <= n; ++i) {
    // Widths pad but do not cut, so each sample string must fit its field for the record to stay
    // 140 bytes. Record 10 gets the deleted mark '*', CITY Riga, AMOUNT 1.43, BORN 19601111 and
    // ACTIVE T. Days stop at 28, so every date is valid in every month.
    int len = std::snprintf(rec, sizeof rec, "%c%8u%-30s%-20s%-40s%12.2f%6u%04u%02u%02u%c%-14s",
                            i % 10 == 0 ? '*' : ' ', i, names[i % 5], cities[i % 6],
                            "Lenina street, house 12, flat 34",
                            static_cast<double>(i % 100000) / 7.0, i % 999999, 1950 + i % 60,
                            1 + i % 12, 1 + i % 28, i % 3 ? 'T' : 'F', "CODE-0000000");
    buf.append(rec, static_cast<size_t>(len));
    // The buffer goes out once it passes 4 MiB, after 29960 records; what remains is written after
    // the loop with the end mark.
    if (buf.size() > (4u << 20)) {
      o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  buf += '\x1A';
  o.write(buf.data(), static_cast<std::streamsize>(buf.size()));
}

// The time includes starting the shell. A failing command is reported, but its time is still
// returned.
double shell(const std::string& cmd) {
  auto a = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return secs(a, Clock::now());
}

// Each of the 41 rounds covers opening, reading and closing. The result is the median, element 20
// of the sorted times, so a few slow rounds do not move it.
double open_and_20(runtime::Env& env, const std::string& path) {
  std::vector<double> t;
  for (int rep = 0; rep < 41; ++rep) {
    auto a = Clock::now();
    runtime::WorkArea db(env);
    if (!db.use(path, false)) {
      std::fprintf(stderr, "open failed\n");
      std::exit(1);
    }
    size_t sum = 0;
    for (int r = 0; r < 20 && !db.eof(); ++r) {
      for (int f = 1; f <= db.fcount(); ++f) sum += db.get(f)->str().size();
      (void)db.skip();
    }
    db.close();
    t.push_back(secs(a, Clock::now()));
    // Using sum keeps the compiler from dropping the field reads as unused; pass() does the same
    // with its own sum.
    if (sum == 12345) std::puts("");
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// `scan`: the read-ahead mode for whole-table scans; else the browse mode
// (the window's age checked at each skip). `fields`: every field converted
// to its value.
double pass(runtime::Env& env, const std::string& path, uint64_t& deleted, bool scan, bool fields) {
  runtime::WorkArea db(env);
  if (!db.use(path, false)) std::exit(1);
  db.set_read_ahead(scan);
  auto a = Clock::now();
  uint64_t sum = 0;
  // Reset here, so one variable can serve several passes and holds the count of the latest.
  deleted = 0;
  for ((void)db.go_top(); !db.eof(); (void)db.skip()) {
    deleted += db.deleted();
    if (fields) {
      for (int f = 1; f <= db.fcount(); ++f) sum += static_cast<uint64_t>(db.get(f)->num());
    } else {
      // Touches one byte of each record, leaving the cost of the walk itself without field
      // conversion.
      sum += static_cast<unsigned char>(db.record_view()[1]);
    }
  }
  double s = secs(a, Clock::now());
  if (sum == 1) std::puts("");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: table_bench WORKDIR [--small]\n");
    return 1;
  }
  std::string dir = argv[1];
  // The option is recognised only as the second argument, after WORKDIR.
  bool small = argc > 2 && std::string(argv[2]) == "--small";
  fs::create_directories(dir);
  auto env = runtime::make_posix_env(dir);
  std::vector<std::pair<uint32_t, std::string>> sizes = {{1000000, "B1M.DBF"}};
  if (!small) sizes.push_back({10000000, "B10M.DBF"});
  for (auto& [n, name] : sizes) {
    std::string path = dir + "/" + name;
    generate(path, n);
    double mb = static_cast<double>(fs::file_size(path)) / 1e6;
    std::printf("%u records, %.0f MB\n", n, mb);
    shell("cat '" + path + "' >/dev/null");  // warm the page cache
    double o20 = open_and_20(*env, path);
    std::printf("  open + 20 records      %8.3f ms                              (target < 1 ms)\n",
                o20 * 1e3);
    // The file was read once just before, so cat and the passes are compared mostly on cached data
    // rather than on the disk.
    double cat = shell("cat '" + path + "' >/dev/null");
    uint64_t del = 0;
    double p = pass(*env, path, del, true, false);
    // The ratio is cat's time over ours, so higher is better: 0.5 means the pass took twice as
    // long as cat. The pack ratio below is the other way round.
    std::printf(
        "  sequential pass        %8.3f s  %6.0f MB/s   cat %6.3f s %6.0f MB/s  ratio %.2f (target "
        ">= 0.5)\n",
        p, mb / p, cat, mb / cat, cat / p);
    double pb = pass(*env, path, del, false, false);
    std::printf("  pass, browse mode      %8.3f s  %6.0f MB/s\n", pb, mb / pb);
    double pf = pass(*env, path, del, true, true);
    std::printf("  pass, every field read %8.3f s  %6.0f MB/s   (%llu deleted seen)\n", pf, mb / pf,
                static_cast<unsigned long long>(del));
  }
  {
    std::string src = dir + "/B1M.DBF", work = dir + "/PACKME.DBF", ref = dir + "/REFCOPY.DBF";
    // Packing rewrites the table, so it runs on a copy and B1M.DBF stays intact for later runs.
    fs::copy_file(src, work, fs::copy_options::overwrite_existing);
    // Flushes the fresh copy first, so its pending writes do not fall into the timings that
    // follow.
    shell("sync '" + work + "'");
    double cp = shell("cp '" + src + "' '" + ref + "' && sync '" + ref + "'");
    runtime::WorkArea db(*env);
    if (!db.use(work, true)) return 1;
    auto a = Clock::now();
    runtime::Status s = db.pack();
    double pk = secs(a, Clock::now());
    if (!s) std::fprintf(stderr, "pack failed: %s\n", s.message().c_str());
    // Every tenth record was marked deleted, so a complete pack leaves 900000 of the 1000000.
    std::printf(
        "pack of 1M (10%% deleted) %7.3f s   cp + sync %6.3f s   ratio %.2f (target <= 2)   %u "
        "records left\n",
        pk, cp, pk / cp, db.lastrec());
    db.close();
    fs::remove(work);
    fs::remove(ref);
  }
  return 0;
}
