// WorkArea::check(): the consistency check korvutil runs over a whole
// table and its memo file. It only reads; every problem is one line naming
// the file.
#include <algorithm>
#include <cstdio>

#include "runtime/base/progress.h"
#include "runtime/dbf/dbf_format.h"
#include "runtime/dbf/table_internal.h"

namespace runtime {

namespace {

constexpr size_t kReadChunk = 1024 * 1024;  // records read at a time
constexpr uint32_t kFlagsListed = 10;       // bad deletion bytes named one by one

// What an append of a blank record that was cut short (a kill, a full disk
// the rollback could not undo) leaves after the counted records: part of the
// record after the end marker, or the whole record and a new marker with the
// count not yet written. Every reader stops at the count or at the marker,
// and the next append writes over it, so it is no damage.
bool interrupted_append(File& f, uint32_t rec_len, uint64_t data_end, uint64_t size) {
  uint64_t extra = size - data_end;
  if (extra > rec_len + 1) return false;
  std::string tail(static_cast<size_t>(extra), '\0');
  auto got = f.read(data_end, tail.data(), tail.size());
  if (!got || *got != tail.size()) return false;
  size_t body_end = tail.size();
  if (tail.back() == dbf::kEndMarker) --body_end;
  if (tail[0] == dbf::kEndMarker) {
    if (body_end == 0) body_end = 1;  // the marker alone is the sound end
  } else if (extra != rec_len + 1 || body_end != rec_len) {
    return false;
  }
  for (size_t i = 1; i < body_end; ++i)
    if (tail[i] != ' ') return false;
  return tail[0] == dbf::kEndMarker || tail[0] == dbf::kLive;
}

// The blocks of one memo: from its start through the block holding its
// first 0x1A (or the end of the file).
struct MemoSpan {
  uint64_t first, last;
  uint32_t rec;
  const FieldInfo* field;
};

std::string span_text(const MemoSpan& s) {
  return "record " + std::to_string(s.rec) + " " + s.field->name + " (blocks " +
         std::to_string(s.first) + "-" + std::to_string(s.last) + ")";
}

// Which memo blocks are used, and which by more than one memo.
class BlockUse {
 public:
  explicit BlockUse(uint64_t blocks) : used_(blocks, false), shared_(blocks, false) {}
  void mark(uint64_t first, uint64_t last) {
    for (uint64_t b = first; b <= last && b < used_.size(); ++b) {
      if (used_[b]) {
        shared_[b] = true;
        any_ = true;
      }
      used_[b] = true;
    }
  }
  bool any_shared() const { return any_; }
  bool touches_shared(uint64_t first, uint64_t last) const {
    for (uint64_t b = first; b <= last && b < shared_.size(); ++b)
      if (shared_[b]) return true;
    return false;
  }

 private:
  std::vector<bool> used_, shared_;
  bool any_ = false;
};

// Two memos sharing a block: rewriting one in place changes the other.
void overlapping(std::vector<MemoSpan>& spans, const std::string& dbt,
                 std::vector<std::string>& out) {
  std::sort(spans.begin(), spans.end(), [](const MemoSpan& a, const MemoSpan& b) {
    return a.first != b.first ? a.first < b.first : a.rec < b.rec;
  });
  const MemoSpan* reach = nullptr;  // the span reaching furthest so far
  for (const MemoSpan& s : spans) {
    if (reach && s.first <= reach->last)
      out.push_back(dbt + ": memo of " + span_text(s) + " overlaps that of " + span_text(*reach));
    if (!reach || s.last > reach->last) reach = &s;
  }
}

}  // namespace

std::vector<std::string> WorkArea::check(std::vector<std::string>* notes) {
  Impl& m = *p_;
  std::vector<std::string> out;
  if (!m.used) return {"no table in use"};
  if (notes) notes->insert(notes->end(), m.header_notes.begin(), m.header_notes.end());
  if (Status s = m.refresh(); !s) return {s.message()};
  auto sz = m.dbf->size();
  if (!sz) return {sz.status().message()};
  if (!Date::valid_ymd(dbf::header_year(static_cast<unsigned char>(m.upd_y)), m.upd_m, m.upd_d))
    out.push_back(m.fault("last update date " + std::to_string(m.upd_y) + "/" +
                          std::to_string(m.upd_m) + "/" + std::to_string(m.upd_d) +
                          " is not a date"));
  uint32_t want_len = 1;
  for (const FieldInfo& f : m.fields) want_len += static_cast<uint32_t>(f.len);
  if (want_len != m.rec_len)
    out.push_back(m.fault("record length " + std::to_string(m.rec_len) + ", the fields need " +
                          std::to_string(want_len)));
  bool has_memo_field = std::any_of(m.fields.begin(), m.fields.end(),
                                    [](const FieldInfo& f) { return f.type == 'M'; });
  if ((m.version == dbf::kVersionMemo) != has_memo_field)
    out.push_back(m.fault(has_memo_field
                              ? "memo fields, but the version byte says no memo file"
                              : "version byte says memo file, but there is no memo field"));
  uint32_t whole = m.in_file(*sz);
  uint64_t data_end = m.header_len + static_cast<uint64_t>(m.count) * m.rec_len;
  if (m.hdr_count > whole) {
    out.push_back(m.fault("record count " + std::to_string(m.hdr_count) +
                          " in the header, the file holds " + std::to_string(whole)));
  } else if (*sz > data_end + 1 && interrupted_append(*m.dbf, m.rec_len, data_end, *sz)) {
    if (notes)
      notes->push_back(m.fault("the record of an append that was cut short lies after the " +
                               std::to_string(m.count) + " records (harmless)"));
  } else if (*sz > data_end + 1) {
    uint64_t extra = *sz - data_end;
    unsigned char c = 0;
    auto got = m.dbf->read(data_end, &c, 1);
    if (got && *got == 1 && c == dbf::kEndMarker)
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
    auto got = m.dbf->read(data_end, &c, 1);
    if (!got) {
      out.push_back(got.status().message());
    } else if (*got != 1) {
      if (notes) notes->push_back(m.fault("no end marker 0x1A after the last record (harmless)"));
    } else if (c != dbf::kEndMarker && *sz <= data_end + 1) {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", c);
      out.push_back(m.fault(std::string("the byte after the last record is ") + b +
                            ", not the end marker 0x1A"));
    }
  } else {
    uint64_t tail = *sz - m.header_len - static_cast<uint64_t>(whole) * m.rec_len;
    if (tail != 0 && tail != 1)
      out.push_back(m.fault("last record cut short (" + std::to_string(tail) + " bytes)"));
  }

  // A text-mode copy turns an LF ending the descriptors into CR LF without
  // changing the header length: the LF then reads as the first deletion
  // byte, and every record one byte off.
  if (m.count > 0 && static_cast<unsigned char>(m.header.back()) == dbf::kTerminator) {
    unsigned char c = 0;
    auto got = m.dbf->read(m.header_len, &c, 1);
    if (got && *got == 1 && c == '\n')
      out.push_back(m.fault("the header ends with 0D 0A at offset " +
                            std::to_string(m.header_len - 1) + ", but its length (" +
                            std::to_string(m.header_len) +
                            ") counts only the 0D (a copy made in text mode?): every record "
                            "reads one byte off"));
  }

  uint64_t dbt_size = 0;
  uint32_t next_free = 0;
  if (m.memo_missing) {
    out.push_back(m.fault("memo file " + m.dbt_dosname + " is missing; memos cannot be read"));
  } else if (m.memo) {
    auto dsz = m.memo->size();
    dbt_size = dsz ? *dsz : 0;
    if (dbt_size < 4) {
      out.push_back(m.dbt_dosname + ": memo file header cut short (" + std::to_string(dbt_size) +
                    " bytes)");
    } else {
      next_free = memo_next_free();
    }
  }
  // Record by record (bounded buffers): the deletion bytes, and the memo
  // references. Blocks past next-free that nobody references are only an
  // interrupted write; a reference there would be overwritten by the next
  // memo of a writer that trusts next-free.
  uint32_t per = std::max<uint32_t>(1, static_cast<uint32_t>(kReadChunk / m.rec_len));
  std::string in;
  // The blocks memos use, a bit each: what memory a table of any size needs
  // is its memo file's size in bits. Memos that share blocks are named in a
  // second pass (a damaged file only).
  BlockUse blocks(dbt_size / dbt::kBlock + 1);
  // The last block of the memo at block b: through its end marker, or the
  // memo file's last block when it has none.
  auto last_block = [&](uint64_t b, uint64_t length, bool term) {
    return term ? b + length / dbt::kBlock : (dbt_size - 1) / dbt::kBlock;
  };
  uint32_t odd_flags = 0;
  progress::expect(m.count);
  for (uint32_t first = 1; first <= m.count; first += per) {
    uint32_t n = std::min<uint32_t>(per, m.count - first + 1);
    progress::add(n);
    in.resize(static_cast<size_t>(n) * m.rec_len);
    auto got = m.dbf->read(m.rec_offset(first), in.data(), in.size());
    if (!got) {
      out.push_back(got.status().message());
      break;
    }
    uint32_t have = static_cast<uint32_t>(*got / m.rec_len);
    for (uint32_t i = 0; i < have; ++i) {
      uint32_t rn = first + i;
      const char flag = in[static_cast<size_t>(i) * m.rec_len];
      if (flag != dbf::kLive && flag != dbf::kDeleted && odd_flags++ < kFlagsListed) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X", static_cast<unsigned char>(flag));
        out.push_back(m.fault("record " + std::to_string(rn) + ": deletion byte " + b +
                              " is neither blank nor '*'"));
      }
      if (!m.memo) continue;
      for (const FieldInfo& f : m.fields) {
        if (f.type != 'M') continue;
        std::string ptr =
            in.substr(static_cast<size_t>(i) * m.rec_len + 1 + static_cast<size_t>(f.offset), 10);
        long long b = dbt::parse_block(ptr);
        std::string where = "record " + std::to_string(rn) + " " + f.name + ": ";
        if (b < 0) {
          out.push_back(m.fault(where + "memo pointer is not a number"));
        } else if (b > 0 && static_cast<uint64_t>(b) * dbt::kBlock >= dbt_size) {
          out.push_back(m.fault(where + "memo block " + std::to_string(b) + " beyond the end of " +
                                m.dbt_dosname));
        } else if (b > 0) {
          if (static_cast<uint64_t>(b) >= next_free)
            out.push_back(m.fault(where + "memo block " + std::to_string(b) +
                                  " at or past the next free block " + std::to_string(next_free) +
                                  " of " + m.dbt_dosname));
          bool term = false;
          auto t = m.memo->length(static_cast<uint32_t>(b), &term);
          if (!t) {
            out.push_back(t.status().message());
            continue;
          }
          if (!term)
            out.push_back(m.fault(where + "memo at block " + std::to_string(b) +
                                  " runs to the end of " + m.dbt_dosname +
                                  " without an end marker"));
          blocks.mark(static_cast<uint64_t>(b), last_block(static_cast<uint64_t>(b), *t, term));
        }
      }
    }
    if (have < n) break;
  }
  if (odd_flags > kFlagsListed)
    out.push_back(m.fault("and " + std::to_string(odd_flags - kFlagsListed) +
                          " more records whose deletion byte is neither blank nor '*'"));
  if (m.memo && blocks.any_shared()) {
    // The memos that touch a block used twice, and only they: the overlaps
    // found among them are the ones found among all (a memo that overlaps
    // another shares its first block with it).
    std::vector<MemoSpan> spans;
    for (uint32_t first = 1; first <= m.count; first += per) {
      uint32_t n = std::min<uint32_t>(per, m.count - first + 1);
      in.resize(static_cast<size_t>(n) * m.rec_len);
      auto got = m.dbf->read(m.rec_offset(first), in.data(), in.size());
      if (!got) break;
      const uint32_t have = static_cast<uint32_t>(*got / m.rec_len);
      for (uint32_t i = 0; i < have; ++i) {
        for (const FieldInfo& f : m.fields) {
          if (f.type != 'M') continue;
          const long long b = dbt::parse_block(in.substr(
              static_cast<size_t>(i) * m.rec_len + 1 + static_cast<size_t>(f.offset), 10));
          if (b <= 0 || static_cast<uint64_t>(b) * dbt::kBlock >= dbt_size) continue;
          bool term = false;
          auto t = m.memo->length(static_cast<uint32_t>(b), &term);
          if (!t) continue;
          const uint64_t last = last_block(static_cast<uint64_t>(b), *t, term);
          if (blocks.touches_shared(static_cast<uint64_t>(b), last))
            spans.push_back({static_cast<uint64_t>(b), last, first + i, &f});
        }
      }
      if (have < n) break;
    }
    overlapping(spans, m.dbt_dosname, out);
  }
  return out;
}

}  // namespace runtime
