/*
 * Keeps table bytes in memory in two separate stores over one file: a window of whole records
 * loaded by fill(), and recently used pages behind read(). attach() has to supply the file and
 * record length before either is used. write() evicts the pages it touches, then passes the data
 * to the file.
 */
#include "runtime/dbf/table_cache.h"

#include <algorithm>
#include <cstring>

namespace runtime {

void TableCache::attach(File* f, uint64_t data_offset, uint32_t rec_len, bool exclusive) {
  f_ = f;
  data_offset_ = data_offset;
  rec_len_ = rec_len;
  exclusive_ = exclusive;
  scan_ = false;
  win_.clear();
  drop_window();
  clear_pages();
}

Result<const char*> TableCache::fill(uint32_t r, int dir, uint32_t count) {
  KORV_ASSERT(f_ != nullptr && rec_len_ > 0 && r >= 1 && r <= count);
  // With the default limits a run of fills asks for 4096, 16384, 65536, then 131072 bytes;
  // 100-byte records make the first one 40 records.
  win_bytes_ = win_bytes_ == 0 ? lim_.first_window : std::min(lim_.max_window, win_bytes_ * 4);
  uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(win_bytes_ / rec_len_));
  uint32_t first = r, last = r;
  if (dir > 0) {
    last = static_cast<uint32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(r) + per - 1));
  } else {
    // Going backward, r is the last record loaded: r = 100 with per = 40 gives 61 to 100.
    first = r > per ? r - per + 1 : 1;
  }
  KORV_ASSERT(first >= 1 && first <= r && r <= last && last <= count);
  uint32_t n = last - first + 1;
  win_.resize(static_cast<size_t>(n) * rec_len_);
  auto got = f_->read(data_offset_ + static_cast<uint64_t>(first - 1) * rec_len_, win_.data(),
                      win_.size());
  if (!got) {
    // The buffer was already resized for the new range, so the old one can't be served.
    drop_window();
    return got.status();
  }
  KORV_ASSERT(*got <= win_.size());
  uint32_t whole = static_cast<uint32_t>(*got / rec_len_);
  win_first_ = first;
  win_n_ = whole;
  win_time_ = env_.monotonic_ms();
  if (r >= first + whole) {
    drop_window();
    return static_cast<const char*>(nullptr);
  }
  return win_.data() + static_cast<size_t>(r - first) * rec_len_;
}

const std::string* TableCache::page(uint64_t n) {
  auto it = pages_.find(n);
  if (it != pages_.end()) {
    // splice keeps the iterator stored in the page valid.
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return &it->second.data;
  }
  if (pages_.size() >= lim_.max_pages) {
    pages_.erase(lru_.back());
    lru_.pop_back();
  }
  std::string d(lim_.page_bytes, '\0');
  auto got = f_->read(n * lim_.page_bytes, d.data(), d.size());
  if (!got) return nullptr;
  // A page at the file's end stays short; cached_read() refuses ranges beyond it.
  d.resize(*got);
  lru_.push_front(n);
  Page& p = pages_[n];
  p.data = std::move(d);
  p.lru = lru_.begin();
  KORV_ASSERT(pages_.size() <= lim_.max_pages && pages_.size() == lru_.size() &&
              p.data.size() <= lim_.page_bytes);
  return &p.data;
}

bool TableCache::cached_read(uint64_t off, char* out, size_t n) {
  while (n > 0) {
    const std::string* p = page(off / lim_.page_bytes);
    if (!p) return false;
    size_t in = static_cast<size_t>(off % lim_.page_bytes);
    size_t take = std::min(n, lim_.page_bytes - in);
    if (in + take > p->size()) return false;
    std::memcpy(out, p->data() + in, take);
    out += take;
    off += take;
    n -= take;
  }
  return true;
}

Result<size_t> TableCache::read(uint64_t off, char* out, size_t n) {
  // A failed cached_read() may have filled part of out; the file read starts over from off.
  if (exclusive_ && cached_read(off, out, n)) return n;
  return f_->read(off, out, n);
}

Status TableCache::write(uint64_t off, const void* data, size_t n) {
  // An empty write at offset 0 would wrap off + n - 1.
  if (!pages_.empty() && n > 0) {
    for (uint64_t b = off / lim_.page_bytes; b <= (off + n - 1) / lim_.page_bytes; ++b) {
      auto it = pages_.find(b);
      if (it == pages_.end()) continue;
      lru_.erase(it->second.lru);
      pages_.erase(it);
    }
  }
  return f_->write(off, data, n);
}

void TableCache::clear_pages() {
  pages_.clear();
  lru_.clear();
}

}  // namespace runtime
