#include "runtime/dbf/dbf_header.h"

#include <cstdio>

#include "runtime/base/ascii.h"
#include "runtime/base/bytes.h"
#include "runtime/dbf/dbf_format.h"

namespace runtime::dbf {

namespace {

// A descriptor as writers make one: a name, and a letter for its type. A
// descriptor without them is damage (a text-mode copy's CR before an LF
// shifts every later byte: the next descriptor starts with the NUL that
// ended the one before).
bool plausible(const unsigned char* d) {
  const char t = ascii::to_upper(static_cast<char>(d[kTypeAt]));
  return d[0] != 0 && t >= 'A' && t <= 'Z';
}

std::string hex(unsigned char c) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", c);
  return b;
}

}  // namespace

Result<Layout> parse_header(const uint8_t* bytes, size_t size) {
  auto corrupt = [](const std::string& what) { return Status(Code::Corrupt, what); };
  if (size == 0) return Status(Code::NotATable, "empty file (0 bytes), not a table");
  const unsigned char* h = bytes;
  if (h[kVersionAt] != kVersionPlain && h[kVersionAt] != kVersionMemo) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", h[kVersionAt]);
    return Status(Code::NotATable, std::string("not a dBASE III table (first byte ") + b + ")");
  }
  if (size < kHeaderSize) return corrupt("header cut short (" + std::to_string(size) + " bytes)");
  Layout l;
  l.version = h[kVersionAt];
  l.upd_y = h[kDateAt];
  l.upd_m = h[kDateAt + 1];
  l.upd_d = h[kDateAt + 2];
  l.count = get32(h + kCountAt);
  l.header_len = get16(h + kHeaderLenAt);
  l.rec_len = get16(h + kRecLenAt);
  l.language_driver = h[29];
  // A header that ends at its terminator right after the fixed part is a
  // table without fields (some writers make them): sound, but nothing to show.
  if (l.header_len > kHeaderSize && size > kHeaderSize && h[kHeaderSize] == kTerminator)
    return Status(Code::NotSupported, "the table has no fields");
  if (l.header_len < kMinHeaderLen)
    return corrupt("header length " + std::to_string(l.header_len) + " too small");
  if (l.header_len > size)
    return corrupt("header cut short: " + std::to_string(size) + " bytes, header says " +
                   std::to_string(l.header_len));
  if (l.rec_len < 2) return corrupt("record length " + std::to_string(l.rec_len) + " too small");

  uint32_t pos = kHeaderSize;
  int offset = 0;
  bool terminated = false;
  while (pos < l.header_len) {
    if (h[pos] == kTerminator) {
      terminated = true;
      break;
    }
    // The descriptors end where the header length leaves no room for
    // another, or where the fields already fill the record: some writers
    // end them with another byte (an LF, a NUL) there.
    const bool room = pos + kDescriptorSize <= l.header_len;
    const bool filled = static_cast<uint32_t>(offset) + 1 == l.rec_len;
    if (!room || (filled && !plausible(h + pos))) {
      std::string end = "the field descriptors end with " + hex(h[pos]) + " at offset " +
                        std::to_string(pos) + ", not the terminator 0x0D";
      if (!filled)
        return corrupt(end + ", and the record length " + std::to_string(l.rec_len) +
                       " is not that of their fields (" + std::to_string(offset + 1) + ")");
      l.notes.push_back(end + " (read as the end: the fields fill the record length)");
      terminated = true;
      break;
    }
    if (!plausible(h + pos))
      return corrupt("field descriptors damaged at field " + std::to_string(l.fields.size() + 1) +
                     " (offset " + std::to_string(pos) + ")");
    const unsigned char* d = h + pos;
    FieldInfo f;
    for (int i = 0; i < kNameLen && d[i]; ++i) f.name += ascii::to_upper(static_cast<char>(d[i]));
    unsigned char type = d[kTypeAt];
    f.letter = ascii::to_upper(static_cast<char>(type));
    f.type = f.letter == 'F' ? 'N' : f.letter;
    f.len = d[kLenAt];
    f.dec = d[kDecAt];
    std::string label = "field " + std::to_string(l.fields.size() + 1) + " (" + f.name + ")";
    switch (f.type) {
      case 'C':
        f.len = d[kLenAt] + 256 * d[kDecAt];
        f.dec = 0;
        break;
      case 'N':
        if (f.len < 1 || f.len > kMaxNumericLen || (f.dec > 0 && f.dec > f.len - 2))
          return corrupt(label + ": bad numeric width " + std::to_string(f.len) + "." +
                         std::to_string(f.dec));
        break;
      case 'D':
        if (f.len != kDateLen) return corrupt(label + ": date width " + std::to_string(f.len));
        f.dec = 0;
        break;
      case 'L':
        if (f.len != kLogicalLen)
          return corrupt(label + ": logical width " + std::to_string(f.len));
        f.dec = 0;
        break;
      case 'M':
        if (f.len != kMemoLen) return corrupt(label + ": memo width " + std::to_string(f.len));
        f.dec = 0;
        l.has_memo_field = true;
        break;
      default:
        return Status(Code::NotSupported,
                      label + ": field type " + std::string(1, f.letter) + " not supported");
    }
    if (f.len < 1) return corrupt(label + ": width 0");
    f.offset = offset;
    offset += f.len;
    l.fields.push_back(std::move(f));
    pos += kDescriptorSize;
  }
  if (l.fields.empty()) return corrupt("no field descriptors");
  if (!terminated && pos != l.header_len) return corrupt("field descriptors run past the header");
  if (static_cast<uint32_t>(offset) + 1 > l.rec_len)
    return corrupt("record length " + std::to_string(l.rec_len) + " shorter than its fields (" +
                   std::to_string(offset + 1) + ")");
  return l;
}

}  // namespace runtime::dbf
