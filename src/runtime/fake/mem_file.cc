/*
 * Keeps a file's contents in a string behind a shared_ptr, so a write or truncation through one
 * object shows at once in others built on the same Bytes. The read counter and the size limit
 * belong to each object, not to the shared bytes. The environment's open, create and remove fail
 * with NotFound whatever the name.
 */
#include "runtime/fake/mem_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/posix/posix_status.h"

namespace fake {

using runtime::Code;
using runtime::Status;

MemFile::MemFile(std::string bytes, std::string path)
    : b_(std::make_shared<std::string>(std::move(bytes))), path_(std::move(path)) {}
MemFile::MemFile(Bytes shared, std::string path) : b_(std::move(shared)), path_(std::move(path)) {}

runtime::Result<size_t> MemFile::read_at(uint64_t offset, std::span<std::byte> out) {
  ++reads;
  if (offset >= b_->size()) return size_t{0};
  // Near the end the read comes up short: 10 bytes held, offset 8 and room for 4 give 2.
  size_t n = std::min<size_t>(out.size(), b_->size() - static_cast<size_t>(offset));
  std::memcpy(out.data(), b_->data() + offset, n);
  return n;
}

Status MemFile::write_at(uint64_t offset, std::span<const std::byte> data) {
  // Checked before the resize, so a refused write leaves the contents as they were.
  if (offset + data.size() > limit) return runtime::posix::io_error(path_, "writing", ENOSPC);
  // A write beyond the end fills the gap with zero bytes.
  if (b_->size() < offset + data.size()) b_->resize(static_cast<size_t>(offset + data.size()));
  std::memcpy(b_->data() + offset, data.data(), data.size());
  return {};
}

runtime::Result<uint64_t> MemFile::size() { return static_cast<uint64_t>(b_->size()); }

Status MemFile::truncate(uint64_t length) {
  // Also lengthens, padding with zeros, and does not consult limit.
  b_->resize(static_cast<size_t>(length));
  return {};
}

runtime::Result<std::unique_ptr<runtime::File>> NoFilesEnv::open(const std::string& dosname,
                                                                 runtime::Access, runtime::Share) {
  return Status(Code::NotFound, dosname + ": file not found", 2);
}

runtime::Result<std::unique_ptr<runtime::Env::NewFile>> NoFilesEnv::create_replacing(
    const std::string& dosname) {
  return Status(Code::NotFound, dosname + ": path not found", 3);
}

Status NoFilesEnv::remove(const std::string& dosname) {
  return Status(Code::NotFound, dosname + ": file not found", 2);
}

}  // namespace fake
