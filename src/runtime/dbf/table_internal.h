// The work area's state, shared by table.cc (the work area) and
// table_check.cc (the consistency check). No other file includes this.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/undo_log.h"
#include "runtime/dbf/memo_file.h"
#include "runtime/dbf/table.h"
#include "runtime/dbf/table_cache.h"

namespace runtime {

struct WorkArea::Impl {
  explicit Impl(Env& e) : env(e), cache(e) {}

  Env& env;
  std::unique_ptr<File> dbf;
  std::unique_ptr<MemoFile> memo;
  std::string dosname, dbt_dosname;
  bool used = false, excl = false, neterr = false, memo_missing = false;
  bool readonly = false;

  std::string header;  // header_len bytes as read (kept for pack/zap)
  uint8_t version = 0;
  int upd_y = 0, upd_m = 0, upd_d = 0;
  uint32_t hdr_count = 0;
  uint32_t count = 0;  // records really there: the header's, limited to the file
  uint32_t header_len = 0, rec_len = 0;
  std::vector<FieldInfo> fields;
  const CodePage* page = &cp866();  // the text's (choose_page)
  std::string page_origin;
  PageSource page_source = PageSource::None;
  const CodePage* chosen_page = nullptr;
  std::vector<std::string> problems;
  std::vector<std::string> header_notes;  // the parser's, naming the file

  uint32_t recno = 0;
  bool eof = true, bof = true, found = false;
  std::string rec;
  // The current record's bytes: rec.data(), or inside the read-ahead window
  // during sequential skips (no copy); nullptr at end of file.
  const char* cur = nullptr;
  bool cur_in_win = false;

  TableCache cache;  // read-ahead window and, under exclusive use, pages

  std::set<uint32_t> locked;
  bool flocked = false;

  std::unique_ptr<Order> order;
  bool softseek = false;
  std::string written_date;  // header bytes 1-3 we last wrote
  std::string empty;

  std::string fault(const std::string& what) const { return dosname + ": " + what; }

  uint64_t rec_offset(uint32_t r) const {
    return header_len + static_cast<uint64_t>(r - 1) * rec_len;
  }

  // Whole records in a file of `size` bytes.
  uint32_t in_file(uint64_t size) const {
    if (size <= header_len) return 0;
    uint64_t n = (size - header_len) / rec_len;
    return n > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(n);
  }

  // The code page (WorkArea::codepage()).
  void choose_page();
  // The sample of the character fields is UTF-8 with a character of more
  // than one byte in it.
  bool text_looks_utf8();

  // Re-reads the count and date (another station may have appended).
  Status refresh();
  // Makes rec hold the current record (before a change, or before the
  // window is reused).
  void own() {
    if (cur_in_win) {
      rec.assign(cur, rec_len);
      cur = rec.data();
      cur_in_win = false;
    }
  }
  void drop_window() {
    own();
    cache.drop_window();
  }
  void set_eof();
  // Loads record r (1..count). `dir` != 0: a sequential skip in that
  // direction, served from (and refilling) the read-ahead window.
  Status load(uint32_t r, int dir = 0);

  bool can_write_record() const { return excl || flocked || locked.count(recno) > 0; }
  Status check_writable() const;

  // A change of the files (a replace, a deletion flag, an append): what it
  // overwrites is kept, and a failure of any of its steps - the record, the
  // header, the memo, the index - puts the table and the memo file back as
  // they were, and the work area's view of them.
  Status begin_change();
  Status write(uint64_t off, const void* data, size_t n);  // through the cache, kept
  Status undo_change(Status why);                          // returns why
  void end_change();
  struct Before {
    std::string rec, written_date;
    int upd_y = 0, upd_m = 0, upd_d = 0;
    uint32_t count = 0, hdr_count = 0;
  };
  UndoLog undo;
  Before before;

  // An append stays open until the work area does anything else (moves,
  // unlocks, appends again): the values put into the new record meanwhile
  // belong to it, and a failure of any of them takes the whole append back
  // - its index entry, record, count and memos - so the files are as they
  // were. In shared use the append lock is held while it is open.
  struct OpenAppend {
    bool open = false;
    bool locked = false;  // the append byte is ours
    uint32_t rec = 0;
    Before before;
    uint32_t recno = 0;
    bool eof = true, bof = true;
  };
  OpenAppend appending;
  void settle();  // closes an open append: it stays
  void take_back_append();
  void roll_back_to(const Before& b);  // the files and the buffer as at b

  Status touch_date();
  std::string today_bytes() const;
  Status set_flag(char flag);

  // Pack and zap.
  Result<std::unique_ptr<File>> adopt(Env::NewFile& nf, const std::string& name);
  Status adopt_table(Env::NewFile& nf);  // the new file becomes dbf
  Status lock_new(File& f, bool table);
  Status write_header(File& f, uint32_t n);
  // Pack and zap: the new table of `n` records (and memo file) in with the
  // index rebuilt from it, all or nothing.
  Status replace_files(Env::NewFile& table, Env::NewFile* new_memo, uint32_t n,
                       const std::vector<Order*>& also = {});
  // An entry of the order naming no record of the table, the count read
  // again: damage of the index, not the end of the table.
  Status past_end(uint32_t entry);
};

}  // namespace runtime
