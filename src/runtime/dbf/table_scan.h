// BlockScan: a pass over a range of records in large blocks, read and
// worked on by several threads (one per processor the Env allows), each
// block handed back on the caller's thread in record order. The work of a
// block sees only its bytes, so that whatever a pass finds or writes is the
// same for any number of threads; with one thread it all happens on the
// caller's, block after block.
//
// The work area must not change meanwhile (moves are fine): the threads
// read its file directly, past its read-ahead window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/status.h"
#include "runtime/dbf/table.h"

namespace runtime {

class BlockScan {
 public:
  struct Block {
    uint32_t first = 0;        // record number of the first record
    uint32_t count = 0;        // whole records in `records`
    std::string_view records;  // count * recsize() bytes, as stored
    // What the work leaves for the taker (kept from block to block, so
    // that buffers are reused):
    std::string out;
    std::vector<uint64_t> marks;
    Status status;  // a failed read; the work is not called then
  };
  // On a worker thread: the block's own work. `worker` counts from 0.
  using Work = std::function<void(Block& b, int worker)>;
  // On the caller's thread, in record order; false stops the pass.
  using Take = std::function<bool(Block& b)>;
  // On the caller's thread while it waits for the next block, at least
  // every `idle_ms`; false stops the pass.
  using Idle = std::function<bool()>;

  struct Options {
    int threads = 0;                 // 0: the Env's processors
    size_t block_bytes = 512 << 10;  // records read at a time, at least one
    int idle_ms = 20;
    // Not 0: each block is read and worked on in pieces of about this many
    // bytes (whole records) through a buffer of the worker's own, small
    // enough to stay in the processor's cache, so that a pass that only
    // looks at the records (a search) moves each byte through memory once.
    // The work is then called once per piece, `first`, `count` and
    // `records` naming the piece, and must add to the block's `out` and
    // `marks` rather than replace them; the taker sees the whole block's
    // `first` and `count`, and no `records`.
    size_t piece_bytes = 0;
  };

  explicit BlockScan(WorkArea& db) : BlockScan(db, Options()) {}
  BlockScan(WorkArea& db, Options opt);

  // The threads a pass over `records` records would use (no more than
  // there are blocks).
  int threads_for(uint64_t records) const;

  // Records first..last (clipped to the table). A failed read ends the pass
  // with its Status once the blocks before it are taken; stopping (Take or
  // Idle false) is no error. `stopped_at` (when given) receives the first
  // record not taken (last + 1 when all were).
  Status run(uint32_t first, uint32_t last, const Work& work, const Take& take,
             const Idle& idle = nullptr, uint32_t* stopped_at = nullptr);

 private:
  WorkArea& db_;
  Options opt_;
  uint32_t per_block_ = 1;
};

}  // namespace runtime
