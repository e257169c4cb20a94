// libFuzzer target for the NTX reader: the input is an index file. Opening,
// walking, stepping both ways, seeking and a few changes must end with a
// result or a Corrupt status, never a crash, a hang or a read outside the
// page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ntx_tree.h"

namespace {

class MemFile : public runtime::File {
 public:
  explicit MemFile(std::vector<uint8_t> b) : b_(std::move(b)) {}
  runtime::Result<size_t> read_at(uint64_t off, std::span<std::byte> out) override {
    if (off >= b_.size()) return size_t{0};
    size_t n = std::min<size_t>(out.size(), b_.size() - off);
    std::memcpy(out.data(), b_.data() + off, n);
    return n;
  }
  runtime::Status write_at(uint64_t off, std::span<const std::byte> data) override {
    if (off + data.size() > (1u << 24)) return runtime::Status(runtime::Code::IoError, "full");
    if (b_.size() < off + data.size()) b_.resize(off + data.size());
    std::memcpy(b_.data() + off, data.data(), data.size());
    return runtime::Status::ok();
  }
  runtime::Result<uint64_t> size() override { return static_cast<uint64_t>(b_.size()); }
  runtime::Status truncate(uint64_t n) override {
    b_.resize(n);
    return runtime::Status::ok();
  }
  runtime::Status sync() override { return runtime::Status::ok(); }
  runtime::Status lock(uint64_t, uint64_t, bool) override { return runtime::Status::ok(); }
  runtime::Status unlock(uint64_t, uint64_t) override { return runtime::Status::ok(); }
  const std::string& host_path() const override { return path_; }

 private:
  std::vector<uint8_t> b_;
  std::string path_ = "FUZZ.NTX";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemFile f(std::vector<uint8_t>(data, data + size));
  runtime::ntx::Tree t(f, "FUZZ.NTX");
  if (!t.refresh(true).is_ok()) return 0;
  size_t n = 0;
  (void)t.walk([&](std::string_view, uint32_t) { ++n; });
  int steps = 0;
  for (auto r = t.first(); r && *r == runtime::ntx::Pos::Entry && steps < 20000; r = t.next())
    ++steps;
  steps = 0;
  for (auto r = t.last(); r && *r == runtime::ntx::Pos::Entry && steps < 20000; r = t.prev())
    ++steps;
  const int ks = t.key_size();
  std::string key(static_cast<size_t>(ks), 'M');
  (void)t.seek(key);
  (void)t.seek("A");
  (void)t.seek(key, 5);
  for (uint32_t r = 1; r <= 40; ++r) {
    key[0] = static_cast<char>('A' + r % 26);
    auto ins = t.insert(key, r, r % 2 == 0);
    if (!ins) break;
    if (r % 3 == 0) (void)t.remove(key, r);
    if (!t.commit().is_ok()) break;
  }
  (void)t.walk([&](std::string_view, uint32_t) {});
  return 0;
}
