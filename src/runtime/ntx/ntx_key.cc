// Key encodings and the header/entry readers of the NTX engine (no work
// area needed).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/base/ascii.h"
#include "runtime/base/field_text.h"
#include "runtime/base/lock_bytes.h"
#include "runtime/ntx/ntx.h"
#include "runtime/ntx/ntx_tree.h"

namespace runtime {

// Turns values into the fixed-length byte strings an index stores, and reads an index file's
// header and entries without a work area. Numbers go through their STR() text and are then recoded
// in place, so that plain byte comparison gives numeric order. The readers share one path: the
// name gets its default extension, the file is opened for reading, the index's lock byte is taken,
// the header is refreshed, and only then does the caller's function run on the tree. A failure at
// any step comes back as the reader's own status.
std::string ntx_key_bytes(const Value& v, int key_size, int key_dec) {
  if (key_size <= 0) return "";
  const size_t ks = static_cast<size_t>(key_size);
  std::string k;
  switch (v.type()) {
    case Type::Char:
    case Type::Memo:
      k = v.str();
      break;
    case Type::Date:
      k = v.date().dtos();
      break;
    case Type::Logic:
      k.assign(1, v.logic() ? 'T' : 'F');
      break;
    case Type::Num: {
      k = str_num(v, key_size, key_dec);
      // Asterisks are looked for before the recoding, because a negative number's digit 2 becomes
      // 0x2C - 2 = 0x2A, which is itself an asterisk.
      if (k.find('*') != std::string::npos) return std::string(ks, '*');
      ntx_num_key_in_place(k.data(), k.size());
      break;
    }
    case Type::Undef:
      break;
  }
  // Pads short keys with blanks and cuts long ones; an undefined value becomes all blanks.
  k.resize(ks, ' ');
  return k;
}

bool ntx_key_fits(const Value& v, int key_size, int key_dec) {
  if (v.type() != Type::Num) return true;
  if (!std::isfinite(v.num())) return false;
  return str_num(v, key_size, key_dec).find('*') == std::string::npos;
}

std::string ntx_key_value_text(const Value& v) {
  if (v.type() != Type::Num) return v.is_char() ? v.str() : "";
  std::string t = v.has_num_text() ? number_export(v.num_text(), v.width(), v.dec()) : "";
  if (t.empty()) t = ascii::trim(str_num(v));
  return t;
}

void ntx_num_key_in_place(char* k, size_t n) {
  // The sign is looked for first, since the loop overwrites it. At width 4, -12 becomes the bytes
  // 2C 2C 2B 2A and -5 becomes 2C 2C 2C 27, so -12 sorts first; both stay below any positive key,
  // whose digits start at 0x30. A decimal point is left as it is.
  bool neg = std::memchr(k, '-', n) != nullptr;
  for (size_t i = 0; i < n; ++i) {
    char& c = k[i];
    if (c == ' ' || c == '-') c = '0';
    if (neg && c >= '0' && c <= '9') c = static_cast<char>(0x2C - (c - '0'));
  }
}

std::string ntx_default_ext(const std::string& dosname) {
  size_t slash = dosname.find_last_of("\\/:");
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Only a dot after the last separator counts: A.B\CUST gets the extension, while a name ending
  // in a dot is kept.
  if (dosname.find('.', base) == std::string::npos) return dosname + ".NTX";
  return dosname;
}

std::string ntx_default_ext(Env& env, const std::string& dosname) {
  return env.literal_names() ? dosname : ntx_default_ext(dosname);
}

namespace {

Result<std::unique_ptr<File>> open_read(Env& env, const std::string& name) {
  auto f = env.open(name, Access::Read, Share::DenyNone);
  if (!f) {
    Status s = f.status();
    // Env's own messages already begin with the name.
    if (s.message().rfind(name + ":", 0) == 0) return s;
    return Status(s.code(), name + ": " + s.message(), s.dos_error());
  }
  return f;
}

// Holds the index's read lock while it is read, so another station's
// change is never seen half made.
class ReadLock {
 public:
  static constexpr int kTries = 10000;  // 1 ms apart: index locks are held briefly

  // Only Busy is retried, for about ten seconds in all. The outcome is left in st, which the
  // caller must test before reading.
  ReadLock(Env& env, File& f, const std::string& name) : f_(f) {
    for (int i = 0; i < kTries; ++i) {
      Status s = f.lock(kIndexByte, 1, false);
      if (s.is_ok()) {
        held_ = true;
        return;
      }
      if (s.code() != Code::Busy) {
        st = Status(s.code(), name + ": " + s.message(), s.dos_error());
        return;
      }
      env.sleep_ms(1);
    }
    st = Status(Code::Busy, name + ": index locked by another station", 33);
  }
  ~ReadLock() {
    if (held_) (void)f_.unlock(kIndexByte, 1);
  }
  Status st;

 private:
  File& f_;
  bool held_ = false;
};

// Opens the index for reading and runs `read` on its tree under the read
// lock, with the header just read.
template <typename Read>
auto read_locked(Env& env, const std::string& dosname, Read read)
    -> decltype(read(std::declval<ntx::Tree&>())) {
  const std::string name = ntx_default_ext(env, dosname);
  auto f = open_read(env, name);
  if (!f) return f.status();
  // The lock is declared after the file, so it is destroyed first and unlocks while the file is
  // still open.
  ntx::Tree t(**f, name);
  ReadLock lock(env, **f, name);
  if (!lock.st.is_ok()) return lock.st;
  if (Status s = t.refresh(true); !s.is_ok()) return s;
  // The tree and the lock end with this return, so the result must not refer to the tree's memory.
  return read(t);
}

}  // namespace

Result<NtxInfo> ntx_read_info(Env& env, const std::string& dosname) {
  return read_locked(env, dosname, [](ntx::Tree& t) -> Result<NtxInfo> {
    const ntx::Header& h = t.header();
    NtxInfo i;
    i.signature = h.signature;
    i.version = h.version;
    i.root = h.root;
    i.next_free = h.next_free;
    i.item_size = h.item_size;
    i.key_size = h.key_size;
    i.key_dec = h.key_dec;
    i.max_items = h.max_items;
    i.half_page = h.half_page;
    i.key_expr = h.expr;
    i.unique = h.unique;
    return i;
  });
}

Status ntx_walk_entries(Env& env, const std::string& dosname,
                        const std::function<void(std::string_view key, uint32_t rec)>& fn) {
  return read_locked(env, dosname, [&fn](ntx::Tree& t) { return t.walk(fn); });
}

Result<std::vector<NtxEntry>> ntx_read_entries(Env& env, const std::string& dosname) {
  std::vector<NtxEntry> out;
  Status s = ntx_walk_entries(env, dosname, [&](std::string_view k, uint32_t r) {
    // The key is copied because the view does not own its bytes and the entries outlive the walk.
    out.push_back({r, std::string(k)});
  });
  // A walk that fails part way discards the entries already gathered.
  if (!s.is_ok()) return s;
  return out;
}

}  // namespace runtime
