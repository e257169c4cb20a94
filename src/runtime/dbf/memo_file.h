// MemoFile: the .DBT of a table (dBASE III memo file).
//
// Layout: 512-byte blocks, block n at offset 512 * n. Block 0 bytes 0-3 hold
// the u32 number of the next free block; the rest of block 0 is never
// interpreted. A memo starts at the start of its block, runs through as many
// blocks as it needs and ends at the first 0x1A (writers put 0x1A 0x1A); no
// length is stored. The table's M field holds the memo's first block number
// as 10 digits, right-aligned; blanks (or zeros) mean no memo.
//
// New text is written before the block number that names it, so a reader
// never follows a pointer to text that is not there yet. In shared use the
// allocation is serialised by the memo allocation byte (lock_bytes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/base/env.h"
#include "runtime/base/status.h"
#include "runtime/base/undo_log.h"

namespace runtime {

namespace dbt {

inline constexpr uint32_t kBlock = 512;
inline constexpr int kNextFreeAt = 0;
inline constexpr char kTerminator = 0x1A;

// A memo block number as stored in an M field (blanks, NULs, leading zeros
// allowed); -1 when the field holds something else.
long long parse_block(std::string_view field);

// Whether `new_bytes` (text and terminator) may overwrite, at byte `off`,
// the memo that holds `old_len` bytes of text: only inside the blocks it
// certainly owns, through the one holding its first 0x1A (other writers
// end a memo with one 0x1A and start the next in the very next block).
bool rewrite_in_place(uint64_t off, size_t old_len, size_t new_bytes);

// The block where new text goes in a memo file of `file_size` bytes whose
// header says `next_free`: past both, so that it never lands on blocks that
// records may still point to (a file cut short, a header not updated).
uint64_t allocation_block(uint64_t file_size, uint32_t next_free);

}  // namespace dbt

class MemoFile {
 public:
  // `exclusive`: nobody else uses the file, allocations take no lock.
  MemoFile(std::unique_ptr<File> f, std::string dosname, bool read_only, bool exclusive);
  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;

  // The text of the memo at `block`, whole however long (up to its first
  // 0x1A, or the end of the file); "" for block 0 or one past the end.
  // `terminated` tells whether an end marker was found.
  Result<std::string> read(uint32_t block, bool* terminated = nullptr);
  // The same text handed to `piece` in parts as it is read, none held.
  Status read_pieces(uint32_t block, const std::function<void(std::string_view)>& piece,
                     bool* terminated = nullptr);
  // How long the memo at `block` is, read through without holding it.
  Result<uint64_t> length(uint32_t block, bool* terminated = nullptr);
  // Block 0's next free block; 0 when the header is cut short.
  Result<uint32_t> next_free();
  Result<uint64_t> size() { return f_->size(); }
  File& file() { return *f_; }

  // Stores `text` as the memo of a field of width `len` that holds `old`
  // (rewritten in place when it may, else appended as a new memo); returns
  // the field bytes to store. Empty text stores no memo (blanks).
  Result<std::string> write(const std::string& text, std::string_view old, int len);

  // A change of the record that owns the memo: what write() overwrites is
  // kept until end_change(), and undo_change() puts the file back. In
  // shared use the allocation lock taken by an append is held until then,
  // so that nobody allocates behind a memo that may be taken back.
  Status begin_change();
  void undo_change();
  void end_change();

  // Block 0 of the emptied file (zap): the old header with next free = 1.
  Result<std::string> emptied_header();
  // The file after a rewrite (zap) replaced it.
  void replace_file(std::unique_ptr<File> f) { f_ = std::move(f); }

  bool read_only() const { return read_only_; }
  const std::string& dosname() const { return dosname_; }
  const std::string& host_path() const { return f_->host_path(); }
  Status read_only_error() const;

 private:
  Result<std::string> append(const std::string& data, int len);
  // Fills [from, end) with end markers.
  Status fill_to(uint64_t end, uint64_t from);

  void release_allocation();

  std::unique_ptr<File> f_;
  std::string dosname_;
  bool read_only_;
  bool exclusive_;
  UndoLog undo_;
  bool alloc_locked_ = false;
};

}  // namespace runtime
