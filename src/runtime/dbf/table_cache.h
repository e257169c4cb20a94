// TableCache: what the work area keeps of a .DBF in memory.
//
// - The read-ahead window: whole records around the current one, filled by
//   sequential skips so that a pass reads the file in large pieces and the
//   records are used in place. A browse moves a screenful at a time and a
//   scan runs to the end, so each run of fills starts small after a
//   positioning and grows to the full window. A window older than a second
//   is read again (other stations' changes are seen), except in scan mode.
// - The page cache, under exclusive use only (nobody else can change the
//   file): recently read pages of the table, so that an index walk does not
//   pay a read per record. Every write of ours goes through write(), which
//   drops the pages it touches.
//
// Invariants (KORV_ASSERT): the window holds whole records, win_n_ of them
// from record win_first_ >= 1, and serves only those; a fill asks for a
// record of the table (1 to the record count) and reads around it; the page
// cache holds at most max_pages pages of at most page_bytes, each on the
// recency list once.
//
// Not thread-safe; owned by one work area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "runtime/base/env.h"
#include "runtime/base/invariant.h"
#include "runtime/base/status.h"

namespace runtime {

class TableCache {
 public:
  struct Limits {
    size_t first_window = 4096;      // bytes of the first fill after a positioning
    size_t max_window = 128 * 1024;  // each fill grows 4x up to this
    uint64_t max_age_ms = 1000;      // after that a skip reads the disk again
    size_t page_bytes = 4096;        // exclusive use: page cache of the table
    size_t max_pages = 8192;         // 32 MB at most
  };

  explicit TableCache(Env& env) : TableCache(env, Limits()) {}
  TableCache(Env& env, Limits limits) : env_(env), lim_(limits) {}
  TableCache(const TableCache&) = delete;
  TableCache& operator=(const TableCache&) = delete;

  // The table file, where record 1 starts, the record length and whether
  // the file is used exclusively. Drops everything held.
  void attach(File* f, uint64_t data_offset, uint32_t rec_len, bool exclusive);
  void reset() { attach(nullptr, 0, 0, false); }
  // The same table rewritten into a new file (pack, zap): nothing held is
  // valid any more; the scan mode stays.
  void replace_file(File* f) {
    f_ = f;
    drop_window();
    clear_pages();
  }

  // --- Read-ahead window ----------------------------------------------
  // Record `r` in the window when it is there and young enough; nullptr
  // otherwise. Valid until the next fill.
  const char* window_record(uint32_t r) const {
    if (win_n_ == 0 || r < win_first_ || r - win_first_ >= win_n_) return nullptr;
    if (!scan_ && env_.monotonic_ms() - win_time_ > lim_.max_age_ms) return nullptr;
    KORV_ASSERT(win_first_ >= 1 && static_cast<size_t>(win_n_) * rec_len_ <= win_.size());
    return win_.data() + static_cast<size_t>(r - win_first_) * rec_len_;
  }
  // How many records from `r` on the window holds (0 when it does not
  // serve `r`).
  uint32_t window_ahead(uint32_t r) const { return window_record(r) ? win_first_ + win_n_ - r : 0; }
  // Refills the window with records from `r` on in direction `dir` (> 0
  // forward, < 0 backward), none past `count`. Returns record `r` in the
  // window; nullptr when the file ends before it (the window is dropped).
  Result<const char*> fill(uint32_t r, int dir, uint32_t count);
  // Forgets the window (a positioning: the next fill starts small again).
  void drop_window() {
    win_n_ = 0;
    win_bytes_ = 0;
  }
  // Scan mode: the window is served whatever its age.
  void set_scan(bool on) { scan_ = on; }

  // --- Reads and writes of the file -------------------------------------
  // Reads `n` bytes at `off`: from the page cache under exclusive use when
  // all of them are there, else from the file (short only at its end).
  Result<size_t> read(uint64_t off, char* out, size_t n);
  // Writes through to the file, dropping the cached pages it touches.
  Status write(uint64_t off, const void* data, size_t n);
  // Forgets every cached page (the file was replaced).
  void clear_pages();
  size_t cached_pages() const { return pages_.size(); }

 private:
  struct Page {
    std::string data;
    std::list<uint64_t>::iterator lru;
  };
  const std::string* page(uint64_t n);
  bool cached_read(uint64_t off, char* out, size_t n);

  Env& env_;
  Limits lim_;
  File* f_ = nullptr;
  uint64_t data_offset_ = 0;
  uint32_t rec_len_ = 0;
  bool exclusive_ = false;
  bool scan_ = false;

  std::string win_;  // whole records
  uint32_t win_first_ = 0, win_n_ = 0;
  uint64_t win_time_ = 0;
  size_t win_bytes_ = 0;  // grows with each fill of a run of skips

  std::unordered_map<uint64_t, Page> pages_;
  std::list<uint64_t> lru_;
};

}  // namespace runtime
