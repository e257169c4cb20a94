// The dBASE III work area.
//
// .DBF layout: a 32-byte header (0 version 0x03 / 0x83 with memo; 1-3 last
// update YY-1900 MM DD; 4-7 u32 record count; 8-9 u16 header length = offset
// of record 1; 10-11 u16 record length incl. the deletion flag), then 32-byte
// field descriptors (0-10 name NUL-padded, 11 type, 16 length, 17 decimals -
// for C fields the high byte of the length), a 0x0D terminator, the records
// (byte 0 '*' deleted, else live) and one 0x1A after the last record.
//
// .DBT layout: 512-byte blocks; block 0 bytes 0-3 hold the next free block.
// A memo starts at the start of its block and ends at the first 0x1A (writers
// put 0x1A 0x1A); the M field holds its first block number as 10 digits.
//
// Every change leaves the files valid for other readers at each step:
// appends write the record and the 0x1A before the count; memo text is
// written before the block pointer that names it; pack and zap build a new
// file beside the old one and rename it over.
#include "runtime/table.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <list>
#include <set>
#include <unordered_map>

namespace runtime {

namespace {

constexpr uint32_t kMemoBlock = 512;
// Byte kLockBase itself serves as the append lock and byte kLockBase + r as the lock of record r,
// so one lock over this whole range conflicts with both kinds at once.
constexpr uint64_t kFileLockLen = kLockBase;  // FLOCK: kLockBase .. 2*kLockBase-1
constexpr size_t kFirstWindowBytes = 4096;
constexpr size_t kWindowBytes = 128 * 1024;    // read-ahead for sequential skips
constexpr uint64_t kWindowMaxAgeMs = 1000;     // after that a skip reads the disk again
constexpr size_t kMaxMemo = 16 * 1024 * 1024;  // longest memo read (bounded memory)
constexpr size_t kCopyChunk = 1024 * 1024;     // pack/zap copy buffer
constexpr size_t kCacheBlock = 4096;           // exclusive use: page cache of the table
constexpr size_t kCacheBlocks = 8192;          // 32 MB at most

// Little-endian: bytes 2C 01 00 00 give 0x12C = 300. The top byte is cast before the shift because
// shifting a promoted int by 24 could run into the sign bit.
uint32_t u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(unsigned char* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}

// Folds ASCII letters alone and ignores the locale, so bytes above 127 in names pass through
// unchanged.
char upc(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
std::string upper(std::string s) {
  for (char& c : s) c = upc(c);
  return s;
}
bool iequal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upc(a[i]) != upc(b[i])) return false;
  return true;
}

// A memo block number as stored (blanks, NULs, leading zeros allowed); -1
// when the field holds something else.
long long parse_block(std::string_view s) {
  // An all-blank field yields 0, which callers treat as "no memo". Leading blanks are skipped, and
  // the first blank after a digit ends the number, so "   12 " gives 12.
  long long v = 0;
  bool digits = false;
  for (char c : s) {
    if (c == ' ' || c == 0) {
      if (digits) break;  // trailing blanks
      continue;
    }
    if (c < '0' || c > '9') return -1;
    digits = true;
    v = v * 10 + (c - '0');
    // Block numbers must fit 32 bits. Testing after each digit also keeps v far from overflowing,
    // however wide the field is.
    if (v > 0xFFFFFFFFLL) return -1;
  }
  return v;
}

// Numeric field text: blanks/NULs, a sign ('+' too), leading zeros, left or
// right alignment; '*' (overflow) and garbage read as 0.
double parse_number(std::string_view s) {
  // Works on the range [i, n), which is narrowed from both ends, so left-aligned and right-aligned
  // text read alike. Text that is blank throughout returns 0 before the parse.
  size_t i = 0, n = s.size();
  while (i < n && (s[i] == ' ' || s[i] == 0)) ++i;
  while (n > i && (s[n - 1] == ' ' || s[n - 1] == 0)) --n;
  if (i >= n) return 0;
  bool neg = false;
  // The sign is taken off by hand because from_chars refuses a leading '+', and because blanks may
  // stand between the sign and the digits: "-  5" reads as -5.
  if (s[i] == '-' || s[i] == '+') {
    neg = s[i] == '-';
    ++i;
    while (i < n && s[i] == ' ') ++i;
  }
  double v = 0;
  // The fixed format takes no exponent, and parsing stops at the first character that does not
  // fit, so "12AB" gives 12. Text with no leading number, such as "***", sets an error and reads
  // as 0.
  auto r = std::from_chars(s.data() + i, s.data() + n, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return 0;
  return neg ? -v : v;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

}  // namespace

// All state of one work area. The current record is described by recno, eof, bof and cur together;
// load() and set_eof() are the usual places that set them, while skip() and append_blank() also do
// so directly. Keep the four consistent when adding another path.
struct WorkArea::Impl {
  explicit Impl(Env& e) : env(e) {}

  Env& env;
  std::unique_ptr<File> dbf, dbt;
  std::string dosname, dbt_dosname;
  // neterr records that the last use() or append_blank() failed because another station held the
  // file or a lock. Both clear it on entry, and close() leaves it alone so that it can still be
  // read after a failed open.
  bool used = false, excl = false, neterr = false, memo_missing = false;
  bool readonly = false, memo_readonly = false;

  // write_header() copies these bytes and patches date and count in the copy. The count stored in
  // here therefore goes stale after appends; hdr_count and count are the live values.
  std::string header;  // header_len bytes as read (kept for pack/zap)
  uint8_t version = 0;
  int upd_y = 0, upd_m = 0, upd_d = 0;
  uint32_t hdr_count = 0;
  uint32_t count = 0;  // records really there: the header's, limited to the file
  uint32_t header_len = 0, rec_len = 0;
  // Each offset counts from the byte after the deletion flag, so a field's bytes start at cur + 1
  // + offset.
  std::vector<FieldInfo> fields;
  std::vector<std::string> problems;

  // At end of file recno is count + 1, one past the last record, as set_eof() leaves it.
  uint32_t recno = 0;
  bool eof = true, bof = true, found = false;
  // The area's own copy of the current record. Changes are made here, after own() has moved cur
  // out of the window; while cur_in_win is true the content may belong to an earlier record.
  std::string rec;
  // The current record's bytes: rec.data(), or inside the read-ahead window
  // during sequential skips (no copy); nullptr at end of file.
  const char* cur = nullptr;
  bool cur_in_win = false;

  std::string win;  // read-ahead window of whole records
  // The window holds records win_first to win_first + win_n - 1. A win_n of 0 means it is empty,
  // whatever bytes win still contains.
  uint32_t win_first = 0, win_n = 0;
  uint64_t win_time = 0;
  size_t win_bytes = 0;  // grows with each refill of a run of skips

  // Record numbers whose lock bytes this area holds in shared use. Exclusive use and a file lock
  // make single record locks unnecessary, and rlock() then adds nothing here.
  std::set<uint32_t> locked;
  bool flocked = false;

  // Exclusive use only (nobody else can change the file): recently read
  // pages of the table, so that an index walk does not pay a read per
  // record. Every write of ours goes through write_dbf, which drops the
  // pages it touches.
  struct Page {
    std::string data;
    // Position of this page's number in the lru list, so that a hit can move it to the front
    // without a search. Entry and list node must be removed together.
    std::list<uint64_t>::iterator lru;
  };
  std::unordered_map<uint64_t, Page> pages;
  std::list<uint64_t> lru;

  void clear_pages() {
    pages.clear();
    lru.clear();
  }

  // Returns page n from the cache or reads it, evicting the least recently used page when the
  // cache is full. The pointer holds until that page is evicted or dropped by a write. A read
  // error gives nullptr and caches nothing.
  const std::string* page(uint64_t n) {
    auto it = pages.find(n);
    if (it != pages.end()) {
      // splice relinks the node without copying it, so the iterator stored in the page stays
      // valid.
      lru.splice(lru.begin(), lru, it->second.lru);
      return &it->second.data;
    }
    if (pages.size() >= kCacheBlocks) {
      pages.erase(lru.back());
      lru.pop_back();
    }
    std::string d(kCacheBlock, '\0');
    auto got = dbf->read(n * kCacheBlock, d.data(), d.size());
    if (!got) return nullptr;
    // The last page of the file is kept at its true length, which lets cached_read() notice a
    // request that runs past the end.
    d.resize(*got);
    lru.push_front(n);
    Page& p = pages[n];
    p.data = std::move(d);
    p.lru = lru.begin();
    return &p.data;
  }

  // Reads through the pages; false when the bytes are not all there.
  bool cached_read(uint64_t off, char* out, size_t n) {
    // A record may straddle pages: 20 bytes at offset 4090 take 6 from page 0 and 14 from page 1.
    // On false, out may be partly filled; the callers then read the whole record directly over it.
    while (n > 0) {
      const std::string* p = page(off / kCacheBlock);
      if (!p) return false;
      size_t in = static_cast<size_t>(off % kCacheBlock);
      size_t take = std::min(n, kCacheBlock - in);
      if (in + take > p->size()) return false;
      std::memcpy(out, p->data() + in, take);
      out += take;
      off += take;
      n -= take;
    }
    return true;
  }

  // Pages are dropped before the write, so even a failed or partial write leaves no old copy in
  // the cache. A write of 200 bytes at offset 4000 ends at byte 4199 and drops pages 0 and 1.
  Status write_dbf(uint64_t off, const void* data, size_t n) {
    // The n > 0 test keeps off + n - 1 from wrapping below zero for an empty write at offset 0.
    if (!pages.empty() && n > 0) {
      for (uint64_t b = off / kCacheBlock; b <= (off + n - 1) / kCacheBlock; ++b) {
        auto it = pages.find(b);
        if (it == pages.end()) continue;
        lru.erase(it->second.lru);
        pages.erase(it);
      }
    }
    return dbf->write(off, data, n);
  }

  // Null means natural record order. When set, each change to a record is bracketed by
  // before_update() and after_update(), and moves ask the order for the next record number.
  std::unique_ptr<Order> order;
  bool softseek = false;
  bool scan = false;         // set_read_ahead: window served without age checks
  std::string written_date;  // header bytes 1-3 we last wrote
  std::string empty;

  std::string fault(const std::string& what) const { return dosname + ": " + what; }

  // r must be at least 1. The product is made in 64 bits because a record number times the record
  // length can pass 4 GB. With a 97-byte header and 20-byte records, record 3 starts at 97 + 2 *
  // 20 = 137.
  uint64_t rec_offset(uint32_t r) const {
    return header_len + static_cast<uint64_t>(r - 1) * rec_len;
  }

  // Rounds down, so a partial record and the end marker are not counted: 97 header bytes, 20-byte
  // records and a size of 158 give 61 / 20 = 3. Needs a nonzero rec_len, which use() makes sure
  // of.
  uint32_t in_file(uint64_t size) const {
    if (size <= header_len) return 0;
    uint64_t n = (size - header_len) / rec_len;
    return n > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<uint32_t>(n);
  }

  // Re-reads the count and date (another station may have appended).
  Status refresh() {
    // A header read shorter than 8 bytes keeps the previous date and header count, but count is
    // still limited to the size found now. The position is not touched, so callers must compare
    // recno or their target with the new count themselves.
    unsigned char h[8];
    auto r = dbf->read(0, h, sizeof h);
    if (!r) return r.status();
    auto sz = dbf->size();
    if (!sz) return sz.status();
    if (*r == sizeof h) {
      upd_y = h[1];
      upd_m = h[2];
      upd_d = h[3];
      hdr_count = u32(h + 4);
    }
    count = std::min(hdr_count, in_file(*sz));
    return {};
  }

  // Makes rec hold the current record (before a change, or before the
  // window is reused).
  void own() {
    // After this, cur points into rec, and the window may be refilled or emptied without
    // disturbing the current record.
    if (cur_in_win) {
      rec.assign(cur, rec_len);
      cur = rec.data();
      cur_in_win = false;
    }
  }
  void drop_window() {
    // own() has to come first: cur may point into win, and the next refill would change the bytes
    // under it. Resetting win_bytes makes the next run of skips start with a small read again.
    own();
    win_n = 0;
    win_bytes = 0;
  }

  void set_eof() {
    recno = count + 1;
    eof = true;
    // BOF goes with EOF here just for an empty table. Callers that want both flags, as go_end()
    // does for an order without entries, set bof afterwards.
    bof = count == 0;
    rec.clear();
    cur = nullptr;
    cur_in_win = false;
  }

  // Loads record r (1..count). `dir` != 0: a sequential skip in that
  // direction, served from (and refilling) the read-ahead window.
  Status load(uint32_t r, int dir = 0) {
    // A window older than kWindowMaxAgeMs is not used, so a slow browse sees other stations'
    // changes, unless scan mode has waived the age test. The caller guarantees that r lies in
    // 1..count; no branch checks it against count.
    if (dir != 0 && win_n > 0 && r >= win_first && r < win_first + win_n &&
        (scan || env.monotonic_ms() - win_time <= kWindowMaxAgeMs)) {
      cur = win.data() + static_cast<size_t>(r - win_first) * rec_len;
      cur_in_win = true;
    } else if (dir != 0) {
      // The current record is saved before win is overwritten. If the read below fails, recno and
      // cur still describe the record the skip started from.
      own();
      // A browse moves a screenful at a time, a scan runs to the end: start
      // small after each positioning and grow to the full window.
      win_bytes = win_bytes == 0 ? kFirstWindowBytes : std::min(kWindowBytes, win_bytes * 4);
      // The window grows 4096, 16384, 65536, then stays at 131072 bytes. With 100-byte records the
      // first read covers 40 of them; a record longer than the window still gives 1 through the
      // max.
      uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(win_bytes / rec_len));
      uint32_t first = r, last = r;
      if (dir > 0) {
        // The sum is made in 64 bits so that a record number near the 32-bit limit cannot wrap.
        // With r = 10, per = 40 and count = 30, the window is records 10 to 30.
        last = static_cast<uint32_t>(std::min<uint64_t>(count, static_cast<uint64_t>(r) + per - 1));
      } else {
        // Going backwards the window ends at r, so the records wanted next are already in it: r =
        // 100 with per = 40 reads 61 to 100, and r = 25 reads 1 to 25.
        first = r > per ? r - per + 1 : 1;
      }
      uint32_t n = last - first + 1;
      win.resize(static_cast<size_t>(n) * rec_len);
      auto got = dbf->read(rec_offset(first), win.data(), win.size());
      if (!got) {
        drop_window();
        return got.status();
      }
      // A short read counts whole records alone. If r itself is not among them, the file has
      // become shorter than count promised, and that is reported as corruption.
      uint32_t whole = static_cast<uint32_t>(*got / rec_len);
      win_first = first;
      win_n = whole;
      win_time = env.monotonic_ms();
      if (r >= first + whole) {
        drop_window();
        return Status(Code::Corrupt, fault("record " + std::to_string(r) + " cut short"));
      }
      cur = win.data() + static_cast<size_t>(r - first) * rec_len;
      cur_in_win = true;
    } else {
      // A positioned read goes to the disk, or in exclusive use through the pages, and not through
      // the window. If it fails, recno keeps its old value but cur is null, so field reads give
      // blanks.
      cur_in_win = false;
      cur = nullptr;
      rec.resize(rec_len);
      // When the pages cannot supply the whole record, control falls through to the direct read,
      // which then reports the real error or the short length.
      if (excl && cached_read(rec_offset(r), rec.data(), rec_len)) {
        cur = rec.data();
        recno = r;
        eof = bof = false;
        return {};
      }
      auto got = dbf->read(rec_offset(r), rec.data(), rec_len);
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

  // Any one of the three suffices: exclusive use, a file lock, or a lock on this very record. A
  // lock held on another record does not allow a write here.
  bool can_write_record() const { return excl || flocked || locked.count(recno) > 0; }

  Status check_writable() const {
    if (!used) return Status(Code::Invalid, "no table in use");
    if (readonly) return Status(Code::IoError, fault("read-only file"), 5);
    if (eof) return Status(Code::Invalid, fault("no current record (end of file)"));
    if (!can_write_record())
      return Status(Code::Invalid, fault("record " + std::to_string(recno) + " not locked"));
    return {};
  }

  // Bytes 1-3 to today's date (once per day is enough).
  Status touch_date() {
    // written_date remembers what this area last put in the header, so a run of changes on one day
    // costs one header write. It is cleared on close and after a rewrite, when its value no longer
    // vouches for the file.
    LocalTime t = env.now();
    std::string d(3, '\0');
    // The year is one byte counted from 1900, which covers 1900 to 2155; the clamp holds a clock
    // outside that range at the nearest end. 2024 is stored as 124.
    d[0] = static_cast<char>(std::clamp(t.year - 1900, 0, 255));
    d[1] = static_cast<char>(t.month);
    d[2] = static_cast<char>(t.day);
    if (d == written_date) return {};
    if (Status s = write_dbf(1, d.data(), 3); !s) return s;
    written_date = d;
    upd_y = static_cast<unsigned char>(d[0]);
    upd_m = t.month;
    upd_d = t.day;
    return {};
  }

  // The same three bytes without writing them, for callers that put the date out together with the
  // record count.
  std::string today_bytes() const {
    LocalTime t = env.now();
    std::string d(3, '\0');
    d[0] = static_cast<char>(std::clamp(t.year - 1900, 0, 255));
    d[1] = static_cast<char>(t.month);
    d[2] = static_cast<char>(t.day);
    return d;
  }

  // --- memo file -----------------------------------------------------------

  Result<std::string> read_memo(uint32_t block, bool* terminated = nullptr) {
    // Block 0 and a block past the end of the file both read as an empty memo rather than an
    // error. terminated tells the caller whether a 0x1A was found; it stays false when the text
    // ended with the file or at kMaxMemo.
    if (terminated) *terminated = false;
    std::string out;
    if (!dbt || block == 0) return out;
    auto sz = dbt->size();
    if (!sz) return sz.status();
    uint64_t off = static_cast<uint64_t>(block) * kMemoBlock;
    if (off >= *sz) return out;
    char buf[8192];
    while (off < *sz && out.size() < kMaxMemo) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, *sz - off));
      auto got = dbt->read(off, buf, want);
      if (!got) return got.status();
      // The size was taken before the loop; if the file has shrunk since then, a read of 0 bytes
      // must end the loop or it would spin forever.
      if (*got == 0) break;
      const char* end = static_cast<const char*>(std::memchr(buf, 0x1A, *got));
      if (end) {
        out.append(buf, static_cast<size_t>(end - buf));
        if (terminated) *terminated = true;
        break;
      }
      out.append(buf, *got);
      off += *got;
    }
    if (out.size() > kMaxMemo) out.resize(kMaxMemo);
    return out;
  }

  // A header shorter than 4 bytes is reported as 0, which cannot be a real next free block because
  // block 0 is the header itself.
  Result<uint32_t> read_next_free() {
    unsigned char h[4];
    auto got = dbt->read(0, h, 4);
    if (!got) return got.status();
    if (*got < 4) return 0U;
    return u32(h);
  }

  // Writes `text` as the memo of field f (whose stored pointer is `old`);
  // returns the 10-byte pointer to store.
  Result<std::string> write_memo(const std::string& text, const std::string& old, int len) {
    // An empty text is stored as a blank pointer and does not touch the memo file, so it works
    // even when that file is missing. The blocks of the old memo stay where they are, no longer
    // referenced.
    if (text.empty()) return blanks(static_cast<size_t>(len));
    if (!dbt)
      return Status(Code::NotSupported, fault("memo file missing; memos cannot be changed"));
    if (memo_readonly) return Status(Code::IoError, dbt_dosname + ": read-only file", 5);
    std::string data = text;
    data += "\x1A\x1A";
    long long ob = parse_block(old);
    auto sz = dbt->size();
    if (!sz) return sz.status();
    if (ob > 0 && static_cast<uint64_t>(ob) * kMemoBlock < *sz) {
      auto was = read_memo(static_cast<uint32_t>(ob));
      if (!was) return was.status();
      // Capacity is what the old memo occupies, rounded up to whole blocks: 600 characters plus 2
      // end bytes take 2 blocks, or 1024 bytes. A new text of 1000 characters needs 1002 and fits.
      uint64_t cap = (was->size() + 2 + kMemoBlock - 1) / kMemoBlock * kMemoBlock;
      uint64_t off = static_cast<uint64_t>(ob) * kMemoBlock;
      // In place only as one write inside one page: the process dying
      // cannot tear that, so the old or the new text is whole.
      if (data.size() <= cap && (off % 4096) + data.size() <= 4096) {
        // The same 1002 bytes may be written at block 8 (offset 4096), where they stay inside one
        // page, but not at block 7 (offset 3584), where 512 bytes remain before the boundary. The
        // pointer returned is then the old one, unchanged.
        if (Status s = dbt->write(off, data.data(), data.size()); !s) return s;
        return old;
      }
    }
    // Shared users take turns extending the memo file through this byte. Exclusive use needs no
    // lock because nobody else has the file open.
    bool lock = !excl;
    if (lock) {
      Status s = dbt->lock(kLockBase, 1, true);
      if (!s) return Status(Code::Busy, dbt_dosname + ": memo file locked by another user", 33);
    }
    // Each failure after the lock is taken must go through here, or the lock byte would stay held
    // and block other stations' memo writes.
    auto fail = [&](Status s) -> Result<std::string> {
      if (lock) (void)dbt->unlock(kLockBase, 1);
      return s;
    };
    // The size is read again now that the lock is held; another station may have added a memo
    // since the first look.
    sz = dbt->size();
    if (!sz) return fail(sz.status());
    // New text goes at the end of the file. A sound file's next-free is
    // exactly that (writers write the text before the header); one below it
    // would overwrite memos, one beyond it is damage that would make a huge
    // sparse file.
    uint64_t end_block = (*sz + kMemoBlock - 1) / kMemoBlock;
    // A file of 1300 bytes ends inside block 2, so the new memo starts at block 3. At least 1 is
    // used even for an empty file, since block 0 belongs to the header. A memo of 700 bytes with
    // its end marks then makes the next free block 5.
    uint64_t b = std::max<uint64_t>(end_block, 1);
    uint64_t nb = b + (data.size() + kMemoBlock - 1) / kMemoBlock;
    // The next free block is stored in 32 bits, so a memo that would push it beyond that is
    // refused before anything is written.
    if (nb > 0xFFFFFFFFULL || b > 9999999999ULL)
      return fail(Status(Code::IoError, dbt_dosname + ": memo file full"));
    if (Status s = dbt->write(b * kMemoBlock, data.data(), data.size()); !s) return fail(s);
    unsigned char h[4];
    put32(h, static_cast<uint32_t>(nb));
    if (Status s = dbt->write(0, h, 4); !s) return fail(s);
    if (lock) (void)dbt->unlock(kLockBase, 1);
    std::string ptr = std::to_string(b);
    if (ptr.size() > static_cast<size_t>(len))
      return Status(Code::IoError, dbt_dosname + ": memo file full");
    // Right-aligned in the field: block 3 in a 10-byte field is nine blanks and a 3.
    return blanks(static_cast<size_t>(len) - ptr.size()) + ptr;
  }

  Status set_flag(char flag) {
    // Shared by del() and recall(). Nothing is written, and the update date stays as it was, when
    // the flag already has the wanted value.
    if (Status s = check_writable(); !s) return s;
    own();
    if (rec[0] == flag) return {};
    if (order) {
      // Must run while rec still holds the old content and before the disk changes; if the order
      // refuses, the record is left as it was.
      if (Status s = order->before_update(recno); !s) return s;
    }
    rec[0] = flag;
    // The window may contain this record with its old flag. Without dropping it, a skip away and
    // back could show the record as unchanged.
    drop_window();
    if (Status s = write_dbf(rec_offset(recno), &flag, 1); !s) return s;
    if (Status s = touch_date(); !s) return s;
    if (order) return order->after_update(recno);
    return {};
  }

  // --- helpers for pack and zap ------------------------------------------------

  // Makes the committed new file the table, keeping exclusive use without a
  // gap: its locks were taken before the rename.
  Status adopt(std::unique_ptr<Env::NewFile>& nf, std::unique_ptr<File>& slot,
               const std::string& name) {
    // The new file may already be open, and its handle is then kept along with its locks.
    // Otherwise the file is opened again by name with sharing denied. Assigning to slot closes the
    // handle of the replaced file.
    std::unique_ptr<File> f = nf->take_file();
    if (!f) {
      auto r = env.open(name, Access::ReadWrite, Share::DenyAll);
      if (!r) return r.status();
      f = std::move(*r);
    }
    slot = std::move(f);
    return {};
  }

  Status lock_new(File& f, bool table) {
    if (Status s = f.lock(kShareByte, 1, true); !s) return s;
    // The table also gets the whole record lock range, the same one use() takes for exclusive
    // access. The memo file gets the share byte alone.
    if (table) return f.lock(kLockBase, kFileLockLen, true);
    return {};
  }

  Status write_header(File& f, uint32_t n) {
    // Works on a copy of the kept header, so the field descriptors and any other header bytes
    // carry over unchanged. Date and count are patched at bytes 1 to 7; the caller passes the
    // count the new file will really have.
    std::string h = header;
    std::string d = today_bytes();
    h[1] = d[0];
    h[2] = d[1];
    h[3] = d[2];
    put32(reinterpret_cast<unsigned char*>(h.data()) + 4, n);
    return f.write(0, h.data(), h.size());
  }

  Status after_rewrite(uint32_t n) {
    // Pages, window and locks all refer to the file that was just replaced and are discarded
    // before the new one is read. The order is rebuilt last, once count is right, because pack
    // gives records new numbers. Callers follow with go_top().
    clear_pages();
    hdr_count = count = n;
    written_date.clear();
    drop_window();
    locked.clear();
    flocked = false;
    if (Status s = refresh(); !s) return s;
    if (order) {
      if (Status s = order->rebuild(); !s) return s;
    }
    return {};
  }
};

WorkArea::WorkArea(Env& env) : p_(std::make_unique<Impl>(env)) {}
// Closing here, while p_ is still alive, releases the order and the locks before the file handles
// go away.
WorkArea::~WorkArea() { close(); }

namespace {

// The memo file's name: the table's with `ext`, in lower case when the
// table's own extension is (messages then name the file as the user wrote).
std::string with_ext(const std::string& name, const std::string& ext) {
  // A dot counts as the start of an extension when it comes after the last separator; in
  // C:\DATA.OLD\ORDERS it belongs to the directory, and ext is simply appended. orders.dbf becomes
  // orders.dbt, while Orders.Dbf, having a capital in its extension, becomes Orders.DBT.
  size_t sep = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    std::string e = ext;
    bool lower = name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", dot) == std::string::npos &&
                 name.find_first_of("abcdefghijklmnopqrstuvwxyz", dot) != std::string::npos;
    if (lower)
      for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name.substr(0, dot) + e;
  }
  return name + ext;
}

bool has_ext(const std::string& name) {
  size_t sep = name.find_last_of("\\/:");
  size_t dot = name.rfind('.');
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

}  // namespace

// The table in use is closed first, so a failed call leaves the area empty rather than on the old
// table. The header and each descriptor are checked before the memo file is opened, and used is
// set just before the final go_top(), which gives the first current record.
Status WorkArea::use(const std::string& dosname_in, bool exclusive, bool allow_missing_memo) {
  close();
  Impl& m = *p_;
  m.neterr = false;
  m.problems.clear();
  std::string dosname = dosname_in;
  // USE adds .DBF to a name without extension; a host file without one is
  // still found when there is no such table.
  if (!has_ext(dosname) && (m.env.exists(dosname + ".DBF") || !m.env.exists(dosname)))
    dosname += ".DBF";
  m.dosname = dosname;

  auto open = [&](const std::string& name, std::unique_ptr<File>& slot, bool& ro) -> Status {
    ro = false;
    auto r = m.env.open(name, Access::ReadWrite, exclusive ? Share::DenyAll : Share::DenyNone);
    if (!r && r.status().dos_error() == 5 && !exclusive) {
      // A read-only file can still be looked at shared.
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
  // Releases whatever has been opened so far, and returns s so that each check can fail in one
  // line. neterr is carried across close() so the caller can tell a busy file from a bad one.
  auto fail = [&](Status s) {
    bool ne = m.neterr;
    close();
    m.neterr = ne;
    return s;
  };

  if (Status s = open(dosname, m.dbf, m.readonly); !s) return fail(s);

  auto sz = m.dbf->size();
  if (!sz) return fail(sz.status());
  if (*sz == 0) return fail(Status(Code::NotATable, m.fault("empty file (0 bytes), not a table")));
  unsigned char h[32];
  auto got = m.dbf->read(0, h, 32);
  if (!got) return fail(got.status());
  // Tested before the length of the read, so a short file of another kind is reported as not a
  // table rather than as a damaged one.
  if (h[0] != 0x03 && h[0] != 0x83) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", h[0]);
    return fail(Status(Code::NotATable,
                       m.fault(std::string("not a dBASE III table (first byte ") + b + ")")));
  }
  if (*got < 32)
    return fail(
        Status(Code::Corrupt, m.fault("header cut short (" + std::to_string(*sz) + " bytes)")));
  m.version = h[0];
  m.upd_y = h[1];
  m.upd_m = h[2];
  m.upd_d = h[3];
  m.hdr_count = u32(h + 4);
  m.header_len = u16(h + 8);
  m.rec_len = u16(h + 10);
  // The smallest header accepted is 32 bytes plus one 32-byte descriptor plus the terminator, 65
  // in all.
  if (m.header_len < 32 + 32 + 1)
    return fail(Status(Code::Corrupt,
                       m.fault("header length " + std::to_string(m.header_len) + " too small")));
  if (m.header_len > *sz)
    return fail(
        Status(Code::Corrupt, m.fault("header cut short: " + std::to_string(*sz) +
                                      " bytes, header says " + std::to_string(m.header_len))));
  // A record is the deletion flag plus at least one byte of data. This check also protects the
  // later divisions by rec_len.
  if (m.rec_len < 2)
    return fail(Status(Code::Corrupt,
                       m.fault("record length " + std::to_string(m.rec_len) + " too small")));
  m.header.resize(m.header_len);
  got = m.dbf->read(0, m.header.data(), m.header_len);
  if (!got) return fail(got.status());
  if (*got != m.header_len) return fail(Status(Code::Corrupt, m.fault("header cut short")));

  const unsigned char* hd = reinterpret_cast<const unsigned char*>(m.header.data());
  // Walks the descriptors in steps of 32 bytes until the 0x0D. Each one is checked to lie wholly
  // within the header before it is read. Bytes after the terminator are ignored here but stay in
  // m.header, so they survive a pack or zap.
  uint32_t pos = 32;
  int offset = 0;
  bool terminated = false;
  bool has_memo_field = false;
  while (pos < m.header_len) {
    if (hd[pos] == 0x0D) {
      terminated = true;
      break;
    }
    if (pos + 32 > m.header_len)
      return fail(Status(Code::Corrupt, m.fault("field descriptors run past the header")));
    const unsigned char* d = hd + pos;
    FieldInfo f;
    // The name ends at the first NUL or after 11 bytes, whichever comes first, and is folded to
    // upper case.
    for (int i = 0; i < 11 && d[i]; ++i) f.name += upc(static_cast<char>(d[i]));
    f.type = upc(static_cast<char>(d[11]));
    f.len = d[16];
    f.dec = d[17];
    std::string label = "field " + std::to_string(m.fields.size() + 1) + " (" + f.name + ")";
    switch (f.type) {
      case 'C':
        // Character fields may be wider than 255: bytes 44 and 1 give 44 + 256 = 300. The second
        // byte is then no decimal count, so dec is set to 0.
        f.len = d[16] + 256 * d[17];
        f.dec = 0;
        break;
      case 'N':
        // The other types have one fixed width each; a numeric field has a range, and its decimals
        // may not exceed its width.
        if (f.len < 1 || f.len > 20 || f.dec > f.len)
          return fail(
              Status(Code::Corrupt, m.fault(label + ": bad numeric width " + std::to_string(f.len) +
                                            "." + std::to_string(f.dec))));
        break;
      case 'D':
        if (f.len != 8)
          return fail(
              Status(Code::Corrupt, m.fault(label + ": date width " + std::to_string(f.len))));
        f.dec = 0;
        break;
      case 'L':
        if (f.len != 1)
          return fail(
              Status(Code::Corrupt, m.fault(label + ": logical width " + std::to_string(f.len))));
        f.dec = 0;
        break;
      case 'M':
        if (f.len != 10)
          return fail(
              Status(Code::Corrupt, m.fault(label + ": memo width " + std::to_string(f.len))));
        f.dec = 0;
        has_memo_field = true;
        break;
      default: {
        std::string t =
            (d[11] >= 32 && d[11] < 127) ? std::string(1, static_cast<char>(d[11])) : "?";
        return fail(
            Status(Code::NotSupported, m.fault(label + ": field type " + t + " not supported")));
      }
    }
    if (f.len < 1) return fail(Status(Code::Corrupt, m.fault(label + ": width 0")));
    // Offsets follow from the widths of the preceding fields; the position bytes in the descriptor
    // are not consulted.
    f.offset = offset;
    offset += f.len;
    m.fields.push_back(std::move(f));
    pos += 32;
  }
  if (m.fields.empty()) return fail(Status(Code::Corrupt, m.fault("no field descriptors")));
  // A header without the 0x0D is accepted when its descriptors end exactly at header_len.
  if (!terminated && pos != m.header_len)
    return fail(Status(Code::Corrupt, m.fault("field descriptors run past the header")));
  // The + 1 is the deletion flag. A shorter record is refused because get() and put() would reach
  // past its end. A longer one is accepted here and merely reported by check().
  if (static_cast<uint32_t>(offset) + 1 > m.rec_len)
    return fail(Status(Code::Corrupt,
                       m.fault("record length " + std::to_string(m.rec_len) +
                               " shorter than its fields (" + std::to_string(offset + 1) + ")")));

  // A count larger than the file can hold does not stop the open. It is cut to the records
  // present, and the difference is noted in problems.
  m.count = std::min(m.hdr_count, m.in_file(*sz));
  if (m.hdr_count > m.count)
    m.problems.push_back(m.fault("record count " + std::to_string(m.hdr_count) +
                                 " in the header, the file holds " + std::to_string(m.count)));

  // Either sign is enough to look for a memo file. If it is missing, the open fails when the
  // version byte promised one and the caller did not allow its absence; otherwise the table opens
  // with memo_missing set and memos read as empty.
  if (m.version == 0x83 || has_memo_field) {
    m.dbt_dosname = with_ext(dosname, ".DBT");
    bool ro = false;
    Status s = open(m.dbt_dosname, m.dbt, ro);
    m.memo_readonly = ro;
    if (!s) {
      if (s.code() == Code::Busy) return fail(s);
      if (s.code() != Code::NotFound) return fail(s);
      if (m.version == 0x83 && !allow_missing_memo)
        return fail(
            Status(Code::NotFound, m.fault("memo file " + m.dbt_dosname + " not found"), 2));
      m.memo_missing = true;
      m.problems.push_back(m.fault("memo file " + m.dbt_dosname + " not found"));
    }
  }
  if (exclusive) {
    // Taking the whole lock range finds any station still holding a record, append or file lock;
    // the open is then refused as busy.
    Status s = m.dbf->lock(kLockBase, kFileLockLen, true);
    if (!s) {
      m.neterr = true;
      return fail(Status(Code::Busy, m.fault("records locked by another user"), 32));
    }
  }
  m.excl = exclusive;
  m.used = true;
  return go_top();
}

void WorkArea::close() {
  Impl& m = *p_;
  // The order goes first, while the table is still open, and unlock() runs before used is cleared
  // and the handle is dropped, since it does nothing without them. dosname, problems and neterr
  // remain for a caller asking why a use() failed.
  m.order.reset();
  if (m.used) unlock();
  m.dbt.reset();
  m.dbf.reset();
  m.used = false;
  m.excl = false;
  m.memo_missing = false;
  m.readonly = m.memo_readonly = false;
  m.fields.clear();
  m.header.clear();
  m.count = m.hdr_count = 0;
  m.header_len = m.rec_len = 0;
  m.version = 0;
  m.recno = 0;
  m.eof = m.bof = true;
  m.found = false;
  m.rec.clear();
  m.cur = nullptr;
  m.cur_in_win = false;
  m.win.clear();
  m.win_n = 0;
  m.locked.clear();
  m.flocked = false;
  m.written_date.clear();
  m.scan = false;
  m.clear_pages();
}

bool WorkArea::used() const { return p_->used; }
bool WorkArea::neterr() const { return p_->neterr; }
bool WorkArea::exclusive() const { return p_->excl; }
bool WorkArea::memo_missing() const { return p_->memo_missing; }
const std::string& WorkArea::dosname() const { return p_->dosname; }

// C:\DATA\orders.dbf gives ORDERS: the directory is cut first, so a dot in its name cannot be
// taken for the extension.
std::string WorkArea::alias() const {
  const std::string& n = p_->dosname;
  size_t sep = n.find_last_of("\\/:");
  std::string base = sep == std::string::npos ? n : n.substr(sep + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  return upper(base);
}

int WorkArea::fcount() const { return static_cast<int>(p_->fields.size()); }
const std::vector<FieldInfo>& WorkArea::fields() const { return p_->fields; }
std::string WorkArea::fieldname(int i) const {
  if (i < 1 || i > fcount()) return "";
  return p_->fields[static_cast<size_t>(i - 1)].name;
}
int WorkArea::field_pos(const std::string& name) const {
  // Field numbers start at 1, leaving 0 for "not found". If two fields share a name, the first one
  // wins.
  for (size_t i = 0; i < p_->fields.size(); ++i)
    if (iequal(p_->fields[i].name, name)) return static_cast<int>(i + 1);
  return 0;
}
int WorkArea::header() const { return static_cast<int>(p_->header_len); }
int WorkArea::recsize() const { return static_cast<int>(p_->rec_len); }
Date WorkArea::lupdate() const { return Date::from_ymd(1900 + p_->upd_y, p_->upd_m, p_->upd_d); }
uint8_t WorkArea::version() const { return p_->version; }

uint32_t WorkArea::lastrec() {
  // Goes to the disk each time so that records added by other stations are counted. If that read
  // fails, the last known count is returned.
  if (!p_->used) return 0;
  (void)p_->refresh();
  return p_->count;
}
uint32_t WorkArea::recno() const { return p_->used ? p_->recno : 0; }
bool WorkArea::eof() const { return p_->eof; }
bool WorkArea::bof() const { return p_->bof; }
bool WorkArea::found() const { return p_->found; }
bool WorkArea::deleted() const { return !p_->eof && p_->cur && p_->cur[0] == '*'; }

// GO TOP and GO BOTTOM: the first or last record of the controlling order;
// an empty table (or an order with no entry) is at end of file with BOF set.
Status WorkArea::go_end(bool top) {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  if (Status s = m.refresh(); !s) return s;
  // On an empty table, top asks for record 1 of 0 and bottom for record 0, so both fall into the
  // end-of-file case below. An order answers 0 when it has no entry, and a number beyond the count
  // is treated the same way.
  uint32_t rec = top ? 1 : m.count;
  if (m.order) {
    auto r = top ? m.order->first() : m.order->last();
    if (!r) return r.status();
    rec = *r;
  }
  if (rec == 0 || rec > m.count) {
    m.set_eof();
    m.bof = true;
    return {};
  }
  return m.load(rec);
}

Status WorkArea::go_top() { return go_end(true); }
Status WorkArea::go_bottom() { return go_end(false); }

Status WorkArea::go_to(uint32_t rec) {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  // The header is read again only when the number lies outside the known count, since another
  // station may have appended it meanwhile. A move to a known record saves that read.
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

// Four cases: the window fast path, a skip of 0 that re-reads, a walk through the order one entry
// at a time, and plain arithmetic on record numbers without an order. Running off the end sets
// EOF. Running off the top stays on a record if there is one, with BOF set.
Status WorkArea::skip(long n) {
  Impl& m = *p_;
  // Fast path of a sequential pass: the next record is in the window.
  if (n == 1 && m.cur_in_win && !m.order && m.recno + 1 < m.win_first + m.win_n &&
      m.recno >= m.win_first && (m.scan || m.env.monotonic_ms() - m.win_time <= kWindowMaxAgeMs)) {
    // This can come before the test for a table in use, because close() clears cur_in_win. Moving
    // cur by one record length is the whole step; no bytes are copied.
    ++m.recno;
    m.cur += m.rec_len;
    m.bof = false;
    return {};
  }
  if (!m.used) return Status(Code::Invalid, "no table in use");
  // Shows the current record as it is on disk now. Dropping the window first and loading without a
  // direction avoids serving it from a stale copy.
  if (n == 0) {
    m.drop_window();
    if (m.eof) return m.refresh();
    return m.load(m.recno);
  }
  if (m.order) {
    if (m.eof) {
      // Skipping forward at end of file stays there. Going back, the step onto the last entry
      // counts as one, hence the ++n below: a skip of -3 lands on the last entry and then goes
      // back 2 more.
      if (n > 0) return {};
      auto r = m.order->last();
      if (!r) return r.status();
      if (Status s = m.refresh(); !s) return s;
      if (*r == 0 || *r > m.count) {
        m.bof = true;
        return {};
      }
      if (Status s = m.load(*r); !s) return s;
      ++n;
    }
    while (n != 0) {
      int dir = n > 0 ? 1 : -1;
      auto r = m.order->skip_from(m.recno, dir);
      if (!r) return r.status();
      // The order may already know a record that another station has just appended, so the count
      // is refreshed before the number is judged out of range.
      if (*r > m.count) {
        if (Status s = m.refresh(); !s) return s;
      }
      if (*r == 0 || *r > m.count) {
        if (dir > 0) {
          m.set_eof();
        } else {
          // The current record stays loaded when there is no earlier entry; BOF alone tells the
          // caller that the move hit the top.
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
    // End of file counts as position count + 1: with 10 records, -1 gives 10 and -3 gives 8.
    long long target = static_cast<long long>(m.count) + 1 + n;
    if (target < 1) {
      if (Status s = m.load(1, -1); !s) return s;
      // load() clears BOF, so the flag has to be set after it.
      m.bof = true;
      return {};
    }
    return m.load(static_cast<uint32_t>(target), -1);
  }
  // The sum is made in 64 bits, so a negative result can be seen as such. From record 5, a skip of
  // -7 gives -2, which loads record 1 and sets BOF.
  long long target = static_cast<long long>(m.recno) + n;
  if (target > static_cast<long long>(m.count)) {
    // Before reporting end of file, the count is read again; a browse standing on the last record
    // thus finds what others have added.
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
  return m.load(static_cast<uint32_t>(target), n > 0 ? 1 : -1);
}

Result<Value> WorkArea::get(int field) const {
  Impl& m = *p_;
  if (field < 1 || field > fcount())
    return Status(Code::Invalid, "field number " + std::to_string(field) + " out of range");
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  bool blank = m.eof || !m.cur;
  // At end of file each field reads as if filled with blanks: a number is 0, a logical false, a
  // memo empty. The string must outlive the view made from it, so it is declared out here.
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
      return Value::num(parse_number(bytes), f.len, f.dec);
    case 'D':
      return Value::date(Date::from_dtos(bytes));
    case 'L': {
      char c = bytes[0];
      return Value::logic(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    case 'M': {
      // A blank pointer parses to 0 and a damaged one to -1; both give an empty memo rather than
      // an error. check() is where a damaged pointer is reported.
      if (blank || !m.dbt) return Value::memo("");
      long long b = parse_block(bytes);
      if (b <= 0) return Value::memo("");
      auto t = m.read_memo(static_cast<uint32_t>(b));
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

// The new bytes are built and the type is checked before anything changes. Then come the memo
// text, the order's before_update(), the change in rec, the write of this one field, the date, and
// the order's after_update(). An early failure leaves the record as it was.
Status WorkArea::put(int field, const Value& v) {
  Impl& m = *p_;
  if (field < 1 || field > fcount())
    return Status(Code::Invalid, "field number " + std::to_string(field) + " out of range");
  if (Status s = m.check_writable(); !s) return s;
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  std::string bytes;
  auto mismatch = [&]() { return Status(Code::Invalid, "type mismatch for field " + f.name); };
  switch (f.type) {
    case 'C':
      if (!v.is_char()) return mismatch();
      bytes = v.str();
      // Text longer than the field is cut and shorter text is padded with blanks, so bytes has
      // exactly the width that is replaced below.
      bytes.resize(static_cast<size_t>(f.len), ' ');
      break;
    case 'N':
      if (!v.is_num()) return mismatch();
      bytes = str_num(Value::num(v.num()), f.len, f.dec);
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
      // rec must hold the current record before the old pointer is taken from it, because cur may
      // still point into the window.
      m.own();
      std::string old = m.rec.substr(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len));
      auto ptr = m.write_memo(v.str(), old, f.len);
      if (!ptr) return ptr.status();
      bytes = std::move(*ptr);
      break;
    }
  }
  if (m.order) {
    // The order has to see the record with its old content, so this stays ahead of the change to
    // rec.
    if (Status s = m.order->before_update(m.recno); !s) return s;
  }
  m.own();
  m.rec.replace(static_cast<size_t>(1 + f.offset), static_cast<size_t>(f.len), bytes);
  // Skips must not bring back the old field value from the window; rec already has the new one and
  // remains the current record.
  m.drop_window();
  // Just the field goes out, not the record. For record 3 at offset 137 and a field offset of 5,
  // the write starts at 137 + 1 + 5 = 143.
  if (Status s = m.write_dbf(m.rec_offset(m.recno) + 1 + static_cast<uint64_t>(f.offset),
                             bytes.data(), bytes.size());
      !s)
    return s;
  if (Status s = m.touch_date(); !s) return s;
  if (m.order) return m.order->after_update(m.recno);
  return {};
}

Status WorkArea::put(const std::string& name, const Value& v) {
  int i = field_pos(name);
  if (i == 0) return Status(Code::Invalid, "no field named " + name);
  return put(i, v);
}

// The stored bytes without conversion: NULs and odd numeric text stay visible here, where get()
// would turn them into blanks or 0.
std::string WorkArea::raw(int field) const {
  const Impl& m = *p_;
  if (field < 1 || field > fcount()) return "";
  const FieldInfo& f = m.fields[static_cast<size_t>(field - 1)];
  if (m.eof || !m.cur) return blanks(static_cast<size_t>(f.len));
  return std::string(m.cur + 1 + f.offset, static_cast<size_t>(f.len));
}

Status WorkArea::del() { return p_->set_flag('*'); }
Status WorkArea::recall() { return p_->set_flag(' '); }

Status WorkArea::append_blank() {
  Impl& m = *p_;
  m.neterr = false;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  // Exclusive use and a file lock already keep other appenders away, so the append byte is taken
  // in plain shared use alone.
  bool shared = !m.excl && !m.flocked;
  if (shared) {
    if (Status s = m.dbf->lock(kLockBase, 1, true); !s) {
      m.neterr = true;
      return Status(Code::Busy, m.fault("append locked by another user"), 33);
    }
  }
  auto release = [&]() {
    if (shared) (void)m.dbf->unlock(kLockBase, 1);
  };
  // The count must be read after the append lock is held. Read earlier, it could miss a record
  // another station was just adding, and both would write to the same place.
  if (Status s = m.refresh(); !s) {
    release();
    return s;
  }
  uint32_t n = m.count + 1;
  if (shared) {
    // The new record's lock replaces those held before. They are gone even if locking the new
    // record then fails.
    for (uint32_t r : m.locked) (void)m.dbf->unlock(kLockBase + r, 1);
    m.locked.clear();
    if (Status s = m.dbf->lock(kLockBase + n, 1, true); !s) {
      release();
      m.neterr = true;
      return Status(Code::Busy, m.fault("record " + std::to_string(n) + " locked by another user"),
                    33);
    }
    m.locked.insert(n);
  }
  // Record and end marker first, then the count: a reader never sees a
  // count that runs past the data.
  std::string data(m.rec_len, ' ');
  // The write starts where the old end marker stood and carries a new one behind the blank record,
  // so both go out in a single call.
  data += '\x1A';
  m.drop_window();
  if (Status s = m.write_dbf(m.rec_offset(n), data.data(), data.size()); !s) {
    release();
    return s;
  }
  // Bytes 1 to 7 of the header in one write: three for the date and four for the count, so the two
  // change together.
  unsigned char h[7];
  std::string d = m.today_bytes();
  std::memcpy(h, d.data(), 3);
  put32(h + 3, n);
  if (Status s = m.write_dbf(1, h, sizeof h); !s) {
    release();
    return s;
  }
  m.written_date = d;
  m.upd_y = static_cast<unsigned char>(d[0]);
  m.upd_m = d[1];
  m.upd_d = d[2];
  m.hdr_count = m.count = n;
  // The append lock is given up after the new count is on disk, so the next station starts from
  // it. The lock on record n is kept, which lets the caller fill in the fields.
  release();
  m.rec.assign(m.rec_len, ' ');
  m.cur = m.rec.data();
  m.cur_in_win = false;
  m.recno = n;
  m.eof = m.bof = false;
  // The order is told last, when the blank record is already the current one and counted.
  if (m.order) return m.order->record_appended(n);
  return {};
}

// Live records are copied to a new file in chunks, and the old file is not written to at any
// point. The memo file is left alone, so the memos of removed records keep their blocks.
Status WorkArea::pack() {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (!m.excl) return Status(Code::Invalid, m.fault("pack needs exclusive use"));
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  if (Status s = m.refresh(); !s) return s;
  auto nfr = m.env.create_replacing(m.dosname);
  if (!nfr) return nfr.status();
  std::unique_ptr<Env::NewFile> nf = std::move(*nfr);
  File& out = nf->file();
  if (Status s = m.lock_new(out, true); !s) return s;

  // Chunks are whole records: with 100-byte records, 10485 at a time. buf reserves one byte more
  // than a full chunk for the end marker.
  uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(kCopyChunk / m.rec_len));
  std::string in(static_cast<size_t>(per) * m.rec_len, '\0');
  std::string buf;
  buf.reserve(in.size() + 1);
  uint64_t wpos = m.header_len;
  uint32_t live = 0;
  for (uint32_t first = 1; first <= m.count; first += per) {
    uint32_t n = std::min<uint32_t>(per, m.count - first + 1);
    size_t bytes = static_cast<size_t>(n) * m.rec_len;
    auto got = m.dbf->read(m.rec_offset(first), in.data(), bytes);
    if (!got) return got.status();
    if (*got != bytes) return Status(Code::Corrupt, m.fault("records cut short while packing"));
    buf.clear();
    for (uint32_t i = 0; i < n; ++i) {
      const char* r = in.data() + static_cast<size_t>(i) * m.rec_len;
      if (*r == '*') continue;
      buf.append(r, m.rec_len);
      ++live;
    }
    // True for the last chunk alone. The marker is added even when each record in that chunk was
    // deleted and buf would otherwise be empty.
    if (first + n > m.count) buf += '\x1A';
    if (!buf.empty()) {
      if (Status s = out.write(wpos, buf.data(), buf.size()); !s) return s;
      wpos += buf.size();
    }
  }
  // The loop does not run for an empty table, so its end marker is written here.
  if (m.count == 0) {
    if (Status s = out.write(wpos, "\x1A", 1); !s) return s;
  }
  // The header comes last because the number of live records is not known until the copy is done;
  // wpos began at header_len to leave room for it.
  if (Status s = m.write_header(out, live); !s) return s;
  if (Status s = nf->commit(); !s) return s;
  if (Status s = m.adopt(nf, m.dbf, m.dosname); !s) {
    // The name already refers to the new file, and without a handle on it the area cannot go on,
    // so it is closed.
    close();
    return s;
  }
  if (Status s = m.after_rewrite(live); !s) return s;
  return go_top();
}

Status WorkArea::zap() {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (!m.excl) return Status(Code::Invalid, m.fault("zap needs exclusive use"));
  if (m.readonly) return Status(Code::IoError, m.fault("read-only file"), 5);
  auto nfr = m.env.create_replacing(m.dosname);
  if (!nfr) return nfr.status();
  std::unique_ptr<Env::NewFile> nf = std::move(*nfr);
  if (Status s = m.lock_new(nf->file(), true); !s) return s;
  if (Status s = m.write_header(nf->file(), 0); !s) return s;
  if (Status s = nf->file().write(m.header_len, "\x1A", 1); !s) return s;
  // The memo file is prepared before either rename and replaced after the
  // table: a crash between the two leaves an empty table with old memo
  // blocks nobody points to.
  std::unique_ptr<Env::NewFile> nm;
  // Each step that can be refused beforehand, such as a read-only memo file, is dealt with before
  // the table is committed, so such a failure leaves the old table in place. Without an open memo
  // file, the table alone is emptied.
  if (m.dbt) {
    if (m.memo_readonly) return Status(Code::IoError, m.dbt_dosname + ": read-only file", 5);
    auto r = m.env.create_replacing(m.dbt_dosname);
    if (!r) return r.status();
    nm = std::move(*r);
    if (Status s = m.lock_new(nm->file(), false); !s) return s;
    // The new memo file is the old header block with its next free block set to 1, the first block
    // after the header. The other bytes of the block are carried over.
    std::string block0(kMemoBlock, '\0');
    auto got = m.dbt->read(0, block0.data(), kMemoBlock);
    if (!got) return got.status();
    block0.resize(kMemoBlock, '\0');
    put32(reinterpret_cast<unsigned char*>(block0.data()), 1);
    if (Status s = nm->file().write(0, block0.data(), block0.size()); !s) return s;
  }
  if (Status s = nf->commit(); !s) return s;
  if (Status s = m.adopt(nf, m.dbf, m.dosname); !s) {
    close();
    return s;
  }
  if (nm) {
    if (Status s = nm->commit(); !s) return s;
    if (Status s = m.adopt(nm, m.dbt, m.dbt_dosname); !s) {
      close();
      return s;
    }
  }
  if (Status s = m.after_rewrite(0); !s) return s;
  return go_top();
}

// An area holds at most one record lock this way: locks on other records are released first, and a
// lock already held on this record is kept rather than taken again. If the new lock is refused,
// the earlier ones are gone.
bool WorkArea::rlock() {
  Impl& m = *p_;
  if (!m.used || m.eof) return false;
  if (m.excl || m.flocked) return true;
  for (uint32_t r : m.locked)
    if (r != m.recno) (void)m.dbf->unlock(kLockBase + r, 1);
  bool had = m.locked.count(m.recno) > 0;
  m.locked.clear();
  if (!had) {
    if (!m.dbf->lock(kLockBase + m.recno, 1, true)) return false;
  }
  m.locked.insert(m.recno);
  // The record may have changed between being read and being locked. It is read again, so the
  // caller edits what is on disk now and does not overwrite another station's work with old
  // values.
  m.drop_window();
  (void)m.refresh();
  (void)m.load(m.recno);
  return true;
}

bool WorkArea::flock() {
  Impl& m = *p_;
  if (!m.used) return false;
  if (m.excl || m.flocked) return true;
  // The file lock covers the bytes of these record locks too, so they are released before it is
  // requested. If it is refused, the area is left holding no locks.
  for (uint32_t r : m.locked) (void)m.dbf->unlock(kLockBase + r, 1);
  m.locked.clear();
  if (!m.dbf->lock(kLockBase, kFileLockLen, true)) return false;
  m.flocked = true;
  m.drop_window();
  (void)m.refresh();
  if (!m.eof) (void)m.load(m.recno);
  return true;
}

void WorkArea::unlock() {
  Impl& m = *p_;
  // In exclusive use there is nothing to give up: the range locked by use() stays locked until the
  // file is closed.
  if (!m.used || m.excl || !m.dbf) return;
  for (uint32_t r : m.locked) (void)m.dbf->unlock(kLockBase + r, 1);
  m.locked.clear();
  if (m.flocked) (void)m.dbf->unlock(kLockBase, kFileLockLen);
  m.flocked = false;
}

// The area takes ownership, and the order it had before is destroyed. The current record does not
// move; the new order takes effect with the next move or seek.
void WorkArea::set_order(std::unique_ptr<Order> order) { p_->order = std::move(order); }
Order* WorkArea::order() const { return p_->order.get(); }
void WorkArea::close_order() { p_->order.reset(); }

Status WorkArea::seek(const Value& key) {
  Impl& m = *p_;
  // Cleared first, so each failure and each miss leaves found false. A miss normally ends at end
  // of file; with softseek on, the record the order offered instead becomes current, still with
  // found false.
  m.found = false;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  m.drop_window();
  if (Status s = m.refresh(); !s) return s;
  if (!m.order) {
    m.set_eof();
    return {};
  }
  bool found = false;
  auto r = m.order->seek(key, found);
  if (!r) return r.status();
  if (*r == 0 || *r > m.count || (!found && !m.softseek)) {
    m.set_eof();
    return {};
  }
  if (Status s = m.load(*r); !s) return s;
  m.found = found;
  return {};
}

void WorkArea::set_softseek(bool on) { p_->softseek = on; }
void WorkArea::set_read_ahead(bool on) {
  // While on, skips are served from the window however old it is, so changes by other stations may
  // go unseen. Dropping the window on each switch keeps one that has aged during a scan from being
  // used afterwards.
  p_->scan = on;
  p_->drop_window();
}
std::string WorkArea::indexkey() const { return p_->order ? p_->order->key_expr() : ""; }

const std::string& WorkArea::record() const {
  Impl& m = *p_;
  if (m.eof || !m.cur) return m.empty;
  // Gives callers a reference to a full string. cur keeps pointing into the window, so a
  // sequential pass goes on without a new read.
  if (m.cur_in_win) m.rec.assign(m.cur, m.rec_len);  // window stays; rec is a copy
  return m.rec;
}
std::string_view WorkArea::record_view() const {
  const Impl& m = *p_;
  if (m.eof || !m.cur) return {};
  // No copy is made: the view points into the window or into rec, and holds only until the next
  // move or change of this area.
  return {m.cur, m.rec_len};
}
Env& WorkArea::env() const { return p_->env; }

// Reads any record without moving the current position or touching the window, so it can be called
// in the middle of a pass.
Result<std::string> WorkArea::read_record(uint32_t rec) {
  Impl& m = *p_;
  if (!m.used) return Status(Code::Invalid, "no table in use");
  if (rec == 0 || rec > m.count) (void)m.refresh();
  if (rec == 0 || rec > m.count)
    return Status(Code::Invalid, m.fault("record " + std::to_string(rec) + " out of range"));
  std::string out(m.rec_len, '\0');
  if (m.excl && m.cached_read(m.rec_offset(rec), out.data(), m.rec_len)) return out;
  auto got = m.dbf->read(m.rec_offset(rec), out.data(), m.rec_len);
  if (!got) return got.status();
  if (*got != m.rec_len)
    return Status(Code::Corrupt, m.fault("record " + std::to_string(rec) + " cut short"));
  return out;
}

const std::vector<std::string>& WorkArea::problems() const { return p_->problems; }
bool WorkArea::read_only() const { return p_->readonly; }
uint32_t WorkArea::header_count() const { return p_->hdr_count; }

uint32_t WorkArea::memo_next_free() {
  if (!p_->dbt) return 0;
  auto r = p_->read_next_free();
  // A read error and a cut header both come back as 0.
  return r ? *r : 0;
}

std::string WorkArea::memo_host_path() const { return p_->dbt ? p_->dbt->host_path() : ""; }

// Reports damage as text and changes no file. An early failure returns that one message; otherwise
// the checks go on and collect all they find, first in the header, then at the end of the table,
// then in the memo pointers.
std::vector<std::string> WorkArea::check() {
  Impl& m = *p_;
  std::vector<std::string> out;
  if (!m.used) return {"no table in use"};
  if (Status s = m.refresh(); !s) return {s.message()};
  auto sz = m.dbf->size();
  if (!sz) return {sz.status().message()};
  if (!Date::valid_ymd(1900 + m.upd_y, m.upd_m, m.upd_d))
    out.push_back(m.fault("last update date " + std::to_string(m.upd_y) + "/" +
                          std::to_string(m.upd_m) + "/" + std::to_string(m.upd_d) +
                          " is not a date"));
  // Starts at 1 for the deletion flag.
  uint32_t want_len = 1;
  for (const FieldInfo& f : m.fields) want_len += static_cast<uint32_t>(f.len);
  if (want_len != m.rec_len)
    out.push_back(m.fault("record length " + std::to_string(m.rec_len) + ", the fields need " +
                          std::to_string(want_len)));
  bool has_memo_field = std::any_of(m.fields.begin(), m.fields.end(),
                                    [](const FieldInfo& f) { return f.type == 'M'; });
  if ((m.version == 0x83) != has_memo_field)
    out.push_back(m.fault(has_memo_field
                              ? "memo fields, but the version byte says no memo file"
                              : "version byte says memo file, but there is no memo field"));
  uint32_t whole = m.in_file(*sz);
  // Where the end marker belongs. With a 97-byte header and three 20-byte records this is 157, and
  // a sound file is 158 bytes long.
  uint64_t data_end = m.header_len + static_cast<uint64_t>(m.count) * m.rec_len;
  if (m.hdr_count > whole) {
    out.push_back(m.fault("record count " + std::to_string(m.hdr_count) +
                          " in the header, the file holds " + std::to_string(whole)));
  } else if (*sz > data_end + 1) {
    // In that example a size of 170 leaves 13 extra bytes: 12 after the marker if byte 157 is
    // 0x1A, otherwise a partial record. A size of 198 leaves 41, room for whole records, so the
    // file holds 5 where the header counts 3.
    uint64_t extra = *sz - data_end;
    unsigned char c = 0;
    auto got = m.dbf->read(data_end, &c, 1);
    if (got && *got == 1 && c == 0x1A)
      out.push_back(m.fault(std::to_string(extra - 1) + " bytes after the end marker"));
    else if (extra >= m.rec_len)
      out.push_back(m.fault("the file holds " + std::to_string(whole) +
                            " records, the header counts " + std::to_string(m.hdr_count)));
    else
      out.push_back(
          m.fault(std::to_string(extra) + " bytes after the last record (a partial record?)"));
  }
  if (m.hdr_count <= whole) {
    unsigned char c = 0;
    // A wrong byte at this place is reported only if nothing follows it; with more data behind it,
    // the branch above has already described the situation.
    auto got = m.dbf->read(data_end, &c, 1);
    if (!got || *got != 1)
      out.push_back(m.fault("end marker 0x1A missing"));
    else if (c != 0x1A && *sz <= data_end + 1)
      out.push_back(m.fault("end marker 0x1A missing"));
  } else {
    // What remains after the whole records. A single byte is let pass, since it may be the end
    // marker.
    uint64_t tail = *sz - m.header_len - static_cast<uint64_t>(whole) * m.rec_len;
    if (tail != 0 && tail != 1)
      out.push_back(m.fault("last record cut short (" + std::to_string(tail) + " bytes)"));
  }

  if (m.memo_missing) {
    out.push_back(m.fault("memo file " + m.dbt_dosname + " is missing; memos cannot be read"));
  } else if (m.dbt) {
    auto dsz = m.dbt->size();
    // If the size cannot be read it counts as 0, and the memo header is then reported as cut
    // short.
    uint64_t dbt_size = dsz ? *dsz : 0;
    uint32_t next_free = 0;
    if (dbt_size < 4) {
      out.push_back(m.dbt_dosname + ": memo file header cut short (" + std::to_string(dbt_size) +
                    " bytes)");
    } else {
      next_free = memo_next_free();
    }
    // Memo references, record by record (bounded buffers). Blocks past
    // next-free that nobody references are only an interrupted write; a
    // reference there would be overwritten by the next memo of a writer
    // that trusts next-free.
    uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(kCopyChunk / m.rec_len));
    std::string in;
    for (uint32_t first = 1; first <= m.count; first += per) {
      uint32_t n = std::min<uint32_t>(per, m.count - first + 1);
      in.resize(static_cast<size_t>(n) * m.rec_len);
      auto got = m.dbf->read(m.rec_offset(first), in.data(), in.size());
      if (!got) {
        out.push_back(got.status().message());
        break;
      }
      // After a short read the whole records that did arrive are still checked; the test at the
      // end of the loop then stops the pass.
      uint32_t have = static_cast<uint32_t>(*got / m.rec_len);
      for (uint32_t i = 0; i < have; ++i) {
        uint32_t rn = first + i;
        for (const FieldInfo& f : m.fields) {
          if (f.type != 'M') continue;
          std::string ptr =
              in.substr(static_cast<size_t>(i) * m.rec_len + 1 + static_cast<size_t>(f.offset), 10);
          long long b = parse_block(ptr);
          std::string where = "record " + std::to_string(rn) + " " + f.name + ": ";
          if (b < 0) {
            out.push_back(m.fault(where + "memo pointer is not a number"));
          } else if (b > 0 && static_cast<uint64_t>(b) * kMemoBlock >= dbt_size) {
            out.push_back(m.fault(where + "memo block " + std::to_string(b) +
                                  " beyond the end of " + m.dbt_dosname));
          } else if (b > 0) {
            // With a cut memo header next_free is 0, so each pointer inside the file is reported
            // here as well.
            if (static_cast<uint64_t>(b) >= next_free)
              out.push_back(m.fault(where + "memo block " + std::to_string(b) +
                                    " at or past the next free block " + std::to_string(next_free) +
                                    " of " + m.dbt_dosname));
            bool term = false;
            // The memo is read in full just to learn through term whether an end marker follows
            // it; the text itself is not used.
            auto t = m.read_memo(static_cast<uint32_t>(b), &term);
            if (!t)
              out.push_back(t.status().message());
            else if (!term)
              out.push_back(m.fault(where + "memo at block " + std::to_string(b) +
                                    " runs to the end of " + m.dbt_dosname +
                                    " without an end marker"));
          }
        }
      }
      if (have < n) break;
    }
  }
  return out;
}

}  // namespace runtime
