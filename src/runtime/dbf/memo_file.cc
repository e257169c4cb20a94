#include "runtime/dbf/memo_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/base/invariant.h"
#include "runtime/base/lock_bytes.h"

namespace runtime {

namespace dbt {

long long parse_block(std::string_view field) {
  long long v = 0;
  bool digits = false;
  for (char c : field) {
    if (c == ' ' || c == 0) {
      if (digits) break;  // trailing blanks
      continue;
    }
    if (c < '0' || c > '9') return -1;
    digits = true;
    v = v * 10 + (c - '0');
    if (v > 0xFFFFFFFFLL) return -1;
  }
  return v;
}

bool rewrite_in_place(uint64_t off, size_t old_len, size_t new_bytes) {
  uint64_t cap = (old_len + 1 + kBlock - 1) / kBlock * kBlock;
  // Only as one write inside one page: the process dying cannot tear that,
  // so the old or the new text is whole.
  return new_bytes <= cap && (off % 4096) + new_bytes <= 4096;
}

uint64_t allocation_block(uint64_t file_size, uint32_t next_free) {
  // A sound file's next-free is its end. Below the end, blocks past it may
  // hold a memo whose writer stopped before the header; beyond the end the
  // file was cut short and records still name the lost blocks.
  uint64_t end_block = (file_size + kBlock - 1) / kBlock;
  return std::max<uint64_t>({end_block, next_free, 1});
}

}  // namespace dbt

MemoFile::MemoFile(std::unique_ptr<File> f, std::string dosname, bool read_only, bool exclusive)
    : f_(std::move(f)),
      dosname_(std::move(dosname)),
      read_only_(read_only),
      exclusive_(exclusive) {}

Status MemoFile::read_only_error() const {
  return Status(Code::IoError, dosname_ + ": read-only file", 5);
}

Status MemoFile::read_pieces(uint32_t block, const std::function<void(std::string_view)>& piece,
                             bool* terminated) {
  if (terminated) *terminated = false;
  if (block == 0) return Status::ok();
  auto sz = f_->size();
  if (!sz) return sz.status();
  uint64_t off = static_cast<uint64_t>(block) * dbt::kBlock;
  std::vector<char> buf(256 * 1024);
  while (off < *sz) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), *sz - off));
    auto got = f_->read(off, buf.data(), want);
    if (!got) return got.status();
    // A memo is read from its own block on, never the header block.
    KORV_ASSERT(off >= dbt::kBlock && *got <= want);
    if (*got == 0) break;
    const char* end = static_cast<const char*>(std::memchr(buf.data(), dbt::kTerminator, *got));
    if (end) {
      piece(std::string_view(buf.data(), static_cast<size_t>(end - buf.data())));
      if (terminated) *terminated = true;
      break;
    }
    piece(std::string_view(buf.data(), *got));
    off += *got;
  }
  return Status::ok();
}

Result<std::string> MemoFile::read(uint32_t block, bool* terminated) {
  std::string out;
  Status s = read_pieces(
      block, [&out](std::string_view p) { out.append(p); }, terminated);
  if (!s) return s;
  return out;
}

Result<uint64_t> MemoFile::length(uint32_t block, bool* terminated) {
  uint64_t n = 0;
  Status s = read_pieces(
      block, [&n](std::string_view p) { n += p.size(); }, terminated);
  if (!s) return s;
  return n;
}

Result<uint32_t> MemoFile::next_free() {
  unsigned char h[4];
  auto got = f_->read(dbt::kNextFreeAt, h, 4);
  if (!got) return got.status();
  if (*got < 4) return 0U;
  return get32(h);
}

Result<std::string> MemoFile::write(const std::string& text, std::string_view old, int len) {
  if (text.empty()) return std::string(static_cast<size_t>(len), ' ');
  if (read_only_) return read_only_error();
  std::string data = text;
  data += "\x1A\x1A";
  long long ob = dbt::parse_block(old);
  auto sz = f_->size();
  if (!sz) return sz.status();
  if (ob > 0 && static_cast<uint64_t>(ob) * dbt::kBlock < *sz) {
    auto was = length(static_cast<uint32_t>(ob));
    if (!was) return was.status();
    uint64_t off = static_cast<uint64_t>(ob) * dbt::kBlock;
    if (dbt::rewrite_in_place(off, static_cast<size_t>(*was), data.size())) {
      // Only inside the blocks the old memo owns, through its end marker.
      KORV_ASSERT(off >= dbt::kBlock && data.size() <= (static_cast<size_t>(*was) + dbt::kBlock) /
                                                           dbt::kBlock * dbt::kBlock);
      if (Status s = undo_.save(*f_, off, data.size()); !s) return s;
      if (Status s = f_->write(off, data.data(), data.size()); !s) return s;
      return std::string(old);
    }
  }
  return append(data, len);
}

// New text at the allocation block, then the header naming the block after
// it; under the memo allocation lock in shared use (held to the end of the
// change when one is open).
Result<std::string> MemoFile::append(const std::string& data, int len) {
  if (!exclusive_ && !alloc_locked_) {
    Status s = f_->lock(kMemoAllocByte, 1, true);
    if (!s) return Status(Code::Busy, dosname_ + ": memo file locked by another user", 33);
    alloc_locked_ = true;
  }
  auto done = [&](Result<std::string> r) {
    if (!undo_.active()) release_allocation();
    return r;
  };
  auto sz = f_->size();
  if (!sz) return done(sz.status());
  auto nf = next_free();
  if (!nf) return done(nf.status());
  uint64_t b = dbt::allocation_block(*sz, *nf);
  uint64_t nb = b + (data.size() + dbt::kBlock - 1) / dbt::kBlock;
  // Data must stay below the lock bytes, which lie in the file's range.
  if (nb * dbt::kBlock > kLockBase)
    return done(Status(
        Code::IoError,
        dosname_ + (*nf > *sz / dbt::kBlock + 1 ? ": memo file damaged (next free block " +
                                                      std::to_string(*nf) + " far past its end)"
                                                : ": memo file full")));
  // New text goes past the header block and past every byte of the file,
  // in blocks of its own below the lock bytes.
  KORV_ASSERT(b >= 1 && b * dbt::kBlock >= *sz && nb > b && data.size() <= (nb - b) * dbt::kBlock &&
              nb * dbt::kBlock <= kLockBase);
  std::string ptr = std::to_string(b);
  if (ptr.size() > static_cast<size_t>(len))
    return done(Status(Code::IoError, dosname_ + ": memo file full"));
  // Records may name blocks of a cut-off end: they must read as empty
  // memos, not run on into the new text.
  if (Status s = fill_to(b * dbt::kBlock, *sz); !s) return done(s);
  if (Status s = f_->write(b * dbt::kBlock, data.data(), data.size()); !s) return done(s);
  unsigned char h[4];
  put32(h, static_cast<uint32_t>(nb));
  if (Status s = undo_.save(*f_, dbt::kNextFreeAt, 4); !s) return done(s);
  if (Status s = f_->write(dbt::kNextFreeAt, h, 4); !s) return done(s);
  return done(std::string(static_cast<size_t>(len) - ptr.size(), ' ') + ptr);
}

Status MemoFile::begin_change() { return undo_.begin(*f_); }

void MemoFile::undo_change() {
  undo_.roll_back(*f_);
  release_allocation();
}

void MemoFile::end_change() {
  undo_.end();
  release_allocation();
}

void MemoFile::release_allocation() {
  if (alloc_locked_) (void)f_->unlock(kMemoAllocByte, 1);
  alloc_locked_ = false;
}

Status MemoFile::fill_to(uint64_t end, uint64_t from) {
  const std::string marks(64 * 1024, dbt::kTerminator);
  while (from < end) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(marks.size(), end - from));
    if (Status s = f_->write(from, marks.data(), n); !s) return s;
    from += n;
  }
  return Status::ok();
}

Result<std::string> MemoFile::emptied_header() {
  std::string block0(dbt::kBlock, '\0');
  auto got = f_->read(0, block0.data(), dbt::kBlock);
  if (!got) return got.status();
  block0.resize(dbt::kBlock, '\0');
  put32(block0.data() + dbt::kNextFreeAt, 1);
  return block0;
}

}  // namespace runtime
