// UndoLog: what a change overwrote in one file, so that when a later step
// of the change fails the file is put back as it was. A failed write may
// have left part of its bytes (a disk that filled up in the middle of it),
// and a change of a table is several writes - record, header, memo, index:
// a failure anywhere leaves every file whole and old.
//
//   log.begin(file);                        // notes the size
//   log.save(file, off, n); file.write(...)  // for each write of the change
//   if (failed) log.roll_back(file);        // bytes back, size cut back
//   log.end();
//
// The rollback itself can fail (the disk gone); it is the best that can be
// done then, and the change's own error is what the caller reports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/env.h"

namespace runtime {

class UndoLog {
 public:
  Status begin(File& f);
  bool active() const { return active_; }
  // Keeps the bytes [off, off + n) of `f` that lie inside its size at begin().
  Status save(File& f, uint64_t off, size_t n);
  // Writes the kept bytes back, the latest first, and cuts the file back to
  // its size at begin().
  void roll_back(File& f);
  void end();
  uint64_t old_size() const { return size_; }

 private:
  bool active_ = false;
  uint64_t size_ = 0;
  std::vector<std::pair<uint64_t, std::string>> saved_;
};

}  // namespace runtime
