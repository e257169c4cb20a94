// libFuzzer target for the table header parser alone: any bytes give a
// layout or a status, never a crash or a read past `size`; an accepted
// layout describes records its fields fit in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/dbf/dbf_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past it is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  auto l = runtime::dbf::parse_header(bytes.get(), size);
  if (!l) {
    if (l.status().message().empty()) std::abort();
    return 0;
  }
  if (l->fields.empty() || l->header_len > size || l->header_len < 32 + 32 + 1) std::abort();
  int end = 0;
  for (const runtime::FieldInfo& f : l->fields) {
    if (f.len < 1 || f.offset != end) std::abort();
    end += f.len;
  }
  if (static_cast<uint32_t>(end) + 1 > l->rec_len) std::abort();
  return 0;
}
