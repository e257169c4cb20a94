// The NTX index engine: opens, builds, maintains and searches .NTX files in
// the on-disk format other programs read and write too (1024-byte pages,
// B-tree, keys compared as bytes). An open index becomes the work
// area's controlling Order.
//
// Shared use: every read and update of the index happens under its lock
// byte (lock_bytes.h); the header's change counter is checked after
// the lock is taken so another station's changes are seen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/status.h"
#include "runtime/base/value.h"
#include "runtime/dbf/table.h"

namespace runtime {

struct EvalContext;

// Opens `dosname` (".NTX" added when it has no extension) as the controlling
// order of `db`, closing the one it had. Damaged files fail with Corrupt and
// a one-line message naming the file; an index that is not one of this table
// fails with Invalid and is never written: its keys not as long as the
// expression gives them here, no keys for a table with records, or among
// entries spread over the whole index (its first and last pages, a few
// dozen between) one naming a record past the end or a record whose key is
// not the entry's. `stale_ok`: it is opened only to be rebuilt (reindex,
// pack, zap), so it need not fit the table, and of a damaged file only the
// key expression and unique flag are read.
Status ntx_set_index(WorkArea& db, const std::string& dosname, const EvalContext& ctx,
                     bool stale_ok = false);
// The same index opened beside the controlling order, for a pack that
// rebuilds it with the table (WorkArea::pack).
Result<std::unique_ptr<Order>> ntx_open(WorkArea& db, const std::string& dosname,
                                        const EvalContext& ctx, bool stale_ok);

// INDEX ON key TO name: builds the file from every record (deleted records
// included), replacing an existing file only when the new one is complete;
// with `unique` only the first record of each key value is kept. The new
// index becomes the controlling order. An existing file that another
// station has open is not replaced (Busy, "in use by another user").
Status ntx_index_on(WorkArea& db, const std::string& key_expr, const std::string& dosname,
                    bool unique, const EvalContext& ctx);

// REINDEX of the controlling order (same crash-safe replace) from the key
// expression and unique flag of its header; needs exclusive use of the
// table (Invalid otherwise). Nothing to do without one.
Status ntx_reindex(WorkArea& db);

// Header facts and entries, for korvutil and tests.
struct NtxInfo {
  int signature = 0, version = 0;
  uint32_t root = 0, next_free = 0;
  int item_size = 0, key_size = 0, key_dec = 0, max_items = 0, half_page = 0;
  std::string key_expr;
  bool unique = false;
};
struct NtxEntry {
  uint32_t rec = 0;
  std::string key;  // raw key bytes
};
Result<NtxInfo> ntx_read_info(Env& env, const std::string& dosname);
// Every entry in index order (walks the tree; detects cycles and bad offsets).
Result<std::vector<NtxEntry>> ntx_read_entries(Env& env, const std::string& dosname);
// The same, one entry at a time, in memory that does not grow with the
// index (under the index's read lock throughout).
Status ntx_walk_entries(Env& env, const std::string& dosname,
                        const std::function<void(std::string_view key, uint32_t rec)>& fn);

// For a search in index order, with `order` an NTX index of its work area
// (also while taken out of it): the current record's entry key as the index
// stores it (entries are ordered by these bytes, then by record number);
// NotSupported for another kind of order.
Result<std::string> ntx_entry_key(Order& order);
// Of `entries` in index order, the position of the first that the index
// holds (a unique index keeps only the first record of each key);
// entries.size() when it holds none. One lock for all of them.
Result<size_t> ntx_first_held(Order& order, const std::vector<NtxEntry>& entries);

// The name with ".NTX" added when its last component has no extension.
std::string ntx_default_ext(const std::string& dosname);
// The same, except for an Env of literal host names, which takes names as
// they are.
std::string ntx_default_ext(Env& env, const std::string& dosname);

// Key bytes of a value as stored in an index of `key_size`/`key_dec`.
std::string ntx_key_bytes(const Value& v, int key_size, int key_dec);
// Whether a key value has key bytes that sort in its place: a number whose
// STR() text at the key's width and decimals fits (no asterisks, nothing
// infinite); a value of any other type always has. An index build refuses
// a value that does not, an update of a key to one fails, and the check
// reports one found in an index.
bool ntx_key_fits(const Value& v, int key_size, int key_dec);
// The value's text for a message about its key: its digits as stored.
std::string ntx_key_value_text(const Value& v);
// A number's key bytes from its STR() text (no asterisks), in place:
// blanks and the sign become zeros, and a negative value's digits d become
// 0x2C - d so that it sorts first, larger magnitudes before smaller ones.
void ntx_num_key_in_place(char* text, size_t n);

// The sort of an index build: memory for the keys held at once and the
// threads that sort them (0 in either: the default, 48 MB and the
// processors the Env may use). For tests and benchmarks.
void ntx_set_build_limits(size_t memory_bytes, int threads);

// Checks an index against its table: order, every record exactly once (once
// per key when unique), each key equal to its record's evaluated key.
// Returns one line per problem (empty: fine).
Result<std::vector<std::string>> ntx_check(WorkArea& db, const std::string& dosname,
                                           const EvalContext& ctx);

}  // namespace runtime
