/*
 * Reads bytes into memory before they are overwritten, so save must precede its write, and replays
 * them on roll_back.
 */
#include "runtime/base/undo_log.h"

#include <algorithm>

namespace runtime {

Status UndoLog::begin(File& f) {
  saved_.clear();
  auto sz = f.size();
  if (!sz) return sz.status();
  size_ = *sz;
  active_ = true;
  return {};
}

Status UndoLog::save(File& f, uint64_t off, size_t n) {
  if (!active_ || off >= size_ || n == 0) return {};
  // At size 100, saving 20 bytes from 90 keeps 10; roll_back's truncation drops the rest.
  size_t keep = static_cast<size_t>(std::min<uint64_t>(n, size_ - off));
  std::string old(keep, '\0');
  auto got = f.read(off, old.data(), keep);
  if (!got) return got.status();
  old.resize(*got);
  saved_.emplace_back(off, std::move(old));
  return {};
}

void UndoLog::roll_back(File& f) {
  if (!active_) return;
  // Where saves overlap, the oldest bytes must land last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    (void)f.write(it->first, it->second.data(), it->second.size());
  auto sz = f.size();
  if (!sz || *sz != size_) (void)f.truncate(size_);
  end();
}

void UndoLog::end() {
  active_ = false;
  saved_.clear();
}

}  // namespace runtime
