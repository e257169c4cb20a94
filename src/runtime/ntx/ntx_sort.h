// The sort behind an index build, in bounded memory: keys arrive in record
// order and are cut into chunks, each sorted by all threads at once (a
// slice each, the slices then merged in parts); when the keys do not all
// fit, the sorted chunks (runs) are written to a temporary file beside the
// index and merged from there. The merged order is (key bytes, record
// number), the same whatever the memory or the number of threads; the last
// merge is cut into parts of the key space that the threads merge at once,
// each writing its stretch of the index's pages where they belong.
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
#include "runtime/ntx/ntx_tree.h"

namespace runtime::ntx {

struct SortLimits {
  size_t memory = 0;  // bytes of keys, sort items, samples and merge buffers held at once
  int threads = 0;    // threads that sort and merge (the caller's too); 1: the caller's
                      // alone; 0: one for each processor the Env may use
};

// The limits an index build uses: 36 MB and the processors the process may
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
  // The keys of the next `n` records, one after the other.
  Status add_many(const char* keys, size_t n);
  // Room for the next record's key, to be written there before the next
  // call; it counts as added.
  Result<char*> slot();
  // After the last key: sorts what is left; gives the number of entries
  // merge() hands out.
  Result<uint64_t> finish();
  // Every entry in (key, record) order, on the caller's thread.
  Status merge(const std::function<Status(const char* key, uint32_t rec)>& out);
  // The index's pages from the entries, into `f` (expected empty), by all
  // threads; then its header page `h` with the root filled in. Byte for
  // byte what TreeWriter writes of the same entries.
  Status write_index(File& f, Header h);

  // Parts of the last merge are cut between keys whose first `n` bytes
  // differ (all of them until set), so that every entry sharing those
  // bytes falls in one part. Before finish().
  void set_cut_bytes(size_t n);
  // The last merge in parts (part_count() of them, after finish()), merged
  // at once on the threads: `out` is called for each part on one thread,
  // with its number, the first bytes (as far as parts are cut) of its first
  // key and of the next part's (nullptr for the first part and for the
  // last), and a call that hands out the part's entries in order.
  using PartEntries =
      std::function<Status(const std::function<Status(const char* key, uint32_t rec)>&)>;
  Status merge_parts(const std::function<Status(size_t part, const char* from, const char* to,
                                                const PartEntries& entries)>& out);
  size_t part_count() const;

  // For tests: whether the runs went to the temporary file, and the
  // threads that sort.
  bool spilled() const;
  int threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace runtime::ntx
