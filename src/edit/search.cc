#include "edit/search.h"

#include <cstring>

#include "native/native.h"
#include "runtime/value.h"

namespace edit {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// True when `raw` is exactly what STR() of its value at this width and
// these decimals writes: right-aligned, no leading zeros, no "-0".
bool canonical_number(std::string_view raw, int dec) {
  size_t i = 0, n = raw.size();
  while (i < n && raw[i] == ' ') ++i;
  if (i == n) return false;
  bool neg = false;
  if (raw[i] == '-') {
    neg = true;
    ++i;
  }
  size_t int_start = i;
  while (i < n && digit(raw[i])) ++i;
  size_t int_digits = i - int_start;
  // Past 15 digits a double no longer holds every digit: STR would differ.
  if (int_digits + static_cast<size_t>(dec) > 15) return false;
  if (int_digits == 0) return false;
  if (int_digits > 1 && raw[int_start] == '0') return false;
  bool nonzero = false;
  for (size_t k = int_start; k < i; ++k) nonzero |= raw[k] != '0';
  if (dec > 0) {
    if (i >= n || raw[i] != '.') return false;
    ++i;
    size_t d0 = i;
    while (i < n && digit(raw[i])) {
      nonzero |= raw[i] != '0';
      ++i;
    }
    if (static_cast<int>(i - d0) != dec) return false;
  }
  if (i != n) return false;
  if (neg && !nonzero) return false;
  return true;
}

}  // namespace

RecordSearch::RecordSearch(core::App& app) : app_(app) { buf_.reserve(app.rt.db.recsize() + 64); }

const std::string& RecordSearch::text() {
  auto& db = app_.rt.db;
  std::string_view rec = db.record_view();
  buf_.clear();
  int i = 0;
  for (const auto& f : db.fields()) {
    ++i;
    size_t off = static_cast<size_t>(f.offset) + 1;
    bool have = off + static_cast<size_t>(f.len) <= rec.size();
    std::string_view raw = have ? rec.substr(off, static_cast<size_t>(f.len)) : std::string_view();
    switch (f.type) {
      case 'C':
        buf_ += ' ';
        if (have) {
          size_t at = buf_.size();
          buf_.append(raw);
          // A NUL reads as a blank, as the field's value has it.
          if (std::memchr(raw.data(), 0, raw.size()) != nullptr) {
            for (size_t k = at; k < buf_.size(); ++k)
              if (buf_[k] == 0) buf_[k] = ' ';
          }
        } else {
          auto v = db.get(i);
          if (v.is_ok()) buf_ += v->str();
        }
        break;
      case 'N':
        buf_ += ' ';
        if (have && canonical_number(raw, f.dec)) {
          buf_.append(raw);
        } else {
          auto v = db.get(i);
          runtime::str_num_append(buf_, v.is_ok() ? *v : runtime::Value::num(0, f.len, f.dec), f.len,
                                  f.dec);
        }
        break;
      case 'D':
        buf_ += ' ';
        if (have) {
          runtime::Date::from_dtos(raw).append_dtos(buf_);
        } else {
          auto v = db.get(i);
          (v.is_ok() && v->is_date() ? v->date() : runtime::Date()).append_dtos(buf_);
        }
        break;
      case 'L': {
        buf_ += ' ';
        char c = have && !raw.empty() ? raw[0] : ' ';
        buf_ += (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T' : 'F';
        break;
      }
      default:
        break;
    }
  }
  return buf_;
}

bool RecordSearch::matches(std::string_view folded_key) {
  if (folded_key.empty()) return false;
  text();
  native::translate_in_place(buf_, app_.g.TAB_USEFUL);
  return memmem(buf_.data(), buf_.size(), folded_key.data(), folded_key.size()) != nullptr;
}

}  // namespace edit
