// libFuzzer target for the NTX reader: the input is an index file. Opening,
// walking, stepping both ways, seeking and a few changes must end with a
// result or a Corrupt status, never a crash, a hang or a read outside the
// page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/base/invariant.h"
#include "runtime/fake/mem_file.h"
#include "runtime/ntx/ntx_tree.h"

// The fuzzers check the engines' invariants on every input.
static_assert(runtime::kInvariants, "the fuzz build checks the invariants");

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fake::MemFile f(std::string(reinterpret_cast<const char*>(data), size), "FUZZ.NTX");
  f.limit = 1u << 24;
  runtime::ntx::Tree t(f, "FUZZ.NTX");
  if (!t.refresh(true).is_ok()) return 0;
  size_t n = 0;
  (void)t.walk([&](std::string_view, uint32_t) { ++n; });
  int steps = 0;
  for (auto r = t.first(); r && *r == runtime::ntx::Pos::Entry && steps < 20000; r = t.next())
    ++steps;
  steps = 0;
  for (auto r = t.last(); r && *r == runtime::ntx::Pos::Entry && steps < 20000; r = t.prev())
    ++steps;
  const int ks = t.key_size();
  std::string key(static_cast<size_t>(ks), 'M');
  (void)t.seek(key);
  (void)t.seek("A");
  (void)t.seek(key, 5);
  for (uint32_t r = 1; r <= 40; ++r) {
    key[0] = static_cast<char>('A' + r % 26);
    auto ins = t.insert(key, r, r % 2 == 0);
    if (!ins) break;
    if (r % 3 == 0) (void)t.remove(key, r);
    if (!t.commit().is_ok()) break;
  }
  (void)t.walk([&](std::string_view, uint32_t) {});
  return 0;
}
