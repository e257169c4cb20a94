// The .DBF header as a value: parse_header reads the fixed part and the
// field descriptors from bytes in memory, with no file at hand, so that
// the work area's open is file I/O around one pure step (and that step can
// be fuzzed on its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/status.h"

namespace runtime {

struct FieldInfo {
  std::string name;   // upper case, as shown
  char type = 'C';    // C N D L M (others are refused at open)
  char letter = 'C';  // as stored: 'F' (dBASE IV float) is read as type N
  int len = 0;
  int dec = 0;
  int offset = 0;  // within the record, after the deletion flag
};

namespace dbf {

// The longest header the 16-bit header length can describe.
inline constexpr uint32_t kMaxHeaderLen = 0xFFFF;

struct Layout {
  uint8_t version = 0;
  int upd_y = 0, upd_m = 0, upd_d = 0;  // bytes 1-3 as stored
  uint32_t count = 0;                   // the header's record count
  uint32_t header_len = 0, rec_len = 0;
  std::vector<FieldInfo> fields;
  bool has_memo_field = false;
  uint8_t language_driver = 0;  // byte 29
  // What is unusual but readable (a terminator byte other writers chose),
  // one line each, without the file's name.
  std::vector<std::string> notes;
};

// Parses the header at the start of a file. `bytes` holds the file's first
// `size` bytes: the whole file, or at least its first kMaxHeaderLen bytes
// (then every header fits in them). A failure's message says what is wrong
// without the file's name; its code is NotATable (not a dBASE III table at
// all), NotSupported (a sound table with something this engine does not
// read) or Corrupt.
Result<Layout> parse_header(const uint8_t* bytes, size_t size);

}  // namespace dbf

}  // namespace runtime
