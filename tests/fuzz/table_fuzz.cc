// libFuzzer target for the table and memo readers (and the writers on what
// they accepted). The input is the .DBF; bytes after a "KORVDBT!" marker, or
// else the input again, are its .DBT. Both go to files in a private temp
// directory and are opened through the real host layer.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/base/env.h"
#include "runtime/base/invariant.h"
#include "runtime/dbf/table.h"

// The fuzzers check the engines' invariants on every input.
static_assert(runtime::kInvariants, "the fuzz build checks the invariants");

namespace {

char g_dir[64];  // plain storage: still there when the exit handler runs

void cleanup() {
  std::string d = g_dir;
  for (const char* f : {"/F.DBF", "/F.DBT"}) ::unlink((d + f).c_str());
  ::rmdir(g_dir);  // fails while pack's temporaries remain; harmless
}

std::string dir() {
  if (!g_dir[0]) {
    // Memory-backed when possible: pack and zap flush their new files.
    std::snprintf(
        g_dir, sizeof g_dir, "%s",
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/korv-fuzz-XXXXXX" : "/tmp/korv-fuzz-XXXXXX");
    if (!mkdtemp(g_dir)) abort();
    std::atexit(cleanup);
  }
  return g_dir;
}

void put(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void exercise(runtime::WorkArea& db) {
  int n = 0;
  for (runtime::Status s = db.go_top(); s && !db.eof() && n < 300; s = db.skip(), ++n) {
    for (int i = 1; i <= db.fcount(); ++i) {
      (void)db.get(i);
      (void)db.raw(i);
    }
    (void)db.deleted();
  }
  (void)db.go_bottom();
  (void)db.skip(-3);
  (void)db.go_to(db.lastrec() / 2 + 1);
  (void)db.lastrec();
  (void)db.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view dbf = in, dbt = in;
  size_t m = in.find("KORVDBT!");
  if (m != std::string_view::npos) {
    dbf = in.substr(0, m);
    dbt = in.substr(m + 8);
  }
  put(dir() + "/F.DBF", dbf);
  put(dir() + "/F.DBT", dbt);
  auto env = runtime::make_posix_env(dir());
  runtime::WorkArea db(*env);
  if (db.use("F.DBF", false, true)) exercise(db);
  // Writes on whatever opened: replace each field, append, delete, pack, zap.
  if (db.use("F.DBF", true, true)) {
    if (!db.eof()) {
      for (int i = 1; i <= db.fcount(); ++i) {
        switch (db.fields()[static_cast<size_t>(i - 1)].type) {
          case 'N':
            (void)db.put(i, runtime::Value::num(-12345.678));
            break;
          case 'D':
            (void)db.put(i, runtime::Value::date(runtime::Date::from_ymd(2024, 2, 29)));
            break;
          case 'L':
            (void)db.put(i, runtime::Value::logic(true));
            break;
          default:
            (void)db.put(i, runtime::Value::chr(std::string(700, 'x')));
            break;
        }
      }
      (void)db.del();
    }
    (void)db.append_blank();
    exercise(db);
    if (size % 2)
      (void)db.pack();
    else
      (void)db.zap();
    exercise(db);
  }
  return 0;
}
