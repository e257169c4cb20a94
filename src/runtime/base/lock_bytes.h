// The lock bytes every station uses. Two programs only keep out of each
// other's way when they lock the same bytes, so these positions are part of
// the file formats.
//
// Locks lie far beyond the data (B = 1,000,000,000): DOS and SMB byte-range
// locks are mandatory, so locking a record's own bytes would stop others
// from reading it. On Linux they are open-file-description locks (posix/).
//
//   file  offset          length  lock
//   .DBF  0x7FFFFFFF      1       share byte: read lock while a station has
//                                 the file open shared, write lock while it
//                                 has it exclusively (DOS share modes); every
//                                 file opened through Env takes it
//   .DBF  B + n           1       record n (RLOCK)
//   .DBF  B               B       the whole table (FLOCK; an exclusive open
//                                 takes it too): covers every record lock
//                                 and the append byte
//   .DBF  B               1       append: held from reading the record count
//                                 until the new count is written
//   .DBT  B               1       memo allocation: held from reading the next
//                                 free block until block 0 is written back
//   .NTX  B               1       index: read lock while a station reads the
//                                 index, write lock while it changes it
//
// A table larger than B bytes would have data inside the lock area, a
// limitation of the scheme shared by every program that uses it.
#pragma once

#include <cstdint>

namespace runtime {

inline constexpr uint64_t kLockBase = 1000000000ULL;
inline constexpr uint64_t kShareByte = 0x7FFFFFFFULL;

inline constexpr uint64_t record_lock_byte(uint32_t rec) { return kLockBase + rec; }
inline constexpr uint64_t kTableLockStart = kLockBase;
inline constexpr uint64_t kTableLockLen = kLockBase;
inline constexpr uint64_t kAppendByte = kLockBase;
inline constexpr uint64_t kMemoAllocByte = kLockBase;
inline constexpr uint64_t kIndexByte = kLockBase;

}  // namespace runtime
