// The sort behind an index build, in bounded memory: keys arrive in record
// order and are cut into chunks that worker threads sort; when the keys do
// not all fit, the sorted chunks (runs) are written to a temporary file
// beside the index and merged from there. The merged order is (key bytes,
// record number), the same whatever the memory or the number of threads.
//
// The temporary file is an Env::create_replacing file of the index that is
// never committed: it goes when the sorter does, and one left by a killed
// build is removed by the next replace of that index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/base/env.h"
#include "runtime/base/status.h"

namespace runtime::ntx {

struct SortLimits {
  size_t memory = 0;  // bytes of keys and their sort items held at once
  int threads = 0;    // threads that sort chunks (the caller's too); 1: the caller's
                      // alone; 0: one for each processor the Env may use
};

// The limits an index build uses: 48 MB and the processors the process may
// use, unless set_sort_limits chose others.
SortLimits sort_limits();
// For tests and benchmarks: 0 in a field restores its default.
void set_sort_limits(SortLimits lim);

class KeySorter {
 public:
  // `index_name`: the index being built (the temporary file goes beside it,
  // messages name it). With `unique` only the first record of each key is
  // kept.
  KeySorter(Env& env, std::string index_name, int key_size, bool unique,
            SortLimits lim = sort_limits());
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // The key of the next record (records count from 1).
  Status add(const char* key);
  // Room for the next record's key, to be written there before the next
  // call; it counts as added.
  Result<char*> slot();
  // After the last key: sorts what is left; gives the number of entries
  // merge() hands out.
  Result<uint64_t> finish();
  // Every entry in (key, record) order.
  Status merge(const std::function<Status(const char* key, uint32_t rec)>& out);

  // For tests: whether the runs went to the temporary file, and the
  // threads that sort.
  bool spilled() const;
  int threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace runtime::ntx
