// The dBASE III work area: open and close, navigation, fields, appends,
// deletion flags, locks, and pack and zap. The file layouts are in
// dbf_format.h and memo_file.h; what is kept in memory in table_cache.h.
#include "runtime/dbf/table.h"

#include <algorithm>
#include <cstring>

#include "runtime/base/ascii.h"
#include "runtime/base/bytes.h"
#include "runtime/base/field_text.h"
#include "runtime/base/lock_bytes.h"
#include "runtime/base/progress.h"
#include "runtime/dbf/dbf_format.h"
#include "runtime/dbf/table_internal.h"

namespace runtime {

namespace {

// Declared early because choose_page() needs it here, while the body sits in the second unnamed
// namespace further down.
std::string with_ext(const std::string& name, const std::string& ext);

constexpr size_t kCopyChunk = 1024 * 1024;     // pack copy buffer
constexpr uint64_t kWritebackChunk = 8 << 20;  // pack: disk writes started this often

std::string blanks(size_t n) { return std::string(n, ' '); }

}  // namespace

// Tries the sources in a fixed order: the .CPG file, header byte 29, the page set by
// set_chosen_page(), then a look at the text itself. When none answers, code page 866 stays with
// source None. use() calls this once header, fields, count and rec_len are set, since the later
// steps read them.
void WorkArea::Impl::choose_page() {
  page = &cp866();
  page_origin.clear();
  page_source = PageSource::None;
  std::string cpg = with_ext(dosname, ".CPG");
  // With literal names, with_ext() may build the wrong case of the extension, so the other one is
  // tried. For BIG.dbf it gives BIG.cpg; if that does not exist, BIG.CPG is looked for.
  if (env.literal_names() && !env.exists(cpg)) {
    std::string other = cpg;
    other.replace(other.size() - 4, 4, other.back() == 'g' ? ".CPG" : ".cpg");
    if (env.exists(other)) cpg = other;
  }
  if (env.exists(cpg)) {
    if (auto f = env.open(cpg, Access::Read, Share::DenyNone)) {
      char buf[64];
      auto n = (*f)->read(0, buf, sizeof buf);
      // A failed read leaves an empty name. A name that by_name() does not know is no error
      // either: the choice goes on to byte 29.
      std::string_view name(buf, n ? *n : 0);
      if (name.substr(0, 3) == "\xEF\xBB\xBF") name.remove_prefix(3);  // a UTF-8 mark
      name = name.substr(0, name.find_first_of("\r\n"));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      if (const CodePage* p = CodePage::by_name(name)) {
        page = p;
        size_t sep = cpg.find_last_of("\\/:");
        page_origin = sep == std::string::npos ? cpg : cpg.substr(sep + 1);
        page_source = PageSource::Cpg;
        return;
      }
    }
  }
  // A header shorter than 30 bytes counts as having no language driver, the same as a zero byte.
  const uint8_t driver = static_cast<uint8_t>(header.size() > 29 ? header[29] : 0);
  if (driver != 0) {
    const CodePage* p = CodePage::by_language_driver(driver);
    char b[40];
    // The longest result, "byte 29 = 0x" with two digits and ", not known here", is 30 characters,
    // so it fits in b. For an unknown driver the note stays in page_origin unless one of the later
    // sources replaces it.
    std::snprintf(b, sizeof b, "byte 29 = 0x%02X%s", driver, p ? "" : ", not known here");
    page_origin = b;
    if (p) {
      page = p;
      page_source = PageSource::Byte29;
      return;
    }
  }
  if (chosen_page) {
    page = chosen_page;
    page_origin = "chosen";
    page_source = PageSource::Chosen;
  } else if (text_looks_utf8()) {
    page = CodePage::by_name("UTF-8");
    page_origin = "detected";
    page_source = PageSource::Detected;
  }
}

// A sample of whole records from the start, the middle and the end of the
// table (a few reads, however large it is). Code page 866 text, Latin-1 and
// the other single-byte pages essentially never read as UTF-8 with
// characters of more than one byte over a sample of this size: their
// letters above 0x7F do not come in lead and continuation patterns.
bool WorkArea::Impl::text_looks_utf8() {
  // Answers true only when the sampled text decodes as UTF-8 throughout and holds at least one
  // character of several bytes. Plain ASCII therefore gives false and leaves the page as it was,
  // and so does a failed read.
  constexpr uint32_t kWindow = 32 * 1024;  // bytes per part of the sample
  if (count == 0) return false;
  std::vector<const FieldInfo*> text;
  for (const FieldInfo& f : fields)
    if (f.type == 'C') text.push_back(&f);
  if (text.empty()) return false;
  // Records per part, at least one even when a record is longer than the window. With rec_len 100
  // this is 32768 / 100 = 327.
  const uint32_t per = std::max<uint32_t>(1, kWindow / rec_len);
  std::vector<uint32_t> starts = {1};
  // For 1000 records and per = 327 the middle part starts at 500 - 163 + 1 = 338 and the last at
  // 1000 - 327 + 1 = 674, so records 1-327, 338-664 and 674-1000 are read.
  if (count > per) starts.push_back(count / 2 - std::min(count / 2, per / 2) + 1);
  if (count > 2 * per) starts.push_back(count - per + 1);
  bool multi = false;
  std::string buf;
  uint32_t done = 0;  // the records before it were sampled
  for (uint32_t first : starts) {
    // In a smaller table the parts would overlap. With 400 records the middle would start at 38,
    // but 327 are done already, so it starts at 328 and n shrinks to the 73 left.
    first = std::max(first, done + 1);
    if (first > count) break;
    const uint32_t n = std::min(per, count - first + 1);
    buf.resize(static_cast<size_t>(n) * rec_len);
    auto got = dbf->read(rec_offset(first), buf.data(), buf.size());
    if (!got) return false;
    // A short read is no error here: the whole records that arrived are examined and a partial one
    // at the end is ignored.
    const size_t whole = *got / rec_len;
    for (size_t r = 0; r < whole; ++r) {
      for (const FieldInfo* f : text) {
        // The 1 steps over the deletion flag; field offsets count from the byte after it.
        std::string_view v(buf.data() + r * rec_len + 1 + f->offset, static_cast<size_t>(f->len));
        size_t i = 0;
        while (i < v.size()) {
          char32_t u = 0;
          const int len = utf8::decode(v, i, u);
          if (len < 0) return false;
          if (len == 0) break;  // a character cut at the end of the field
          if (len > 1) {
            if (u < 0xA0) return false;  // C1 controls are no text
            multi = true;
          }
          i += static_cast<size_t>(len);
        }
      }
    }
    done = first + n - 1;
  }
  return multi;
}

// Rereads the start of the header and the file size, which is how appends by other stations become
// visible. The current record and recno are left alone. If fewer than 8 bytes can be read, the
// earlier header count and date stay.
Status WorkArea::Impl::refresh() {
  unsigned char h[8];
  auto r = dbf->read(0, h, sizeof h);
  if (!r) return r.status();
  auto sz = dbf->size();
  if (!sz) return sz.status();
  if (*r == sizeof h) {
    upd_y = h[dbf::kDateAt];
    upd_m = h[dbf::kDateAt + 1];
    upd_d = h[dbf::kDateAt + 2];
    hdr_count = get32(h + dbf::kCountAt);
  }
  // The smaller of what the header claims and what the file holds, so that a header running ahead
  // of the data does not lead to reads past the end.
  count = std::min(hdr_count, in_file(*sz));
  return {};
}

// End of file is the position one past the last record, with no current bytes. recno is taken from
// count, so callers that need the true end call refresh() first. BOF is set as well only when the
// table is empty.
void WorkArea::Impl::set_eof() {
  recno = count + 1;
  eof = true;
  bof = count == 0;
  rec.clear();
  cur = nullptr;
  cur_in_win = false;
}

// Makes r the current record. A non-zero dir reads through the window in that direction and leaves
// cur pointing into it; dir 0 reads the one record into rec. recno, eof and bof change only on
// success. The caller checks that r lies within 1 to count.
Status WorkArea::Impl::load(uint32_t r, int dir) {
  if (dir != 0) {
    const char* in = cache.window_record(r);
    if (!in) {
      // cur may still point into the window, so own() comes before fill() puts other records
      // there.
      own();
      auto got = cache.fill(r, dir, count);
      if (!got) return got.status();
      in = *got;
      if (!in) return Status(Code::Corrupt, fault("record " + std::to_string(r) + " cut short"));
    }
    cur = in;
    cur_in_win = true;
  } else {
    cur_in_win = false;
    // cur may point into rec, and the resize below may move that buffer, so the pointer is dropped
    // first. A failed read then leaves no current bytes instead of stale ones.
    cur = nullptr;
    rec.resize(rec_len);
    auto got = cache.read(rec_offset(r), rec.data(), rec_len);
    if (!got) return got.status();
    if (*got != rec_len) {
      rec.clear();
      return Status(Code::Corrupt, fault("record " + std::to_string(r) + " cut short"));
    }
    cur = rec.data();
  }
  recno = r;
  eof = bof = false;
  return {};
}

// The common gate of put(), put_stored() and set_flag(). It runs before begin_change(), so a
// refusal has nothing to undo.
Status WorkArea::Impl::check_writable() const {
  if (!used) return Status(Code::Invalid, "no table in use");
  if (readonly) return Status(Code::IoError, fault("read-only file"), 5);
  if (eof) return Status(Code::Invalid, fault("no current record (end of file)"));
  if (!can_write_record())
    return Status(Code::Invalid, fault("record " + std::to_string(recno) + " not locked"));
  return {};
}

// Opens the undo logs of the table and the memo file and keeps the in-memory state that
// roll_back_to() needs. A successful call is followed by end_change() or undo_change().
Status WorkArea::Impl::begin_change() {
  own();
  // Taken even inside an open append. There it serves take_back_append(), which needs the record
  // as the index last knew it, while the state before the append is kept in appending.before.
  before = {rec, written_date, upd_y, upd_m, upd_d, count, hdr_count};
  if (appending.open) return {};  // part of the append: its log goes on
  if (Status s = undo.begin(*dbf); !s) return s;
  if (memo) {
    if (Status s = memo->begin_change(); !s) {
      // The table's log is already open at this point; leaving it so would carry this failed start
      // into the next change.
      undo.end();
      return s;
    }
  }
  return {};
}

// The old bytes go to the undo log before the new ones go out through the cache. Writes that
// belong to a change must come this way, or roll_back_to() cannot restore them.
Status WorkArea::Impl::write(uint64_t off, const void* data, size_t n) {
  if (Status s = undo.save(*dbf, off, n); !s) return s;
  return cache.write(off, data, n);
}

// Hands back why, so that callers can undo and return in one step. Inside an open append the whole
// new record is taken back, not just the last field, because both share one undo log.
Status WorkArea::Impl::undo_change(Status why) {
  if (appending.open) {
    take_back_append();
    return why;
  }
  roll_back_to(before);
  // roll_back_to() dropped the window and assigned rec anew, so cur is pointed at the restored
  // buffer.
  if (cur && !eof) cur = rec.data();
  return why;
}

// The files go back first, then the cached pages and the window are dropped because they may hold
// the undone bytes, then the fields in memory are restored. written_date must go back too:
// otherwise touch_date() would believe today's date is still in the file and skip it.
void WorkArea::Impl::roll_back_to(const Before& b) {
  undo.roll_back(*dbf);
  if (memo) memo->undo_change();
  cache.clear_pages();
  drop_window();
  rec = b.rec;
  written_date = b.written_date;
  upd_y = b.upd_y;
  upd_m = b.upd_m;
  upd_d = b.upd_d;
  count = b.count;
  hdr_count = b.hdr_count;
}

void WorkArea::Impl::end_change() {
  // While an append is open its log has to live on, so that a later failing put() can still take
  // the record back. settle() closes it.
  if (appending.open) return;
  undo.end();
  if (memo) memo->end_change();
}

// Makes an open append final: the undo logs are closed and the append lock is let go. Navigation,
// locking, pack, zap and the next append call it first, so a new record can be taken back only
// until the next such call.
void WorkArea::Impl::settle() {
  if (!appending.open) return;
  // Cleared before the call below, since end_change() returns at once while an append is open.
  appending.open = false;
  end_change();
  if (appending.locked) (void)dbf->unlock(kAppendByte, 1);
  appending.locked = false;
}

// Undoes append_blank() together with the puts made since. The index entry goes first, while the
// record's bytes are still at hand to find it by; then files and memory return to the state before
// the append, and the old position is restored.
void WorkArea::Impl::take_back_append() {
  // The index holds the key of the record as it was before the failed
  // step: the buffer goes back to that to find its entry.
  rec = before.rec;
  if (cur && !eof) cur = rec.data();
  if (order) (void)order->record_removed(appending.rec);
  appending.open = false;
  roll_back_to(appending.before);
  recno = appending.recno;
  eof = appending.eof;
  // set_eof() works out recno from the restored count, clears the buffer and sets bof by its own
  // rule, so the saved bof is put back after it.
  if (eof) set_eof();
  bof = appending.bof;
  cur = eof ? nullptr : rec.data();
  cur_in_win = false;
  // erase() tells whether this record had a lock of its own. Under exclusive use or a table lock
  // there is no single byte to release.
  if (locked.erase(appending.rec) && !excl && !flocked)
    (void)dbf->unlock(record_lock_byte(appending.rec), 1);
  if (appending.locked) (void)dbf->unlock(kAppendByte, 1);
  appending.locked = false;
}

// Bytes 1-3 to today's date (once per day is enough).
Status WorkArea::Impl::touch_date() {
  std::string d = today_bytes();
  // written_date remembers the last date stored in this use of the table, so later changes on the
  // same day cost no extra write.
  if (d == written_date) return {};
  if (Status s = write(dbf::kDateAt, d.data(), 3); !s) return s;
  written_date = d;
  upd_y = static_cast<unsigned char>(d[0]);
  upd_m = d[1];
  upd_d = d[2];
  return {};
}

std::string WorkArea::Impl::today_bytes() const {
  LocalTime t = env.now();
  std::string d(3, '\0');
  // One byte holds the year as an offset from 1900: 2024 is stored as 124. Years outside 1900 to
  // 2155 are held to the nearest end, not wrapped.
  d[0] = static_cast<char>(std::clamp(t.year - 1900, 0, 255));
  d[1] = static_cast<char>(t.month);
  d[2] = static_cast<char>(t.day);
  return d;
}

// Shared by del() and recall(). The deletion flag is the first byte of the record, and one byte is
// all that is written for it besides the date.
Status WorkArea::Impl::set_flag(char flag) {
  if (Status s = check_writable(); !s) return s;
  own();
  // A flag that already has the wanted value costs no write, no date change and no index work.
  if (rec[0] == flag) return {};
  if (order) {
    // Called while rec still holds the old bytes; once rec[0] changes below, the order can no
    // longer see the record as it was.
    if (Status s = order->before_update(recno); !s) return s;
  }
  if (Status s = begin_change(); !s) return s;
  rec[0] = flag;
  drop_window();
  auto write_flag = [&] {
    if (Status s = write(rec_offset(recno), &flag, 1); !s) return s;
    return touch_date();
  };
  // With an order in use, the write is handed to update(), so that the index and the table change
  // as one step. A failure of either side goes through undo_change().
  if (Status s = order ? order->update(recno, write_flag) : write_flag(); !s) return undo_change(s);
  end_change();
  return {};
}

// The committed new file, keeping exclusive use without a gap: its locks
// were taken before the rename.
Result<std::unique_ptr<File>> WorkArea::Impl::adopt(Env::NewFile& nf, const std::string& name) {
  // The open file is taken over when the new file object can give it. Otherwise it is opened by
  // name, exclusively, because pack and zap run under exclusive use.
  std::unique_ptr<File> f = nf.take_file();
  if (f) return f;
  return env.open(name, Access::ReadWrite, Share::DenyAll);
}

Status WorkArea::Impl::adopt_table(Env::NewFile& nf) {
  auto f = adopt(nf, dosname);
  if (!f) return f.status();
  own();
  // The cache was given a plain pointer to the old file, which this assignment destroys, so it
  // must be pointed at the new one before anything is read.
  dbf = std::move(*f);
  cache.replace_file(dbf.get());
  return {};
}

// Takes on a new file the locks that exclusive use holds, before the file gets its final name. The
// memo file needs the share byte only; the table also needs the lock range that use() takes.
Status WorkArea::Impl::lock_new(File& f, bool table) {
  if (Status s = f.lock(kShareByte, 1, true); !s) return s;
  if (table) return f.lock(kTableLockStart, kTableLockLen, true);
  return {};
}

// Works on a copy of the header kept since use(), so field descriptions and other bytes pass over
// unchanged while date and record count are replaced. The copy in memory is not altered.
Status WorkArea::Impl::write_header(File& f, uint32_t n) {
  std::string h = header;
  std::string d = today_bytes();
  h.replace(dbf::kDateAt, 3, d);
  put32(h.data() + dbf::kCountAt, n);
  return f.write(0, h.data(), h.size());
}

namespace {

// Another object's file, used without owning it.
class FileRef : public File {
 public:
  // The file referred to must outlive this object. In replace_files() the Env::NewFile keeps it
  // open while the indexes are built.
  explicit FileRef(File& f) : f_(f) {}
  Result<size_t> read_at(uint64_t off, std::span<std::byte> out) override {
    return f_.read_at(off, out);
  }
  Status write_at(uint64_t off, std::span<const std::byte> data) override {
    return f_.write_at(off, data);
  }
  Result<uint64_t> size() override { return f_.size(); }
  Status truncate(uint64_t length) override { return f_.truncate(length); }
  Status sync() override { return f_.sync(); }
  Status lock(uint64_t off, uint64_t len, bool exclusive) override {
    return f_.lock(off, len, exclusive);
  }
  Status unlock(uint64_t off, uint64_t len) override { return f_.unlock(off, len); }
  const std::string& host_path() const override { return f_.host_path(); }

 private:
  File& f_;
};

}  // namespace

// The index is built from the new table before anything is renamed, and
// the table, memo file and index are then renamed as one: a failure
// anywhere (a full disk while the index is written) leaves all the old
// files, and only a crash between two renames leaves some of each.
Status WorkArea::Impl::replace_files(Env::NewFile& table, Env::NewFile* new_memo, uint32_t n,
                                     const std::vector<Order*>& also) {
  // Collects the controlling order and the others in also, skipping null pointers and a second
  // mention of the controlling one, so that it is not built twice.
  std::vector<Order*> orders;
  if (order) orders.push_back(order.get());
  for (Order* o : also)
    if (o && o != order.get()) orders.push_back(o);
  std::vector<std::unique_ptr<Env::NewFile>> indexes;
  if (!orders.empty()) {
    own();
    // The work area is pointed at the new table for a while, so that build_new() reads the packed
    // or emptied records through the usual calls. The old file is held aside and comes back
    // whether or not the builds succeed.
    std::unique_ptr<File> old = std::move(dbf);
    dbf = std::make_unique<FileRef>(table.file());
    cache.replace_file(dbf.get());
    Status s = refresh();
    for (Order* o : orders) {
      if (!s) break;
      auto built = o->build_new();
      if (!built)
        s = built.status();
      else
        indexes.push_back(std::move(*built));
    }
    dbf = std::move(old);
    cache.replace_file(dbf.get());
    // The current record was tied to the file just put aside, so the position is given up; pack()
    // and zap() end with go_top().
    set_eof();
    // The earlier error is kept if there was one; a failure to reread the old table counts only
    // when the builds went well.
    if (Status back = refresh(); !back && s) s = back;
    if (!s) return s;
  }
  // pack() passes no memo file, so the second entry is null then.
  std::vector<Env::NewFile*> files{&table, new_memo};
  for (auto& f : indexes) files.push_back(f.get());
  if (Status s = commit_together(env, files); !s) return s;
  if (Status s = adopt_table(table); !s) return s;
  if (new_memo) {
    auto f = adopt(*new_memo, dbt_dosname);
    if (!f) return f.status();
    memo->replace_file(std::move(*f));
  }
  hdr_count = count = n;
  // The new header already has its date, but the remembered one belongs to the old file. Clearing
  // it makes the next change write the date again.
  written_date.clear();
  drop_window();
  // These locks were on the replaced file. Callers hold the table exclusively, so no record or
  // table lock has to be taken again.
  locked.clear();
  flocked = false;
  if (Status s = refresh(); !s) return s;
  // The new indexes' descriptions hold the locks of their creation: let
  // them go before the indexes open the files for themselves.
  indexes.clear();
  Status taken;
  for (Order* o : orders) {
    // A failure does not stop the loop: the remaining orders still move to their new files, and
    // the first error is the one reported.
    if (Status s = o->use_new(); !s && taken) taken = s;
  }
  return taken;
}

// An index entry beyond count is not damage at once, since another station may have appended after
// count was read. With count 100 and an entry for 101, the refresh either finds 101 records and
// all is well, or the index is reported as damaged.
Status WorkArea::Impl::past_end(uint32_t entry) {
  if (Status s = refresh(); !s) return s;
  if (entry <= count) return {};
  return Status(Code::Corrupt, order->name() + ": damaged index (an entry names record " +
                                   std::to_string(entry) + ", the table has " +
                                   std::to_string(count) + ")");
}

WorkArea::WorkArea(Env& env) : p_(std::make_unique<Impl>(env)) {}
WorkArea::~WorkArea() { close(); }

namespace {

// The memo file's name: the table's with `ext`, in lower case when the
// table's own extension is (messages then name the file as the user wrote).
std::string with_ext(const std::string& name, const std::string& ext) {
  size_t sep = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  // A dot counts as an extension only after the last separator: in C:\DATA.X\BIG it belongs to the
  // directory, so the extension is added to the name. BIG.Dbf mixes cases and gets the upper-case
  // form.
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    bool lower = name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", dot) == std::string::npos &&
                 name.find_first_of("abcdefghijklmnopqrstuvwxyz", dot) != std::string::npos;
    return name.substr(0, dot) + (lower ? ascii::lower(ext) : ext);
  }
  return name + ext;
}

// A name ending in a dot counts as having an extension, so use() adds no .DBF to it.
bool has_ext(const std::string& name) {
  size_t sep = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

}  // namespace

// Closes what was open, then opens the table, parses the header, opens the memo file, chooses the
// code page, takes the exclusive lock, attaches the cache and goes to the first record. A failure
// before the cache is attached closes the area again. Oddities that do not stop the use are
// collected in problems and header_notes.
Status WorkArea::use(const std::string& dosname_in, bool exclusive, bool allow_missing_memo) {
  close();
  Impl& m = *p_;
  m.neterr = false;
  m.problems.clear();
  m.header_notes.clear();
  std::string dosname = dosname_in;
  // USE adds .DBF to a name without extension; a host file without one is
  // still found when there is no such table.
  if (!m.env.literal_names() && !has_ext(dosname) &&
      (m.env.exists(dosname + ".DBF") || !m.env.exists(dosname)))
    dosname += ".DBF";
  m.dosname = dosname;
  // A pack or zap killed between its renames is finished first; one that
  // cannot be finished here (a read-only directory) leaves the files as
  // they are, for the checks below and the index's own to report.
  (void)m.env.finish_replace(dosname);

  // Used for both the table and the memo file. It reads exclusive by reference, so the value at
  // the time of each call decides the sharing mode.
  auto open = [&](const std::string& name, std::unique_ptr<File>& slot, bool& ro) -> Status {
    ro = false;
    auto r = m.env.open(name, Access::ReadWrite, exclusive ? Share::DenyAll : Share::DenyNone);
    // Error 5 is access denied. Other failures, such as a file in use elsewhere, are returned
    // without a second try.
    if (!r && r.status().dos_error() == 5) {
      // A read-only file can still be looked at, shared: nothing is
      // written to it, so others are not in the way of an exclusive use.
      r = m.env.open(name, Access::Read, Share::DenyNone);
      ro = true;
    }
    if (!r) {
      if (r.status().code() == Code::Busy) m.neterr = true;
      return r.status();
    }
    slot = std::move(*r);
    return {};
  };
  auto fail = [&](Status s) {
    bool ne = m.neterr;
    close();
    m.neterr = ne;
    return s;
  };

  if (Status s = open(dosname, m.dbf, m.readonly); !s) return fail(s);
  // The file was opened shared in that case, so the use is shared as well. This comes before the
  // memo file is opened, which then follows the same mode.
  if (m.readonly) exclusive = false;

  auto sz = m.dbf->size();
  if (!sz) return fail(sz.status());
  // Every header fits in the first kMaxHeaderLen bytes.
  std::string head(static_cast<size_t>(std::min<uint64_t>(*sz, dbf::kMaxHeaderLen)), '\0');
  auto got = m.dbf->read(0, head.data(), head.size());
  if (!got) return fail(got.status());
  head.resize(*got);
  auto layout = dbf::parse_header(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  if (!layout) return fail(Status(layout.status().code(), m.fault(layout.status().message())));
  dbf::Layout& l = *layout;
  m.version = l.version;
  m.upd_y = l.upd_y;
  m.upd_m = l.upd_m;
  m.upd_d = l.upd_d;
  m.hdr_count = l.count;
  m.header_len = l.header_len;
  m.rec_len = l.rec_len;
  m.fields = std::move(l.fields);
  for (const std::string& n : l.notes) m.header_notes.push_back(m.fault(n));
  const bool has_memo_field = l.has_memo_field;
  // Cut to exactly the header length, because write_header() later writes this string whole at the
  // start of a new file and pack() puts the records right after it.
  head.resize(m.header_len);
  m.header = std::move(head);

  // Only complete records in the file count. With 120 in the header and 100 in the file, the table
  // is used with 100 and the difference is noted as a problem, not an error.
  m.count = std::min(m.hdr_count, m.in_file(*sz));
  if (m.hdr_count > m.count)
    m.problems.push_back(m.fault("record count " + std::to_string(m.hdr_count) +
                                 " in the header, the file holds " + std::to_string(m.count)));

  // Either sign is enough: a version byte that announces memos, or an M field in a table whose
  // version byte does not.
  if (m.version == dbf::kVersionMemo || has_memo_field) {
    m.dbt_dosname = with_ext(dosname, ".DBT");
    bool ro = false;
    std::unique_ptr<File> dbt;
    Status s = open(m.dbt_dosname, dbt, ro);
    if (!s && s.code() == Code::NotFound && m.env.literal_names()) {
      // Host names match exactly; a memo file in the other case of the
      // extension (BIG.dbf with BIG.DBT) is still the table's.
      std::string other = m.dbt_dosname;
      const bool lower = other.back() == 't';
      other.replace(other.size() - 4, 4, lower ? ".DBT" : ".dbt");
      if (m.env.exists(other)) {
        m.dbt_dosname = other;
        s = open(m.dbt_dosname, dbt, ro);
      }
    }
    if (s) {
      m.memo = std::make_unique<MemoFile>(std::move(dbt), m.dbt_dosname, ro, exclusive);
    } else {
      if (s.code() == Code::Busy) return fail(s);
      if (s.code() != Code::NotFound) return fail(s);
      // A version byte that promises a memo file makes its absence an error unless the caller
      // allows it. Otherwise the table opens with memo_missing set: memos read as empty, and put()
      // refuses text for them.
      if (m.version == dbf::kVersionMemo && !allow_missing_memo)
        return fail(
            Status(Code::NotFound, m.fault("memo file " + m.dbt_dosname + " not found"), 2));
      m.memo_missing = true;
      m.problems.push_back(m.fault("memo file " + m.dbt_dosname + " not found"));
    }
  }
  m.choose_page();
  if (exclusive) {
    // Taken before used is set, so that if it fails, close() does not try to release locks that
    // were not obtained.
    Status s = m.dbf->lock(kTableLockStart, kTableLockLen, true);
    if (!s) {
      m.neterr = true;
      return fail(Status(Code::Busy, m.fault("records locked by another user"), 32));
    }
  }
  m.excl = exclusive;
  m.used = true;
  // The cache must be attached and used set before go_top(), which refuses an unused area and
  // loads its record through the cache.
  m.cache.attach(m.dbf.get(), m.header_len, m.rec_len, exclusive);
  return go_top();
}

// The order matters: settle() still needs the order, the memo file and the table; unlock() needs
// the table open and used still set; and the cache is reset before the file it points to goes
// away. It may be called on an area with no table. The chosen page, the soft seek setting and the
// problem lists are not reset here.
void WorkArea::close() {
  Impl& m = *p_;
  m.settle();
  m.order.reset();
  if (m.used) unlock();
  m.cache.reset();
  m.memo.reset();
  m.dbf.reset();
  m.used = false;
  m.excl = false;
  m.memo_missing = false;
  m.readonly = false;
  m.fields.clear();
  m.header.clear();
  m.page = &cp866();
  m.page_origin.clear();
  m.page_source = PageSource::None;
  m.count = m.hdr_count = 0;
  m.header_len = m.rec_len = 0;
  m.version = 0;
  m.recno = 0;
  m.eof = m.bof = true;
  m.found = false;
  m.rec.clear();
  m.cur = nullptr;
  m.cur_in_win = false;
  m.locked.clear();
  m.flocked = false;
  m.written_date.clear();
}

bool WorkArea::used() const { return p_->used; }
bool WorkArea::neterr() const { return p_->neterr; }
bool WorkArea::exclusive() const { return p_->excl; }
bool WorkArea::memo_missing() const { return p_->memo_missing; }
const std::string& WorkArea::dosname() const { return p_->dosname; }

std::string WorkArea::alias() const {
  const std::string& n = p_->dosname;
  size_t sep = n.find_last_of("\\/:");
  // C:\DATA\orders.dbf becomes orders.dbf, then orders, then ORDERS. Just the last extension goes:
  // A.B.DBF gives A.B.
  std::string base = sep == std::string::npos ? n : n.substr(sep + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return ascii::upper(base);
}

int WorkArea::fcount() const { return static_cast<int>(p_->fields.size()); }
const std::vector<FieldInfo>& WorkArea::fields() const { return p_->fields; }
std::string WorkArea::fieldname(int i) const {
  // Field numbers start at 1; a number outside the range gives an empty name, not an error.
  if (i < 1 || i > fcount()) return "";
  return p_->fields[static_cast<size_t>(i - 1)].name;
}
int WorkArea::field_pos(const std::string& name) const { return field_pos(name, 1); }
// Finds the nth field of that name, whatever the case of its letters, for tables where a name
// occurs more than once. nth counts down only on a match, because the name is compared first. 0
// means not found.
int WorkArea::field_pos(const std::string& name, int nth) const {
  for (size_t i = 0; i < p_->fields.size(); ++i)
    if (ascii::iequal(p_->fields[i].name, name) && --nth == 0) return static_cast<int>(i + 1);
  return 0;
}
int WorkArea::header() const { return static_cast<int>(p_->header_len); }
int WorkArea::recsize() const { return static_cast<int>(p_->rec_len); }
Date WorkArea::lupdate() const {
  return Date::from_ymd(dbf::header_year(static_cast<unsigned char>(p_->upd_y)), p_->upd_m,
                        p_->upd_d);
}
uint8_t WorkArea::version() const { return p_->version; }
const CodePage& WorkArea::codepage() const { return *p_->page; }
const std::string& WorkArea::codepage_origin() const { return p_->page_origin; }
WorkArea::PageSource WorkArea::codepage_source() const { return p_->page_source; }
// choose_page() reads this during use(), so it takes effect with the next table opened. Only the
// pointer is kept, so the page must outlive the work area's use of it.
void WorkArea::set_chosen_page(const CodePage* page) { p_->chosen_page = page; }

uint32_t WorkArea::lastrec() {
  if (!p_->used) return 0;
  (void)p_->refresh();
  // If the refresh failed, this is the last count known.
  return p_->count;
}
uint32_t WorkArea::recno() const { return p_->used ? p_->recno : 0; }
bool WorkArea::eof() const { return p_->eof; }
bool WorkArea::bof() const { return p_->bof; }
bool WorkArea::found() const { return p_->found; }
bool WorkArea::deleted() const { return !p_->eof && p_->cur && p_->cur[0] == dbf::kDeleted; }

// GO TOP and GO BOTTOM: the first or last record of the controlling order;
// an empty table (or an order with no entry) is at end of file with BOF set.
Status WorkArea::go_end(bool top) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  // Read anew so that go_bottom() reaches records which other stations appended meanwhile.
  if (Status s = m.refresh(); !s) return s;
  uint32_t rec = top ? 1 : m.count;
  if (m.order) {
    auto r = top ? m.order->first() : m.order->last();
    if (!r) return r.status();
    rec = *r;
    if (rec > m.count) {
      if (Status s = m.past_end(rec); !s) return s;
    }
  }
  // Without an order, an empty table gives 1 for the top and 0 for the bottom, and both end here.
  // With one, 0 means that the index has no entry.
  if (rec == 0 || rec > m.count) {
    m.set_eof();
    // set_eof() sets BOF only for an empty table; an order without entries needs it here as well.
    m.bof = true;
    return {};
  }
  return m.load(rec);
}

Status WorkArea::go_top() { return go_end(true); }
Status WorkArea::go_bottom() { return go_end(false); }

Status WorkArea::go_to(uint32_t rec) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  // The count is reread only when the number lies outside what is known, which saves a header read
  // for ordinary jumps. Out of range after that means end of file, not an error.
  if (rec > m.count || rec == 0) {
    if (Status s = m.refresh(); !s) return s;
  }
  if (rec == 0 || rec > m.count) {
    m.set_eof();
    return {};
  }
  return m.load(rec);
}

Status WorkArea::load(uint32_t rec) { return go_to(rec); }

// Moves by n records, in index order when an order is set. Passing the last record gives end of
// file; passing the first stays on the first with BOF set. Skipping forward from end of file does
// nothing.
Status WorkArea::skip(long n) {
  Impl& m = *p_;
  m.settle();
  // Fast path of a sequential pass: the next record is in the window.
  if (n == 1 && m.cur_in_win && !m.order) {
    if (const char* next = m.cache.window_record(m.recno + 1)) {
      ++m.recno;
      m.cur = next;
      m.bof = false;
      return {};
    }
  }
  if (!m.used) return Status(Code::Invalid, "no table in use");
  // A skip of 0 loads the current record again, which shows changes made by others. At end of file
  // there is no record, so just the count is renewed.
  if (n == 0) {
    m.drop_window();
    if (m.eof) return m.refresh();
    return m.load(m.recno);
  }
  if (m.order) {
    if (m.eof) {
      if (n > 0) return {};
      // Going back from end of file, the last entry is the first step. For skip(-3) this loads it,
      // ++n leaves -2, and the loop takes the other two steps.
      auto r = m.order->last();
      if (!r) return r.status();
      if (Status s = m.refresh(); !s) return s;
      if (*r > m.count) {
        if (Status s = m.past_end(*r); !s) return s;
      }
      if (*r == 0) {
        m.bof = true;
        return {};
      }
      if (Status s = m.load(*r); !s) return s;
      ++n;
    }
    while (n != 0) {
      int dir = n > 0 ? 1 : -1;
      // Each step starts at recno, and the load below makes the record found the current one
      // before the next step asks for its neighbour.
      auto r = m.order->skip_from(m.recno, dir);
      if (!r) return r.status();
      // An entry past count is accepted only if a refresh shows that the table has grown to
      // include it.
      if (*r > m.count) {
        if (Status s = m.past_end(*r); !s) return s;
      }
      if (*r == 0) {
        if (dir > 0) {
          m.set_eof();
        } else {
          // The record loaded last stays current, so BOF is true together with a valid record.
          m.bof = true;
        }
        return {};
      }
      if (Status s = m.load(*r); !s) return s;
      n -= dir;
    }
    return {};
  }
  if (m.eof) {
    if (n > 0) return {};
    if (Status s = m.refresh(); !s) return s;
    if (m.count == 0) {
      m.bof = true;
      return {};
    }
    // End of file counts as record count + 1. With 10 records, skip(-1) goes to 10 and skip(-3) to
    // 8, while skip(-11) gives 0 and so ends on record 1 with BOF. The signed type lets the result
    // go below 1.
    long long target = static_cast<long long>(m.count) + 1 + n;
    if (target < 1) {
      if (Status s = m.load(1, -1); !s) return s;
      // Set after the load, because load() clears both flags.
      m.bof = true;
      return {};
    }
    return m.load(static_cast<uint32_t>(target), -1);
  }
  long long target = static_cast<long long>(m.recno) + n;
  if (target > static_cast<long long>(m.count)) {
    // Before giving end of file the count is renewed once, since another station may have appended
    // the record asked for.
    if (Status s = m.refresh(); !s) return s;
    if (target > static_cast<long long>(m.count)) {
      m.set_eof();
      return {};
    }
  }
  if (target < 1) {
    if (Status s = m.load(1, -1); !s) return s;
    m.bof = true;
    return {};
  }
  // The direction is passed on so that the window is filled the way the pass is moving; the next
  // skip(1) can then take the short path at the top.
  return m.load(static_cast<uint32_t>(target), n > 0 ? 1 : -1);
}

Result<Value> WorkArea::get(int field) const {
  Impl& m = *p_;
  if (field < 1 || field > fcount())
    return Status(Code::Invalid, "field number " + std::to_string(field) + " out of range");
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  // At end of file a field reads as blanks of its own width, so the conversions below give each
  // type its blank value: spaces, false or an empty memo.
  bool blank = m.eof || !m.cur;
  const std::string spaces = blank ? blanks(static_cast<size_t>(f.len)) : std::string();
  std::string_view bytes = blank
                               ? std::string_view(spaces)
                               : std::string_view(m.cur + 1 + f.offset, static_cast<size_t>(f.len));
  switch (f.type) {
    case 'C': {
      std::string text(bytes);
      for (char& c : text)
        if (c == 0) c = ' ';
      return Value::chr(std::move(text));
    }
    case 'N':
      return number_from_field(bytes, f.len, f.dec);
    case 'D':
      return Value::date(Date::from_dtos(bytes));
    case 'L': {
      char c = bytes[0];
      return Value::logic(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    case 'M': {
      if (blank || !m.memo) return Value::memo("");
      long long b = dbt::parse_block(bytes);
      // Blanks and zeros parse to 0 and anything that is not a block number to -1; both read as an
      // empty memo.
      if (b <= 0) return Value::memo("");
      auto t = m.memo->read(static_cast<uint32_t>(b));
      if (!t) return t.status();
      return Value::memo(std::move(*t));
    }
  }
  return Status(Code::NotSupported, "field type");
}

Result<Value> WorkArea::get(const std::string& name) const {
  int i = field_pos(name);
  if (i == 0) return Status(Code::Invalid, "no field named " + name);
  return get(i);
}

// Turns the value into the field's stored bytes, then changes the buffer, the index and the file
// inside one change. Memo text goes to the memo file first, since the record stores only its block
// number. After the change has begun, a failed write undoes it all, including a record whose
// append is still open.
Status WorkArea::put(int field, const Value& v) {
  Impl& m = *p_;
  if (field < 1 || field > fcount())
    return Status(Code::Invalid, "field number " + std::to_string(field) + " out of range");
  if (Status s = m.check_writable(); !s) return s;
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  if (Status s = m.begin_change(); !s) return s;
  auto fail = [&](Status s) { return m.undo_change(std::move(s)); };
  // Refused before anything is written: an open append stays as it is.
  auto refuse = [&](Status s) { return m.appending.open ? s : fail(std::move(s)); };
  std::string bytes;
  auto mismatch = [&]() {
    return refuse(Status(Code::Invalid, "type mismatch for field " + f.name));
  };
  switch (f.type) {
    case 'C':
      if (!v.is_char()) return mismatch();
      bytes = v.str();
      // Bytes 10xxxxxx continue a character, so the cut moves back to where one starts. For a
      // field of 5, "abcd" plus a two-byte letter is 6 bytes: byte 5 is a continuation, byte 4 is
      // the lead, so 4 bytes stay and the fifth becomes a space.
      if (m.page->utf8() && bytes.size() > static_cast<size_t>(f.len)) {
        // Cut before a character that would not fit whole.
        size_t end = static_cast<size_t>(f.len);
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) --end;
        bytes.resize(end);
      }
      bytes.resize(static_cast<size_t>(f.len), ' ');
      break;
    case 'N':
      if (!v.is_num()) return mismatch();
      bytes = number_to_field(v, f.len, f.dec);
      break;
    case 'D':
      if (!v.is_date()) return mismatch();
      bytes = v.date().dtos();
      break;
    case 'L':
      if (!v.is_logic()) return mismatch();
      bytes = v.logic() ? "T" : "F";
      break;
    case 'M': {
      if (!v.is_char()) return mismatch();
      m.own();
      // The stored block number lets MemoFile::write() reuse the old blocks when the new text fits
      // there.
      std::string old = m.rec.substr(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len));
      if (!v.str().empty() && !m.memo)
        return refuse(
            Status(Code::NotSupported, m.fault("memo file missing; memos cannot be changed")));
      // Without a memo file only empty text gets this far, and it is stored as blanks.
      auto ptr = m.memo ? m.memo->write(v.str(), old, f.len)
                        : Result<std::string>(blanks(static_cast<size_t>(f.len)));
      if (!ptr) return fail(ptr.status());
      // New blocks reach the disk before the record that points at them:
      // after a power loss a pointer never names blocks never written.
      if (m.memo && *ptr != old && !v.str().empty()) {
        if (Status s = m.memo->file().sync(); !s) return fail(s);
      }
      bytes = std::move(*ptr);
      break;
    }
  }
  if (m.order) {
    // Has to come before the replace below, while the buffer still shows the record the index
    // entry was made from.
    if (Status s = m.order->before_update(m.recno); !s) return fail(s);
  }
  m.own();
  // bytes must be exactly the field's width, or the fields behind it would shift within the
  // buffer.
  m.rec.replace(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len), bytes);
  m.drop_window();
  auto write_field = [&] {
    // Just this field's bytes are written. A field at offset 10 lies at byte 11 of its record,
    // after the deletion flag.
    if (Status s = m.write(m.rec_offset(m.recno) + 1 + static_cast<uint64_t>(f.offset),
                           bytes.data(), bytes.size());
        !s)
      return s;
    return m.touch_date();
  };
  if (Status s = m.order ? m.order->update(m.recno, write_field) : write_field(); !s)
    return fail(s);
  // Does nothing while an append is open, so several puts after append_blank() stay one undoable
  // unit until settle().
  m.end_change();
  return {};
}

// Stores bytes already in the field's file form, without type checks or conversion. M fields are
// refused because their bytes are block numbers that belong to a particular memo file. The
// arguments are checked before the change begins, so those refusals can simply return.
Status WorkArea::put_stored(int field, std::string_view stored) {
  Impl& m = *p_;
  if (field < 1 || field > fcount())
    return Status(Code::Invalid, "field number " + std::to_string(field) + " out of range");
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  if (f.type == 'M' || stored.size() != static_cast<size_t>(f.len))
    return Status(Code::Invalid, "stored bytes that do not fit field " + f.name);
  if (Status s = m.check_writable(); !s) return s;
  if (Status s = m.begin_change(); !s) return s;
  auto fail = [&](Status s) { return m.undo_change(std::move(s)); };
  if (m.order) {
    if (Status s = m.order->before_update(m.recno); !s) return fail(s);
  }
  m.own();
  m.rec.replace(static_cast<size_t>(1 + f.offset), stored.size(), stored);
  m.drop_window();
  auto write_field = [&] {
    if (Status s = m.write(m.rec_offset(m.recno) + 1 + static_cast<uint64_t>(f.offset),
                           stored.data(), stored.size());
        !s)
      return s;
    return m.touch_date();
  };
  if (Status s = m.order ? m.order->update(m.recno, write_field) : write_field(); !s)
    return fail(s);
  m.end_change();
  return {};
}

Status WorkArea::put(const std::string& name, const Value& v) {
  int i = field_pos(name);
  if (i == 0) return Status(Code::Invalid, "no field named " + name);
  return put(i, v);
}

std::string WorkArea::raw(int field) const {
  const Impl& m = *p_;
  if (field < 1 || field > fcount()) return "";
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  if (m.eof || !m.cur) return blanks(static_cast<size_t>(f.len));
  return std::string(m.cur + 1 + f.offset, static_cast<size_t>(f.len));
}

// Records where the table and memo file end, so that take_back() can remove everything appended
// later. The caller needs exclusive use or a table lock, and must keep it until then, or records
// of others would be cut off too.
Result<WorkArea::EndMark> WorkArea::mark_end() {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (!m.excl && !m.flocked) return Status(Code::Invalid, m.fault("table not locked"));
  if (Status s = m.refresh(); !s) return s;
  EndMark mk;
  mk.count = m.count;
  mk.dbf_head.resize(dbf::kHeaderSize);
  auto r = m.dbf->read(0, mk.dbf_head.data(), mk.dbf_head.size());
  if (!r) return r.status();
  auto sz = m.dbf->size();
  if (!sz) return sz.status();
  mk.dbf_size = *sz;
  // Appends write over what follows the last record: the end marker, or a
  // foreign writer's leftovers.
  const uint64_t end = m.rec_offset(m.count + 1);
  // With a 97-byte header and 10 records of 50 bytes, the records end at 597. A file of 598 bytes
  // has a tail of one byte, which is kept to be written back.
  if (mk.dbf_size > end) {
    constexpr uint64_t kMaxTail = 16 << 20;
    if (mk.dbf_size - end > kMaxTail)
      return Status(Code::NotSupported,
                    m.fault(std::to_string(mk.dbf_size - end) +
                            " bytes after the last record; pack the table first"));
    mk.dbf_tail.resize(static_cast<size_t>(mk.dbf_size - end));
    auto t = m.dbf->read(end, mk.dbf_tail.data(), mk.dbf_tail.size());
    if (!t) return t.status();
    mk.dbf_tail.resize(*t);
  }
  if (m.memo) {
    // These four bytes are the next free block. If the memo file is too short to give any, the
    // string ends up empty and take_back() leaves that file alone.
    mk.dbt_head.resize(4);
    auto got = m.memo->file().read(0, mk.dbt_head.data(), 4);
    if (!got) return got.status();
    mk.dbt_head.resize(*got);
    auto msz = m.memo->size();
    if (!msz) return msz.status();
    mk.dbt_size = *msz;
  }
  return mk;
}

// Returns table and memo file to what mark_end() saw. Each step stops at the first error and there
// is no undo log behind it, so the order of the steps decides what a failure leaves.
Status WorkArea::take_back(const EndMark& mk) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  // The controlling index's entries of the records appended go first, each
  // found by the key of its record.
  if (m.order) {
    if (Status s = m.refresh(); !s) return s;
    // From the last record down, and before the files are cut: load() must still be able to read
    // each record so that its index entry can be found.
    for (uint32_t r = m.count; r > mk.count; --r) {
      if (Status s = m.load(r, 0); !s) return s;
      if (Status s = m.order->record_removed(r); !s) return s;
    }
  }
  // The memo file first: records that still point into it are the
  // table's, which goes back next.
  if (m.memo && !mk.dbt_head.empty()) {
    File& f = m.memo->file();
    if (Status s = f.truncate(mk.dbt_size); !s) return s;
    if (Status s = f.write(0, mk.dbt_head.data(), mk.dbt_head.size()); !s) return s;
    if (Status s = f.sync(); !s) return s;
  }
  // The file size less the saved tail is the end of the old records. The file is cut there and the
  // tail written again, because appends wrote over it.
  const uint64_t end = mk.dbf_size - mk.dbf_tail.size();
  if (Status s = m.dbf->truncate(end); !s) return s;
  if (!mk.dbf_tail.empty()) {
    if (Status s = m.dbf->write(end, mk.dbf_tail.data(), mk.dbf_tail.size()); !s) return s;
  }
  // The header goes back after the cut. Until then its count may be too high, which readers bound
  // by the file's size, as refresh() does.
  if (Status s = m.dbf->write(0, mk.dbf_head.data(), mk.dbf_head.size()); !s) return s;
  if (Status s = m.dbf->sync(); !s) return s;
  m.cache.clear_pages();
  m.drop_window();
  // The header bytes put back may carry an older date, so the next change has to write it again.
  m.written_date.clear();
  if (Status s = m.refresh(); !s) return s;
  return go_top();
}

Status WorkArea::del() { return p_->set_flag(dbf::kDeleted); }
Status WorkArea::recall() { return p_->set_flag(dbf::kLive); }

// Adds a blank record and makes it current, but leaves the append open: the undo log and the
// append lock stay until settle(), so the puts that follow belong to it and a failing one can take
// the record back. In shared use the new record ends up locked for this station.
Status WorkArea::append_blank() {
  Impl& m = *p_;
  m.settle();
  m.neterr = false;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  bool shared = !m.excl && !m.flocked;
  if (shared) {
    // Taken before the refresh below. Appends of other stations are kept out from here on, so the
    // record number worked out from count stays right.
    if (Status s = m.dbf->lock(kAppendByte, 1, true); !s) {
      m.neterr = true;
      return Status(Code::Busy, m.fault("append locked by another user"), 33);
    }
  }
  auto release = [&]() {
    if (shared) (void)m.dbf->unlock(kAppendByte, 1);
  };
  if (Status s = m.refresh(); !s) {
    release();
    return s;
  }
  uint32_t n = m.count + 1;
  if (shared) {
    // One record lock is kept at a time, so earlier ones go before the new record's is taken. They
    // are not taken again if the append fails.
    for (uint32_t r : m.locked) (void)m.dbf->unlock(record_lock_byte(r), 1);
    m.locked.clear();
    if (Status s = m.dbf->lock(record_lock_byte(n), 1, true); !s) {
      release();
      m.neterr = true;
      return Status(Code::Busy, m.fault("record " + std::to_string(n) + " locked by another user"),
                    33);
    }
    m.locked.insert(n);
  }
  const uint32_t was = m.recno;
  const bool was_eof = m.eof, was_bof = m.bof;
  // appending is not open yet, so undo_change() rolls back to the state before this append. The
  // position is restored by hand; set_eof() alters bof, so that is set once more after it.
  auto fail = [&](Status s) {
    (void)m.undo_change(Status());
    m.recno = was;
    m.eof = was_eof;
    m.bof = was_bof;
    if (m.eof) m.set_eof();
    m.bof = was_bof;
    if (shared) {
      (void)m.dbf->unlock(record_lock_byte(n), 1);
      m.locked.erase(n);
    }
    release();
    return s;
  };
  if (Status s = m.begin_change(); !s) return fail(s);
  // The record after the old end marker first, then its deletion flag over
  // the marker, then the count: a reader never sees a count that runs past
  // the data, and a write cut short (a full disk, a kill) leaves the marker
  // where every reader stops. A failure puts back the old bytes and size.
  std::string data(m.rec_len, ' ');
  data += dbf::kEndMarker;
  m.drop_window();
  // For a 50-byte record at offset o this writes 50 bytes from o + 1: 49 blanks and the new end
  // marker. The old marker at o is replaced by the next write.
  if (Status s = m.write(m.rec_offset(n) + 1, data.data() + 1, data.size() - 1); !s) return fail(s);
  if (Status s = m.write(m.rec_offset(n), data.data(), 1); !s) return fail(s);
  unsigned char h[7];  // date and count
  std::string d = m.today_bytes();
  std::memcpy(h, d.data(), 3);
  // Date and count lie side by side in the header, three bytes and four, so a single write changes
  // both.
  put32(h + dbf::kCountAt - dbf::kDateAt, n);
  m.hdr_count = m.count = n;
  m.rec.assign(m.rec_len, ' ');
  m.cur = m.rec.data();
  m.cur_in_win = false;
  m.recno = n;
  m.eof = m.bof = false;
  // The count makes the record one of the table's; the index entry is
  // made under the append lock too: taking the record back after a
  // failure must not cut off another station's append.
  // The record reaches the disk before the count that takes it in: after
  // a power loss the count never covers bytes that were not written.
  auto write_count = [&] {
    if (Status s = m.dbf->sync(); !s) return s;
    return m.write(dbf::kDateAt, h, sizeof h);
  };
  // write_count is passed to the order, so that the index entry and the count are made in one
  // step; without an order it is simply run.
  if (Status s = m.order ? m.order->record_appended(n, write_count) : write_count(); !s)
    return fail(s);
  m.written_date = d;
  m.upd_y = static_cast<unsigned char>(d[0]);
  m.upd_m = d[1];
  m.upd_d = d[2];
  // From here settle() or take_back_append() is responsible for the append lock and the log. The
  // old position and state are kept for the second case.
  m.appending = {true, shared, n, m.before, was, was_eof, was_bof};
  return {};
}

// Appends many records in their stored form, flags included, as one change that is final on
// return. Unlike append_blank() it takes no locks, so it asks for exclusive use or a table lock.
// It ends on the last record added.
Status WorkArea::append_stored(std::string_view records) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  if (!m.excl && !m.flocked) return Status(Code::Invalid, m.fault("table not locked"));
  if (records.size() % m.rec_len != 0)
    return Status(Code::Invalid, m.fault("records of another length than the table's"));
  if (records.empty()) return {};
  if (Status s = m.refresh(); !s) return s;
  const uint64_t k = records.size() / m.rec_len;
  // Compared by subtraction, so the sum itself cannot overflow the 32-bit record number.
  if (k > UINT32_MAX - m.count) return Status(Code::Invalid, m.fault("too many records"));
  const uint32_t first = m.count + 1, n = static_cast<uint32_t>(m.count + k);
  if (Status s = m.begin_change(); !s) return s;
  auto fail = [&](Status s) { return m.undo_change(s); };
  // As an append: the records after the old end marker, then the first
  // one's deletion flag over the marker; the count only once both files
  // are on the disk.
  std::string data(records.substr(1));
  data += dbf::kEndMarker;
  m.drop_window();
  m.cache.clear_pages();
  if (Status s = m.write(m.rec_offset(first) + 1, data.data(), data.size()); !s) return fail(s);
  if (Status s = m.write(m.rec_offset(first), records.data(), 1); !s) return fail(s);
  if (m.memo) {
    // The new records may name memos stored by store_memo(), so that text must be on the disk
    // before the count takes the records in.
    if (Status s = m.memo->file().sync(); !s) return fail(s);
  }
  if (Status s = m.dbf->sync(); !s) return fail(s);
  unsigned char h[7];  // date and count
  const std::string d = m.today_bytes();
  std::memcpy(h, d.data(), 3);
  put32(h + dbf::kCountAt - dbf::kDateAt, n);
  if (Status s = m.write(dbf::kDateAt, h, sizeof h); !s) return fail(s);
  m.hdr_count = m.count = n;
  // The index's entries after the count, as an append makes its entry: a
  // kill between the two leaves the index without them (check reports it,
  // a reindex mends it).
  if (m.order) {
    // The callback loads each record directly, so the order finds it in the buffer when it needs
    // the key.
    Status s = m.order->records_appended(first, n, [&](uint32_t r) { return m.load(r, 0); });
    if (!s) return fail(s);
  }
  m.written_date = d;
  m.upd_y = static_cast<unsigned char>(d[0]);
  m.upd_m = d[1];
  m.upd_d = d[2];
  m.end_change();
  return m.load(n);
}

// Writes memo text ahead of a record that will point to it, and returns the field bytes for
// append_stored(). No change is open here, so a later undo_change() does not remove the text;
// mark_end() with take_back() does.
Result<std::string> WorkArea::store_memo(const std::string& text, int len) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (text.empty()) return std::string(static_cast<size_t>(len), ' ');
  if (!m.memo)
    return Status(Code::NotSupported, m.fault("memo file missing; memos cannot be changed"));
  // Blanks as the old value mean that there is no memo to overwrite, so the text goes into new
  // blocks.
  return m.memo->write(text, std::string(static_cast<size_t>(len), ' '), len);
}

// Copies the live records into a new table file, which replaces the old one together with rebuilt
// indexes. Record numbers change, which is why every order on the table has to be given: the
// controlling one is known, others come in also. The memo file is untouched, so the block numbers
// in the records stay valid.
Status WorkArea::pack(const std::vector<Order*>& also) {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  if (!m.excl) return Status(Code::Invalid, m.fault("pack needs exclusive use"));
  if (Status s = m.refresh(); !s) return s;
  auto nfr = m.env.create_replacing(m.dosname);
  if (!nfr) return nfr.status();
  std::unique_ptr<Env::NewFile> nf = std::move(*nfr);
  File& out = nf->file();
  if (Status s = m.lock_new(out, true); !s) return s;

  // The live records are moved down in the buffer they were read into and
  // written from there. The new file's pages go to the disk as the copy
  // runs, so the sync before the rename has little left; the old file's
  // cached pages are let go as they are read (the file is replaced).
  uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(kCopyChunk / m.rec_len));
  // The extra byte leaves room for the end marker when the last part is full and nothing in it was
  // deleted.
  std::string buf(static_cast<size_t>(per) * m.rec_len + 1, '\0');
  uint64_t wpos = m.header_len, flushed = 0;
  uint32_t live = 0;
  progress::expect(m.count);
  for (uint32_t first = 1; first <= m.count; first += per) {
    uint32_t n = std::min<uint32_t>(per, m.count - first + 1);
    progress::add(n);
    size_t bytes = static_cast<size_t>(n) * m.rec_len;
    const uint64_t at = m.rec_offset(first);
    auto got = m.dbf->read(at, buf.data(), bytes);
    if (!got) return got.status();
    if (*got != bytes) return Status(Code::Corrupt, m.fault("records cut short while packing"));
    m.dbf->drop_cached(at, bytes);
    char* keep = buf.data();
    // keep marks where the next live record goes and does not pass r. With A, a deleted B and C, A
    // stays, B is skipped, and C moves into B's place. Until the first deleted record nothing is
    // copied.
    for (const char *r = buf.data(), *end = r + bytes; r < end; r += m.rec_len) {
      if (*r == dbf::kDeleted) continue;
      if (keep != r) std::memmove(keep, r, m.rec_len);
      keep += m.rec_len;
      ++live;
    }
    // True for the last part alone, so the marker directly follows the last live record.
    if (first + n > m.count) *keep++ = dbf::kEndMarker;
    const size_t out_bytes = static_cast<size_t>(keep - buf.data());
    // A part whose records were all deleted writes nothing.
    if (out_bytes) {
      if (Status s = out.write(wpos, buf.data(), out_bytes); !s) return s;
      wpos += out_bytes;
    }
    if (wpos - flushed >= kWritebackChunk) {
      out.start_writeback(flushed, wpos - flushed);
      flushed = wpos;
    }
  }
  // The loop did not run for an empty table, so the marker is written here.
  if (m.count == 0) {
    if (Status s = out.write(wpos, &dbf::kEndMarker, 1); !s) return s;
  }
  // Written last because the number of live records is known only now; the copy started at
  // header_len and left room for it.
  if (Status s = m.write_header(out, live); !s) return s;
  if (Status s = m.replace_files(*nf, nullptr, live, also); !s) return s;
  return go_top();
}

// Builds an empty table, and an empty memo file if there is one, and swaps them in together with
// rebuilt indexes. The old files are not modified on the way, so an early return leaves them as
// they were.
Status WorkArea::zap() {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  if (!m.excl) return Status(Code::Invalid, m.fault("zap needs exclusive use"));
  auto nfr = m.env.create_replacing(m.dosname);
  if (!nfr) return nfr.status();
  std::unique_ptr<Env::NewFile> nf = std::move(*nfr);
  if (Status s = m.lock_new(nf->file(), true); !s) return s;
  if (Status s = m.write_header(nf->file(), 0); !s) return s;
  if (Status s = nf->file().write(m.header_len, &dbf::kEndMarker, 1); !s) return s;
  std::unique_ptr<Env::NewFile> nm;
  if (m.memo) {
    // Checked before anything is replaced: emptying the table while its memo file cannot follow is
    // refused as a whole.
    if (m.memo->read_only()) return m.memo->read_only_error();
    auto r = m.env.create_replacing(m.dbt_dosname);
    if (!r) return r.status();
    nm = std::move(*r);
    if (Status s = m.lock_new(nm->file(), false); !s) return s;
    auto block0 = m.memo->emptied_header();
    if (!block0) return block0.status();
    if (Status s = nm->file().write(0, block0->data(), block0->size()); !s) return s;
  }
  if (Status s = m.replace_files(*nf, nm.get(), 0); !s) return s;
  return go_top();
}

// Locks the current record and lets go of any other, so at most one record lock is held
// afterwards. Under exclusive use or a table lock nothing more is needed.
Status WorkArea::rlock() {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.eof)
    return Status(Code::Invalid, m.dosname + ": no record to lock at the end of the table");
  if (m.excl || m.flocked) return Status::ok();
  for (uint32_t r : m.locked)
    if (r != m.recno) (void)m.dbf->unlock(record_lock_byte(r), 1);
  bool had = m.locked.count(m.recno) > 0;
  m.locked.clear();
  // A lock already held on this record is kept without a gap in which another station could take
  // it.
  if (!had) {
    if (Status s = m.dbf->lock(record_lock_byte(m.recno), 1, true); !s) return s;
  }
  m.locked.insert(m.recno);
  // The record may have been changed by another station before the lock was granted, so it is read
  // again under the lock; an update based on the old bytes would overwrite that change.
  m.drop_window();
  Status s = m.refresh();
  if (s) s = m.load(m.recno);
  if (!s) {
    (void)m.dbf->unlock(record_lock_byte(m.recno), 1);
    m.locked.clear();
  }
  return s;
}

Status WorkArea::flock() {
  Impl& m = *p_;
  m.settle();
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.excl || m.flocked) return Status::ok();
  // Record locks are given up before the table lock is tried, and if that fails they are not taken
  // back.
  for (uint32_t r : m.locked) (void)m.dbf->unlock(record_lock_byte(r), 1);
  m.locked.clear();
  if (Status s = m.dbf->lock(kTableLockStart, kTableLockLen, true); !s) return s;
  m.flocked = true;
  m.drop_window();
  Status s = m.refresh();
  // As in rlock(), the record is reread under the lock; at end of file there is none to read.
  if (s && !m.eof) s = m.load(m.recno);
  if (!s) {
    (void)m.dbf->unlock(kTableLockStart, kTableLockLen);
    m.flocked = false;
  }
  return s;
}

void WorkArea::unlock() {
  Impl& m = *p_;
  m.settle();
  // Under exclusive use the table range lock belongs to the use itself and stays until the file is
  // closed.
  if (!m.used || m.excl || !m.dbf) return;
  for (uint32_t r : m.locked) (void)m.dbf->unlock(record_lock_byte(r), 1);
  m.locked.clear();
  if (m.flocked) (void)m.dbf->unlock(kTableLockStart, kTableLockLen);
  m.flocked = false;
}

void WorkArea::set_order(std::unique_ptr<Order> order) {
  // An open append is finished first, while the order that holds its index entry is still in
  // place; take_back_append() would otherwise ask a different order to remove it.
  p_->settle();
  p_->order = std::move(order);
}
Order* WorkArea::order() const { return p_->order.get(); }
void WorkArea::close_order() {
  p_->settle();
  p_->order.reset();
}
std::unique_ptr<Order> WorkArea::take_order() {
  p_->settle();
  return std::move(p_->order);
}

// Looks the key up in the controlling order and makes the record found current. A key that is not
// there is no error: the result is end of file, or with soft seek the record the order returned,
// and found() stays false.
Status WorkArea::seek(const Value& key) {
  Impl& m = *p_;
  m.settle();
  m.found = false;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  if (Status s = m.refresh(); !s) return s;
  // Without an order there is nothing to search, so the result is the same as for a missing key.
  if (!m.order) {
    m.set_eof();
    return {};
  }
  bool found = false;
  auto r = m.order->seek(key, found);
  if (!r) return r.status();
  if (*r > m.count) {
    if (Status s = m.past_end(*r); !s) return s;
  }
  if (*r == 0 || (!found && !m.softseek)) {
    m.set_eof();
    return {};
  }
  if (Status s = m.load(*r); !s) return s;
  m.found = found;
  return {};
}

void WorkArea::set_softseek(bool on) { p_->softseek = on; }
void WorkArea::set_read_ahead(bool on) {
  p_->cache.set_scan(on);
  p_->drop_window();
}
std::string WorkArea::indexkey() const { return p_->order ? p_->order->key_expr() : ""; }

// Gives the current record, flag byte included, as a string. The reference is to the shared
// buffer, so its contents change with the next record loaded or field put.
const std::string& WorkArea::record() const {
  Impl& m = *p_;
  if (m.eof || !m.cur) return m.empty;
  if (m.cur_in_win) m.rec.assign(m.cur, m.rec_len);  // window stays; rec is a copy
  return m.rec;
}
// Avoids the copy that record() makes from the window. The view points into the window or the
// buffer and must not be used after the work area moves or changes.
std::string_view WorkArea::record_view() const {
  const Impl& m = *p_;
  if (m.eof || !m.cur) return {};
  return {m.cur, m.rec_len};
}
std::string_view WorkArea::records_ahead() const {
  const Impl& m = *p_;
  if (m.eof || !m.cur) return {};
  size_t n = 1;
  // The window holds neighbours in file order, which are the next records only when no order is
  // set. With an order, the current record alone is returned.
  if (m.cur_in_win && !m.order) n = std::max<size_t>(1, m.cache.window_ahead(m.recno));
  return {m.cur, n * m.rec_len};
}
Env& WorkArea::env() const { return p_->env; }

// Reads any record without moving the position or touching the current buffer. The count is
// renewed only when the number lies beyond it.
Result<std::string> WorkArea::read_record(uint32_t rec) {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (rec == 0 || rec > m.count) (void)m.refresh();
  if (rec == 0 || rec > m.count)
    return Status(Code::Invalid, m.fault("record " + std::to_string(rec) + " out of range"));
  std::string out(m.rec_len, '\0');
  auto got = m.cache.read(m.rec_offset(rec), out.data(), m.rec_len);
  if (!got) return got.status();
  if (*got != m.rec_len)
    return Status(Code::Corrupt, m.fault("record " + std::to_string(rec) + " cut short"));
  return out;
}

// Reads straight from the file, past the cache, into memory that must hold n records. It does not
// compare with count, so the caller limits the range. Only whole records are reported: 250 bytes
// read at 100 per record give 2.
Result<uint32_t> WorkArea::read_records(uint32_t first, uint32_t n, char* out) const {
  const Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (first == 0 || n == 0) return 0u;
  auto got = m.dbf->read(m.rec_offset(first), out, static_cast<size_t>(n) * m.rec_len);
  if (!got) return got.status();
  return static_cast<uint32_t>(*got / m.rec_len);
}

// Only passes a hint to the file; numbers outside the known count are skipped.
void WorkArea::will_read(const std::vector<uint32_t>& recs) const {
  const Impl& m = *p_;
  if (!m.used) return;
  for (uint32_t r : recs)
    if (r >= 1 && r <= m.count) m.dbf->will_need(m.rec_offset(r), m.rec_len);
}

const std::vector<std::string>& WorkArea::problems() const { return p_->problems; }
bool WorkArea::read_only() const { return p_->readonly; }
bool WorkArea::memo_read_only() const { return p_->memo && p_->memo->read_only(); }
uint32_t WorkArea::header_count() const { return p_->hdr_count; }

// 0 stands for no memo file, for a header cut short and for a failed read alike.
uint32_t WorkArea::memo_next_free() {
  if (!p_->memo) return 0;
  auto r = p_->memo->next_free();
  return r ? *r : 0;
}

std::string WorkArea::memo_host_path() const { return p_->memo ? p_->memo->host_path() : ""; }

}  // namespace runtime
