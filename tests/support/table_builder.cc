/*
 * Gathers fields, rows and deletion marks through chained calls, then lays them out as the bytes
 * of a dBASE III table and its memo file. Nothing is encoded until dbf() or dbt() is called. Each
 * of them works out the memo blocks afresh from the same rows, so the block numbers in the table
 * match the memo file as long as the builder is not changed between the two calls. Fields have to
 * be declared before the first row, which is sized to the fields known at that moment.
 */
#include "support/table_builder.h"

#include <cstdint>

#include "runtime/base/codepage.h"

namespace fake {

TableBuilder& TableBuilder::field(std::string name, char type, int len, int dec) {
  fields_.push_back({std::move(name), type, len, dec});
  return *this;
}

TableBuilder& TableBuilder::row(std::vector<std::string> values) {
  // Missing values become empty and surplus ones are dropped, so a row can be indexed by field
  // number.
  values.resize(fields_.size());
  rows_.push_back(std::move(values));
  deleted_.push_back(false);
  return *this;
}

TableBuilder& TableBuilder::deleted() {
  if (!deleted_.empty()) deleted_.back() = true;
  return *this;
}

bool TableBuilder::has_memo() const {
  for (const Field& f : fields_)
    if (f.type == 'M') return true;
  return false;
}

namespace {

void put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string fit(std::string s, size_t n, bool right) {
  // Cuts by bytes, so the text must already be in code page 866; it also keeps the subtraction
  // below from wrapping.
  if (s.size() > n) s.resize(n);
  return right ? std::string(n - s.size(), ' ') + s : s + std::string(n - s.size(), ' ');
}

// The memo blocks of every non-empty memo value, in row order.
struct MemoLayout {
  std::string dbt;
  std::vector<std::vector<uint32_t>> block;  // per row, per field (0 none)
};

MemoLayout layout_memos(const std::vector<std::vector<std::string>>& rows,
                        const std::vector<char>& types) {
  MemoLayout m;
  // Block 0 is the header, so memos start at block 1 and 0 is free to mean no memo.
  m.dbt.assign(512, '\0');
  uint32_t next = 1;
  for (const auto& r : rows) {
    std::vector<uint32_t> b(types.size(), 0);
    for (size_t j = 0; j < types.size(); ++j) {
      if (types[j] != 'M' || r[j].empty()) continue;
      std::string text = runtime::utf8_to_cp866(r[j]) + "\x1A\x1A";
      // The two end marks count too: 510 bytes of text fill one block, 511 take two.
      const size_t blocks = (text.size() + 511) / 512;
      text.resize(blocks * 512, '\0');
      b[j] = next;
      next += static_cast<uint32_t>(blocks);
      m.dbt += text;
    }
    m.block.push_back(b);
  }
  // The next free block is known only once every memo is placed.
  put32(m.dbt, 0, next);
  return m;
}

}  // namespace

std::string TableBuilder::dbf() const {
  std::vector<char> types;
  for (const Field& f : fields_) types.push_back(f.type);
  const MemoLayout memo = layout_memos(rows_, types);

  // The extra byte is the deletion flag before the fields; offset starts at 1 for the same reason.
  int recsize = 1;
  for (const Field& f : fields_) recsize += f.len;
  const uint32_t header = static_cast<uint32_t>(32 + 32 * fields_.size() + 1);
  std::string h(32, '\0');
  h[0] = static_cast<char>(has_memo() ? 0x83 : 0x03);
  h[1] = 126;  // 2026-01-15
  h[2] = 1;
  h[3] = 15;
  put32(h, 4, static_cast<uint32_t>(rows_.size()));
  put16(h, 8, header);
  put16(h, 10, static_cast<uint32_t>(recsize));
  int offset = 1;
  for (const Field& f : fields_) {
    std::string d(32, '\0');
    // Stopping at ten characters leaves a zero byte after the name.
    for (size_t i = 0; i < f.name.size() && i < 10; ++i) d[i] = f.name[i];
    d[11] = f.type;
    put32(d, 12, static_cast<uint32_t>(offset));
    d[16] = static_cast<char>(f.len);
    d[17] = static_cast<char>(f.dec);
    h += d;
    offset += f.len;
  }
  h += '\x0D';
  for (size_t r = 0; r < rows_.size(); ++r) {
    h += deleted_[r] ? '*' : ' ';
    for (size_t j = 0; j < fields_.size(); ++j) {
      const Field& f = fields_[j];
      const std::string v = runtime::utf8_to_cp866(rows_[r][j]);
      switch (f.type) {
        case 'N':
          h += fit(v, f.len, true);
          break;
        case 'M':
          h += memo.block[r][j] ? fit(std::to_string(memo.block[r][j]), f.len, true)
                                : std::string(f.len, ' ');
          break;
        default:
          h += fit(v, f.len, false);
          break;
      }
    }
  }
  h += '\x1A';
  return h;
}

std::string TableBuilder::dbt() const {
  std::vector<char> types;
  for (const Field& f : fields_) types.push_back(f.type);
  return layout_memos(rows_, types).dbt;
}

}  // namespace fake
