// WorkArea: the one dBASE III work area of the program - a .DBF table with
// its .DBT memo file, opened shared or exclusive, navigated in natural order
// or through a controlling Order (an NTX index, ntx.h).
//
// Sharing: a shared open takes a read lock on the share byte, an exclusive
// open a write lock on it plus the whole-table range; records, FLOCK,
// appends and memo allocation lock the bytes of lock_bytes.h. Another
// station's appends and changes are seen: the header is re-read after a
// lock is taken, at go_bottom and when skipping past the last known record.
//
// Past the last record (go_to 0 or > LASTREC, skip past the end) the work
// area is at end of file: recno() is lastrec() + 1 and every field reads as
// a blank value of its type and width.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/codepage.h"
#include "runtime/base/env.h"
#include "runtime/base/status.h"
#include "runtime/base/value.h"
#include "runtime/dbf/dbf_header.h"

namespace runtime {

// A controlling order over the records (implemented by the NTX engine).
// Positions are record numbers; 0 means "none" (before the first or past
// the last). The work area is positioned on `rec` (its record buffer
// loaded) whenever it calls skip_from, so the order can evaluate the key.
class Order {
 public:
  virtual ~Order() = default;
  virtual Result<uint32_t> first() = 0;
  virtual Result<uint32_t> last() = 0;
  // The record after (dir > 0) or before (dir < 0) the current record
  // `rec` in key order; 0 at either end.
  virtual Result<uint32_t> skip_from(uint32_t rec, int dir) = 0;
  // Soft seek: the first entry whose key is >= `key` (a character key is
  // compared over the length of `key`); 0 when no key is greater. `found`
  // tells an equal key.
  virtual Result<uint32_t> seek(const Value& key, bool& found) = 0;
  // Maintenance, called by the work area with the record buffer holding
  // the record: before a change (old key captured), then with the changed
  // or appended record current. `write` puts the record's bytes in the
  // table after the index change is made in memory and before it is
  // written, so that a kill leaves the two files disagreeing only over
  // those few writes; when `write` fails the index stays as it was.
  using WriteRecord = std::function<Status()>;
  virtual Status before_update(uint32_t rec) = 0;
  virtual Status update(uint32_t rec, const WriteRecord& write) = 0;
  virtual Status record_appended(uint32_t rec, const WriteRecord& write) = 0;
  // Records first..last appended at once (a load), already the table's:
  // their entries made as one change of the index. `load(r)` makes record
  // r current for its key. The default makes each as an append does.
  virtual Status records_appended(uint32_t first, uint32_t last,
                                  const std::function<Status(uint32_t)>& load) {
    for (uint32_t r = first; r <= last && r >= first; ++r) {
      if (Status s = load(r); !s) return s;
      if (Status s = record_appended(r, [] { return Status(); }); !s) return s;
    }
    return {};
  }
  // An appended record taken back (its append failed): its entry goes, the
  // record buffer holding it as the index knows it.
  virtual Status record_removed(uint32_t) { return {}; }
  virtual Status rebuild() = 0;  // REINDEX
  // REINDEX in two steps, for a pack or zap that replaces the table and its
  // index as one (commit_together): the new file written beside the old one
  // from the table as the work area reads it now, and once the caller has
  // committed it, taken into use. The defaults have no file of their own.
  virtual Result<std::unique_ptr<Env::NewFile>> build_new() {
    return std::unique_ptr<Env::NewFile>();
  }
  virtual Status use_new() { return rebuild(); }
  virtual std::string key_expr() const = 0;         // INDEXKEY(0)
  virtual Result<Value> current_key() = 0;          // key of the current record
  virtual const std::string& name() const = 0;      // DOS name it was opened as
  virtual bool read_only() const { return false; }  // changes of the table cannot be kept in it
};

class WorkArea {
 public:
  explicit WorkArea(Env& env);
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // USE: opens a table (its .DBT too when byte 0 is 0x83); first closes
  // what the area held. A share conflict returns Busy and sets neterr() with
  // nothing left open. Other failures (missing file, a damaged header, a
  // missing .DBT) return their Status with a one-line message naming the
  // file. `allow_missing_memo`: open a 0x83 table without its .DBT, memos
  // reading empty and read-only (korvutil only).
  Status use(const std::string& dosname, bool exclusive, bool allow_missing_memo = false);
  void close();  // table, memo, indexes; releases every lock
  bool used() const;
  bool neterr() const;
  bool exclusive() const;
  bool memo_missing() const;
  const std::string& dosname() const;
  std::string alias() const;  // base name of the table, upper case

  // Structure.
  int fcount() const;
  const std::vector<FieldInfo>& fields() const;
  std::string fieldname(int i) const;            // 1-based; "" out of range
  int field_pos(const std::string& name) const;  // 1-based, 0 none (case-insensitive)
  // The `nth` (1-based) of the fields of that name: a table may repeat a
  // name (or write it in two cases), and a list of one column per field
  // finds each by its place. 0 when there are fewer.
  int field_pos(const std::string& name, int nth) const;
  int header() const;       // HEADER()
  int recsize() const;      // RECSIZE()
  Date lupdate() const;     // LUPDATE()
  uint8_t version() const;  // byte 0
  // The code page of the table's text: the one a .cpg file beside the table
  // names (GIS writers), else the one header byte 29 (the language driver)
  // names; for a table that names none this program knows, the page the
  // user chose (set_chosen_page), else UTF-8 when a sample of its character
  // fields is UTF-8 with characters of more than one byte, else 866. Code
  // page 866 without a table. Nothing of this is written to the table.
  const CodePage& codepage() const;
  enum class PageSource { None, Cpg, Byte29, Chosen, Detected };
  PageSource codepage_source() const;
  // Where the code page came from: the .cpg file's name, "byte 29 = 0xNN",
  // "chosen", "detected", or "" (none named).
  const std::string& codepage_origin() const;
  // The page for the tables opened from now on that name none (nullptr: the
  // rule above without a choice). Kept across use() and close().
  void set_chosen_page(const CodePage* page);

  // Position.
  uint32_t lastrec();      // LASTREC(), header count limited to the file
  uint32_t recno() const;  // RECNO()
  bool eof() const;
  bool bof() const;
  bool found() const;    // after seek
  bool deleted() const;  // DELETED() of the current record
  Status go_top();
  Status go_bottom();
  Status go_to(uint32_t rec);  // out of range -> end of file
  Status skip(long n = 1);

  // Fields of the current record (blank values at end of file).
  Result<Value> get(int field) const;  // 1-based; memo fields read their text
  Result<Value> get(const std::string& name) const;
  // REPLACE: writes the field (rounded/padded/cut to its width; a memo is
  // written to the .DBT) and keeps the controlling index current.
  Status put(int field, const Value& v);
  Status put(const std::string& name, const Value& v);
  // The same with the field's stored bytes given as they are (exactly its
  // width; not for memos): a number of more digits than a double keeps.
  Status put_stored(int field, std::string_view bytes);
  // Raw stored bytes of a field of the current record (for the search and
  // key building: no conversion).
  std::string raw(int field) const;

  // Changes.
  // APPEND BLANK: under the append lock; on a shared table the new record
  // is locked too; Busy and neterr() when a lock is refused (nothing added).
  // The append stays open until the work area does anything but put() and
  // del()/recall() on the new record: a failure of one of those takes the
  // whole append back (the files as they were before it). The append lock
  // is held meanwhile.
  Status append_blank();
  Status del();
  Status recall();
  // Taking back a run of appends, for a load of many records that go in
  // all or none: mark_end() notes where the table and its memo file end
  // (their sizes and the header bytes an append rewrites), take_back()
  // puts both files back to that, byte for byte. Needs exclusive use or
  // FLOCK, held from the mark to the take-back, so that nobody else appends
  // meanwhile; the controlling index loses the entries of the records taken
  // back.
  struct EndMark {
    uint32_t count = 0;
    uint64_t dbf_size = 0, dbt_size = 0;
    std::string dbf_head, dbt_head;  // table bytes 0-31, memo file bytes 0-3
    std::string dbf_tail;            // what follows the last record (the end marker)
  };
  Result<EndMark> mark_end();
  Status take_back(const EndMark& mark);
  // For such a load: whole records as stored (each recsize() bytes, the
  // deletion flag first) appended after the last at once: the records and
  // a new end marker, the memo file and the table synced, then the count,
  // so that a kill or a power loss leaves the count over whole records
  // only; then the controlling index's entries of them, as one change of
  // the index (a failure of it takes the records back). Needs exclusive
  // use or FLOCK. The current record is the last appended.
  Status append_stored(std::string_view records);
  // A memo's text (in the table's code page) written to new blocks of the
  // memo file for such records: the pointer bytes for a memo field of
  // width `len`. The blocks reach the disk with the next append_stored().
  Result<std::string> store_memo(const std::string& text, int len);

  // PACK and ZAP need exclusive use; crash-safe (the old table or the new
  // one is whole at every instant). The controlling order is rebuilt, and
  // with pack the orders of `also` (opened beside it, ntx_open) too, all
  // replaced as one with the table.
  Status pack(const std::vector<Order*>& also = {});
  Status zap();

  // Locks (RLOCK, FLOCK, UNLOCK): Busy when another station holds the lock
  // (Invalid without a record, or without write access). Both read the
  // header and the record again once the lock is taken; when that fails the
  // lock is let go and its error returned, so no put can write bytes read
  // before another station's change.
  Status rlock();
  Status flock();
  void unlock();

  // Controlling order (natural order when none).
  void set_order(std::unique_ptr<Order> order);
  Order* order() const;
  void close_order();
  // Takes the controlling order out (natural order until set_order gives
  // it back): for a pass in record order while an index stays open.
  std::unique_ptr<Order> take_order();
  Status seek(const Value& key);  // soft seek when `soft`; sets found()
  void set_softseek(bool on);
  std::string indexkey() const;  // INDEXKEY(0), "" without an order

  // For the engines: the raw record bytes of the current record (deletion
  // flag at [0]); empty at end of file.
  const std::string& record() const;
  // The same bytes without a copy; valid until the work area moves or
  // changes. Empty at end of file.
  std::string_view record_view() const;
  // In natural order: the current record's bytes followed by those of the
  // records after it that are already read ahead (whole records; skip(n)
  // moves within them without reading). Valid as record_view(); empty at
  // end of file.
  std::string_view records_ahead() const;
  Env& env() const;
  // Reads record `rec` directly without moving (index building, check).
  Result<std::string> read_record(uint32_t rec);
  // Records first .. first + n - 1 as stored, straight from the file into
  // `out` (n * recsize() bytes): the whole records read, fewer at the end
  // of the file. Safe from several threads at once while the work area
  // stands still (a pass whose threads read their own blocks).
  Result<uint32_t> read_records(uint32_t first, uint32_t n, char* out) const;
  // Records about to be read one by one, far apart (a sample of the table):
  // the host may start reading them all now. Changes nothing.
  void will_read(const std::vector<uint32_t>& recs) const;
  // Makes `rec` the current record without consulting the order (engines).
  Status load(uint32_t rec);

  // Damage found when the table was opened (one line each, naming the
  // file), e.g. a header count larger than the file holds. The table is
  // still usable: it reads what the file really holds.
  const std::vector<std::string>& problems() const;
  // A full consistency check (header, count against size, end marker, memo
  // references, memo file header): one line per problem, empty when sound.
  // What is unusual but harmless (no end marker, as many writers leave it)
  // goes to `notes` when given. Reads the whole table; the position is kept.
  std::vector<std::string> check(std::vector<std::string>* notes = nullptr);
  // The file could only be opened for reading (shared, whatever was asked:
  // exclusive() is false then).
  bool read_only() const;
  bool memo_read_only() const;  // the same of the memo file
  // For a scan through the whole table (dump, search, statistics): natural
  // order skips are served from a read-ahead window without checking its
  // age. Normally a window older than a second is read again, so that a
  // browse sees other stations' changes; during a scan changes made
  // meanwhile may be missed until the next go_to/go_top/lock. Off after
  // close and use.
  void set_read_ahead(bool on);
  uint32_t header_count() const;       // the count stored in the header
  uint32_t memo_next_free();           // .DBT next free block, 0 without a memo file
  std::string memo_host_path() const;  // "" without a memo file

 private:
  Status go_end(bool top);
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace runtime
