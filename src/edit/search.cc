#include "edit/search.h"

#include <algorithm>
#include <cstring>

#include "native/native.h"
#include "runtime/base/field_text.h"
#include "runtime/base/value.h"

namespace edit {

namespace {

// Records read to learn which bytes are common in the table.
constexpr uint32_t kAnchorSamples = 64;

bool digit(char c) { return c >= '0' && c <= '9'; }

// True when `raw` is eight digits of a real date (what DTOS gives back).
bool valid_dtos(std::string_view raw) {
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (!digit(raw[static_cast<size_t>(i)])) return false;
    v[i] = raw[static_cast<size_t>(i)] - '0';
  }
  return runtime::Date::valid_ymd(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5],
                                  v[6] * 10 + v[7]);
}

// The first place `key` occurs in `text`: memchr for the key's first byte
// that is not a blank (blanks are everywhere in a record's text), then a
// compare of the whole key around it.
const char* find(std::string_view text, std::string_view key) {
  size_t j = key.find_first_not_of(' ');
  if (j == std::string_view::npos || text.size() < key.size()) {
    return static_cast<const char*>(memmem(text.data(), text.size(), key.data(), key.size()));
  }
  const char* base = text.data();
  const char* from = base + j;
  const char* last = base + (text.size() - key.size()) + j;  // last place key[j] can start a match
  const char c = key[j];
  while (from <= last) {
    const void* at = std::memchr(from, c, static_cast<size_t>(last - from) + 1);
    if (at == nullptr) return nullptr;
    const char* start = static_cast<const char*>(at) - j;
    if (std::memcmp(start, key.data(), key.size()) == 0) return start;
    from = static_cast<const char*>(at) + 1;
  }
  return nullptr;
}

// The first byte of [p, p + n) that is one of set[0..m) (m <= 8): sixteen
// bytes compared at a time (vector extensions: SSE2 on x86-64), the first
// hit then found in the half that holds one.
const char* find_any(const char* p, size_t n, const unsigned char* set, size_t m) {
  typedef unsigned char V16 __attribute__((vector_size(16)));
  V16 pat[8];
  for (size_t j = 0; j < m; ++j) pat[j] = V16{} + set[j];
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    V16 v;
    std::memcpy(&v, p + i, 16);
    V16 hit = v == pat[0];
    for (size_t j = 1; j < m; ++j) hit |= v == pat[j];
    uint64_t half[2];
    std::memcpy(half, &hit, 16);
    if ((half[0] | half[1]) == 0) continue;
    // Bytes of `hit` are 0xFF where a byte matched.
    const size_t at = half[0] ? 0 : 8;
    const uint64_t w = half[0] ? half[0] : half[1];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return p + i + at + static_cast<size_t>(__builtin_ctzll(w) / 8);
#else
    return p + i + at + static_cast<size_t>(__builtin_clzll(w) / 8);
#endif
  }
  for (; i < n; ++i)
    for (size_t j = 0; j < m; ++j)
      if (static_cast<unsigned char>(p[i]) == set[j]) return p + i;
  return nullptr;
}

}  // namespace

std::string search_fold(core::App& app) {
  return app.rt.db.codepage().fold_table(app.g.TAB_USEFUL);
}

RecordSearch::RecordSearch(core::App& app) : app_(app) {
  auto& db = app.rt.db;
  size_t width = 0;
  int pos = 0;  // by place: a table may repeat a name
  for (const auto& f : db.fields()) {
    ++pos;
    if (f.type != 'C' && f.type != 'N' && f.type != 'D' && f.type != 'L') continue;
    plan_.push_back(
        {f.type, static_cast<size_t>(f.offset) + 1, static_cast<size_t>(f.len), f.dec, pos});
    width += 1 + static_cast<size_t>(f.len);
  }
  // Every field's text is as wide as the field (a date's 8, a logical's 1).
  max_text_ = width + 16;
  const std::string tab = search_fold(app);
  // A NUL in a text field reads as a blank: one lookup does both.
  for (int c = 0; c < 256; ++c) plain_[c] = static_cast<unsigned char>(c == 0 ? ' ' : c);
  has_fold_ = tab.size() >= 256;
  if (has_fold_) {
    for (int c = 0; c < 256; ++c)
      fold_[c] = static_cast<unsigned char>(tab[static_cast<size_t>(c == 0 ? ' ' : c)]);
  }
  if (tab.size() >= 256) {
    bool made[256] = {};
    for (unsigned char c : tab.substr(0, 256)) made[c] = true;
    for (int c = 0; c < 256 && sep_ < 0; ++c)
      if (!made[c]) sep_ = c;
  }
}

char* RecordSearch::append_text(char* p, const unsigned char* tab) {
  auto& db = app_.rt.db;
  std::string_view rec = db.record_view();
  const char blank = static_cast<char>(tab[static_cast<unsigned char>(' ')]);
  auto put = [tab](char* __restrict o, const char* src, size_t n) {
    const unsigned char* __restrict in = reinterpret_cast<const unsigned char*>(src);
    for (size_t k = 0; k < n; ++k) o[k] = static_cast<char>(tab[in[k]]);
    return o + n;
  };
  // A field's text by its converted value, never wider than the field.
  auto put_slow = [&](char* o, const Plan& f) {
    return put(o, slow_.data(), std::min(slow_.size(), std::max<size_t>(f.len, 8)));
  };
  for (const Plan& f : plan_) {
    bool have = f.off + f.len <= rec.size() && f.len > 0;
    const char* raw = have ? rec.data() + f.off : nullptr;
    *p++ = blank;
    switch (f.type) {
      case 'C':
        if (have) {
          p = put(p, raw, f.len);
        } else {
          auto v = db.get(f.field);
          slow_ = v.is_ok() ? v->str() : std::string(f.len, ' ');
          p = put_slow(p, f);
        }
        break;
      case 'N':
        if (have && runtime::str_num_canonical(std::string_view(raw, f.len), f.dec)) {
          p = put(p, raw, f.len);
        } else {
          // As the grid shows it: another writer's digits as stored.
          auto v = db.get(f.field);
          slow_ = runtime::number_shown(
              v.is_ok() ? *v : runtime::Value::num(0, static_cast<int>(f.len), f.dec),
              static_cast<int>(f.len), f.dec);
          p = put_slow(p, f);
        }
        break;
      case 'D':
        if (have && f.len == 8) {
          p = put(p, valid_dtos(std::string_view(raw, 8)) ? raw : "        ", 8);
        } else {
          auto v = db.get(f.field);
          slow_.clear();
          (v.is_ok() && v->is_date() ? v->date() : runtime::Date()).append_dtos(slow_);
          p = put_slow(p, f);
        }
        break;
      default: {  // 'L'
        char c = have ? raw[0] : ' ';
        const bool yes = c == 'T' || c == 't' || c == 'Y' || c == 'y';
        *p++ = static_cast<char>(tab[static_cast<unsigned char>(yes ? 'T' : 'F')]);
        break;
      }
    }
  }
  return p;
}

const std::string& RecordSearch::text() {
  text_.resize(max_text_);
  char* end = append_text(text_.data(), plain_);
  text_.resize(static_cast<size_t>(end - text_.data()));
  return text_;
}

bool RecordSearch::matches(std::string_view folded_key) {
  if (folded_key.empty() || !has_fold_) return false;
  text_.resize(max_text_);
  char* end = append_text(text_.data(), fold_);
  return find(std::string_view(text_.data(), static_cast<size_t>(end - text_.data())),
              folded_key) != nullptr;
}

void RecordSearch::prepare(std::string_view folded_key) {
  key_.assign(folded_key);
  anchor_n_ = 0;
  bool logical = false, numeric = false;
  for (const Plan& f : plan_) {
    logical |= f.type == 'L';
    numeric |= f.type == 'N';
  }
  // Characters a field's text can hold that its stored bytes need not: the
  // T and F of a logical, the digits and signs of a number written back in
  // its converted form, blanks.
  bool made_up[256] = {};
  auto fold = [this](char c) { return fold_[static_cast<unsigned char>(c)]; };
  made_up[fold(' ')] = true;
  if (logical) made_up[fold('T')] = made_up[fold('F')] = true;
  bool number_char[256] = {};
  for (unsigned char c : std::string_view("0123456789-+.* ")) number_char[fold_[c]] = true;
  // How often each byte occurs in records spread over the table: a letter
  // that few bytes fold to may still be in every other record (the z of a
  // city's name).
  uint64_t seen[256] = {};
  auto& db = app_.rt.db;
  const uint32_t count = db.lastrec();
  const uint32_t samples = std::min<uint32_t>(count, kAnchorSamples);
  for (uint32_t i = 0; i < samples; ++i) {
    const uint32_t r =
        samples < 2 ? 1 : 1 + static_cast<uint32_t>(uint64_t{i} * (count - 1) / (samples - 1));
    auto rec = db.read_record(r);
    if (!rec) break;  // the pass itself reports what is wrong with the table
    for (unsigned char b : *rec) ++seen[b];
  }
  // The anchor: a character of the key that only few stored bytes fold to,
  // best one that no number's text can make up either, and of those the
  // one the sampled records hold least.
  size_t best_n = 9;
  uint64_t best_seen = UINT64_MAX;
  bool best_costly = true;
  for (unsigned char a : folded_key) {
    if (made_up[a]) continue;
    unsigned char set[256];
    size_t n = 0;
    for (int b = 0; b < 256; ++b)
      if (fold_[b] == a) set[n++] = static_cast<unsigned char>(b);
    if (n == 0) set[n++] = a;  // no stored byte gives it: a stand-in that only adds candidates
    if (n > 8) continue;
    bool costly = numeric && number_char[a];
    uint64_t often = 0;
    for (size_t k = 0; k < n; ++k) often += seen[set[k]];
    if (costly < best_costly ||
        (costly == best_costly && (often < best_seen || (often == best_seen && n < best_n)))) {
      best_n = n;
      best_seen = often;
      best_costly = costly;
      for (size_t k = 0; k < 8; ++k) anchor_[k] = set[k < n ? k : 0];
      anchor_n_ = n;
    }
  }
  // Digits and signs are in nearly every record that has numbers: there
  // the batch does better.
  if (best_costly) anchor_n_ = 0;
}

RecordSearch::Step RecordSearch::scan(std::string_view folded_key, int limit) {
  auto& db = app_.rt.db;
  if (!folded_key.empty() && has_fold_ && folded_key != key_) prepare(folded_key);
  if (!folded_key.empty() && has_fold_ && anchor_n_ > 0) {
    // Only records whose bytes may give the key have their text built: the
    // records read ahead are looked through for the anchor at once.
    const size_t reclen = static_cast<size_t>(db.recsize());
    for (int n = 0; n < limit;) {
      if (db.eof()) return Step::End;
      const std::string_view run = db.records_ahead();
      const size_t cnt = std::min<size_t>(run.size() / reclen, static_cast<size_t>(limit - n));
      const char* hit = find_any(run.data(), cnt * reclen, anchor_, anchor_n_);
      if (hit == nullptr) {
        runtime::must(db.skip(static_cast<long>(cnt)));
        n += static_cast<int>(cnt);
        continue;
      }
      const size_t i = static_cast<size_t>(hit - run.data()) / reclen;
      if (i > 0) runtime::must(db.skip(static_cast<long>(i)));
      n += static_cast<int>(i);
      if (matches(folded_key)) return Step::Found;
      runtime::must(db.skip(1));
      ++n;
    }
    return db.eof() ? Step::End : Step::More;
  }
  if (folded_key.empty() || !has_fold_ || sep_ < 0) {
    // One record at a time.
    for (int n = 0; n < limit; ++n) {
      if (db.eof()) return Step::End;
      if (matches(folded_key)) return Step::Found;
      runtime::must(db.skip(1));
    }
    return db.eof() ? Step::End : Step::More;
  }
  const unsigned char* fold = fold_;
  size_t need = static_cast<size_t>(limit) * (max_text_ + 1);
  if (batch_.size() < need) batch_.resize(need);
  recs_.clear();
  ends_.clear();
  char* const base = batch_.data();
  char* p = base;
  for (int n = 0; n < limit && !db.eof(); ++n) {
    recs_.push_back(db.recno());
    p = append_text(p, fold);
    // The key holds no separator, so no match spans two records.
    *p++ = static_cast<char>(sep_);
    ends_.push_back(static_cast<size_t>(p - base));
    runtime::must(db.skip(1));
  }
  const char* hit = find(std::string_view(base, static_cast<size_t>(p - base)), folded_key);
  if (hit != nullptr) {
    size_t pos = static_cast<size_t>(hit - base);
    size_t idx =
        static_cast<size_t>(std::upper_bound(ends_.begin(), ends_.end(), pos) - ends_.begin());
    runtime::must(db.go_to(recs_[idx]));
    return Step::Found;
  }
  return db.eof() ? Step::End : Step::More;
}

}  // namespace edit
