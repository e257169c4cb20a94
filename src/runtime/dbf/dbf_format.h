// The .DBF layout (dBASE III), as the work area reads and writes it.
//
//   header      0 u8  version: 0x03, or 0x83 with a .DBT memo file
//               1 u8  u8 u8  last update: year - 1900 (some writers store it
//                                modulo 100), month, day
//               4 u32 record count (deleted records included)
//               8 u16 header length = offset of record 1
//              10 u16 record length, the deletion flag included
//              12..31 reserved (kept as read when the header is rewritten)
//   descriptor  32 bytes each from offset 32:
//               0..10 name, NUL-padded (what follows the first NUL is garbage)
//              11 type letter (C N F D L M; F is read as N)
//              16 length   17 decimals (for C fields the high byte of the length)
//   terminator  0x0D after the last descriptor; the header length may count
//               bytes after it, the data still starts there
//   records     record n at header length + (n - 1) * record length; byte 0
//               '*' deleted, anything else live; fields follow in order
//   end marker  one 0x1A after the last record (other writers may omit it)
//
// Every change leaves the file valid for other readers at each step: an
// append writes the record and the 0x1A before the count; pack and zap build
// a new file beside the old one and rename it over.
#pragma once

#include <cstdint>

namespace runtime::dbf {

inline constexpr uint32_t kHeaderSize = 32;  // the fixed part
inline constexpr uint32_t kDescriptorSize = 32;
// The shortest header that can describe a table: one field and the terminator.
inline constexpr uint32_t kMinHeaderLen = kHeaderSize + kDescriptorSize + 1;

// Header offsets.
inline constexpr int kVersionAt = 0;
inline constexpr int kDateAt = 1;  // three bytes: YY-1900 MM DD

// The year of header byte 1, the one rule for every reader: writers store
// year - 1900, some the year modulo 100, so a byte below 80 is a year from
// 2000 on (no table is older than 1980), as other readers take it. Writers
// store year - 1900.
inline constexpr int header_year(unsigned char byte) {
  return byte < 80 ? 2000 + byte : 1900 + byte;
}
inline constexpr int kCountAt = 4;
inline constexpr int kHeaderLenAt = 8;
inline constexpr int kRecLenAt = 10;

// Descriptor offsets.
inline constexpr int kNameLen = 11;
inline constexpr int kTypeAt = 11;
inline constexpr int kLenAt = 16;
inline constexpr int kDecAt = 17;

inline constexpr uint8_t kVersionPlain = 0x03;
inline constexpr uint8_t kVersionMemo = 0x83;
inline constexpr unsigned char kTerminator = 0x0D;
inline constexpr char kEndMarker = 0x1A;
inline constexpr char kDeleted = '*';
inline constexpr char kLive = ' ';

// Widths the work area accepts per type (C: byte 16 + 256 * byte 17; N and
// F: 1..254 with up to width - 2 decimals).
inline constexpr int kMaxNumericLen = 254;
inline constexpr int kDateLen = 8;
inline constexpr int kLogicalLen = 1;
inline constexpr int kMemoLen = 10;

}  // namespace runtime::dbf
