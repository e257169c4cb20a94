// Browse grid: the cost of a key does not depend on the size of the table.
// The same key script (Ctrl-PgDn, Up, PgUp, Ctrl-PgUp, Down, PgDn) is played
// over a table of 10 records and over one of many records (10 million by
// default), in natural order and through an NTX index on a character key.
//
// Usage: browse_bench WORKDIR [RECORDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runtime/engines/engines.h"
#include "runtime/engines/runtime.h"
#include "runtime/ntx/ntx.h"
#include "runtime/term/keys.h"
#include "runtime/term/terminal.h"

namespace {

namespace key = runtime::key;

// A terminal that hands out a fixed key script, then Esc.
class ScriptTerminal : public runtime::Terminal {
 public:
  explicit ScriptTerminal(std::vector<int> keys) : keys_(std::move(keys)) {}
  void enter() override {}
  void leave() override {}
  bool entered() const override { return true; }
  void console_write(std::string_view) override {}
  void show(const runtime::Screen&) override {}
  std::optional<int> read_key(int) override {
    return next_ < keys_.size() ? keys_[next_++] : key::Esc;
  }
  runtime::Modifiers held() override { return {}; }
  void tone(int, int, bool) override {}
  bool is_color() override { return true; }
  int bios_attr() override { return 7; }

 private:
  std::vector<int> keys_;
  size_t next_ = 0;
};

// NAME C10 holding a scrambled number, so that the index order differs
// from the natural one.
void write_table(const std::string& path, uint32_t n) {
  const int reclen = 11, hlen = 32 + 32 + 1;
  std::string h(32, '\0');
  h[0] = 3;
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(hlen & 0xFF);
  h[9] = static_cast<char>(hlen >> 8);
  h[10] = static_cast<char>(reclen);
  std::string d(32, '\0');
  d.replace(0, 4, "NAME");
  d[11] = 'C';
  d[16] = 10;
  h += d;
  h += '\x0D';
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << h;
  std::string buf;
  buf.reserve(1 << 20);
  char rec[16];
  for (uint32_t i = 1; i <= n; ++i) {
    uint32_t v = (i * 2654435761u) % 4000000000u;
    std::snprintf(rec, sizeof rec, " %010u", v);
    buf.append(rec, reclen);
    if (buf.size() >= (1 << 20) - 16) {
      f << buf;
      buf.clear();
    }
  }
  f << buf << '\x1A';
}

std::vector<int> script() {
  std::vector<int> k = {key::CtrlPgDn};
  for (int i = 0; i < 400; ++i) k.push_back(key::Up);
  for (int i = 0; i < 400; ++i) k.push_back(key::PgUp);
  k.push_back(key::CtrlPgUp);
  for (int i = 0; i < 400; ++i) k.push_back(key::Down);
  for (int i = 0; i < 400; ++i) k.push_back(key::PgDn);
  return k;
}

// Microseconds per key of the script over `table` (with `index` when given).
double run(const std::string& dir, const std::string& table, const std::string& index) {
  auto env = runtime::make_posix_env(dir);
  std::vector<int> keys = script();
  ScriptTerminal term(keys);
  runtime::Runtime rt(*env, term);
  if (!rt.db.use(table, false)) {
    std::fprintf(stderr, "cannot open %s\n", table.c_str());
    std::exit(1);
  }
  if (!index.empty()) {
    auto ctx = rt.eval_ctx();
    if (!env->exists(index)) {
      auto t0 = std::chrono::steady_clock::now();
      if (runtime::Status st = runtime::ntx_index_on(rt.db, "NAME", index, false, ctx); !st) {
        std::printf("  (no index: %s)\n", st.message().c_str());
        return -1;
      }
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("  (index %s built in %.1f s)\n", index.c_str(), s);
    } else if (!runtime::ntx_set_index(rt.db, index, ctx)) {
      std::fprintf(stderr, "cannot open %s\n", index.c_str());
      std::exit(1);
    }
    if (!rt.db.go_top()) std::exit(1);
  }
  const std::vector<std::string> cols = {"NAME"};
  auto t0 = std::chrono::steady_clock::now();
  runtime::dbedit(
      rt, 3, 1, 22, 78, cols, [&](int mode, int) { return mode == 4 ? 0 : 1; }, cols,
      runtime::utf8_to_cp866("═"), runtime::utf8_to_cp866("│ "));
  double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  return us / static_cast<double>(keys.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: browse_bench WORKDIR [RECORDS]\n");
    return 2;
  }
  std::string dir = argv[1];
  uint32_t big = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 10000000u;
  // 10 records: most keys meet an end; 10,000: every key of the script
  // moves, as it does in the big table.
  const std::vector<uint32_t> sizes = {10, 10000, big};
  for (uint32_t n : sizes) {
    std::string path = dir + "/BROWSE" + std::to_string(n) + ".DBF";
    if (!std::ifstream(path)) write_table(path, n);
  }
  std::printf("browse grid, microseconds per key (%zu keys: Up, PgUp, Down, PgDn; 20 rows)\n",
              script().size());
  for (bool indexed : {false, true}) {
    std::vector<double> us;
    for (uint32_t n : sizes) {
      std::string base = "BROWSE" + std::to_string(n);
      us.push_back(run(dir, base + ".DBF", indexed ? base + ".NTX" : ""));
      if (us.back() < 0) break;
    }
    if (us.size() < sizes.size()) continue;
    std::printf("  %s: %u records %.1f us   reference %u records %.1f us, %u records %.1f us\n",
                indexed ? "NTX on NAME  " : "natural order", big, us[2], sizes[0], us[0], sizes[1],
                us[1]);
  }
  return 0;
}
