// The NTX index as the work area's controlling order: building, opening,
// maintenance on changes and appends, and the shared-use protocol.
//
// Shared use: an update takes the write lock on the index byte of the .NTX,
// a read the read lock; right after the lock the header is re-read and the
// cached pages dropped when its change counter moved. An exclusive table
// opens its index deny-all and needs no locks.
#include "runtime/ntx/ntx.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "runtime/base/ascii.h"
#include "runtime/base/field_text.h"
#include "runtime/base/lock_bytes.h"
#include "runtime/base/progress.h"
#include "runtime/dbf/table_scan.h"
#include "runtime/expr/expr.h"
#include "runtime/ntx/ntx_sort.h"
#include "runtime/ntx/ntx_tree.h"

namespace runtime {

namespace {

constexpr int kLockTries = 10000;                // 1 ms apart: index locks are held briefly
constexpr int kProbes = 40;                      // descents of the open-time check
constexpr std::string_view kExprBlanks = " \t";  // after a key expression

Status named(const std::string& name, const Status& s) {
  if (s.is_ok() || s.message().rfind(name, 0) == 0) return s;
  return Status(s.code(), name + ": " + s.message(), s.dos_error());
}

struct KeyShape {
  Type type = Type::Undef;
  int size = 0, dec = 0;
};

// Type and size of the key from one value of the expression.
Result<KeyShape> shape_of(const Value& v, const std::string& name) {
  KeyShape k;
  k.type = v.type();
  switch (v.type()) {
    case Type::Char:
      k.size = static_cast<int>(v.str().size());
      break;
    case Type::Num:
      k.dec = v.dec() >= 0 ? v.dec() : 0;
      k.size = v.width() >= 0 ? v.width() : 10 + (k.dec > 0 ? k.dec + 1 : 0);
      break;
    case Type::Date:
      k.size = 8;
      break;
    case Type::Logic:
      k.size = 1;
      break;
    default:
      return Status(
          Code::Invalid,
          name + ": the key expression must give a character, numeric, date or logical value");
  }
  if (k.size < 1 || k.size > ntx::kMaxKeySize)
    return Status(Code::Invalid,
                  name + ": key size " + std::to_string(k.size) + " does not fit the page");
  return k;
}

Result<Value> eval_key(const Expr& e, const EvalContext& ctx, Type want, const std::string& name) {
  auto v = e.eval(ctx);
  if (!v) return named(name, v.status());
  Type t = v->type() == Type::Memo ? Type::Char : v->type();
  if (want != Type::Undef && t != want)
    return Status(Code::Invalid, name + ": the key expression " + e.text() + " changed its type");
  return v;
}

// The message for a record whose key value does not fit its key: names
// the index, the record, the key expression (the field) and the value.
std::string unfit_key(const std::string& name, const std::string& expr, uint32_t rec,
                      const Value& v, int size, int dec) {
  return name + ": record " + std::to_string(rec) + ": " + expr + " " + ntx_key_value_text(v) +
         " does not fit the key's " + std::to_string(size) + " places" +
         (dec > 0 ? " with " + std::to_string(dec) + " decimals" : "") +
         ", so its key cannot be in order";
}

EvalContext key_ctx(WorkArea& db, const EvalContext& ctx) {
  EvalContext c = ctx;
  c.db = &db;
  c.vars = nullptr;  // keys are built from fields and functions only
  return c;
}

// The key bytes of a record as an index of `k` stores them: a bare C, N
// or D field straight from the record bytes when they are what its value
// converts to, anything else evaluated.
class RecordKey {
 public:
  RecordKey(WorkArea& db, const Expr& ex, const EvalContext& ctx, const std::string& text,
            const KeyShape& k, const std::string& name)
      : db_(db),
        ex_(ex),
        ctx_(ctx),
        text_(text),
        k_(k),
        ks_(static_cast<size_t>(k.size)),
        name_(name) {
    int f = db.field_pos(ascii::trim_right(text, kExprBlanks));
    if (f > 0) {
      const FieldInfo& fi = db.fields()[static_cast<size_t>(f - 1)];
      off_ = static_cast<size_t>(fi.offset) + 1;
      if ((fi.type == 'C' && k.type == Type::Char && fi.len == k.size) ||
          (fi.type == 'N' && k.type == Type::Num && fi.len == k.size && fi.dec == k.dec) ||
          (fi.type == 'D' && k.type == Type::Date && k.size == 8))
        fast_ = fi.type;
    }
  }

  // A bare field: every record's key comes from its bytes alone, on any
  // thread. As put() for record `recno`, stored as `rec`.
  bool bare() const { return fast_ != 0; }
  Status bare_key(const char* rec, uint32_t recno, char* kb, std::string& tmp,
                  std::string* unfit) const {
    if (unfit) unfit->clear();
    if (fast_ == 'C') {
      std::memcpy(kb, rec + off_, ks_);
      std::replace(kb, kb + ks_, '\0', ' ');  // as the expression reads NUL padding
    } else if (fast_ == 'N') {
      const std::string_view raw(rec + off_, ks_);
      if (str_num_canonical(raw, k_.dec)) {
        std::memcpy(kb, raw.data(), ks_);
        ntx_num_key_in_place(kb, ks_);
        return Status::ok();
      }
      // As the field evaluates: its stored text.
      const Value v = number_from_field(raw, k_.size, k_.dec);
      if (!ntx_key_fits(v, k_.size, k_.dec)) {
        std::string why = unfit_key(name_, text_, recno, v, k_.size, k_.dec);
        if (!unfit) return Status(Code::Invalid, why + "; the index is not written");
        *unfit = why.substr(name_.size() + 2);
      }
      tmp = ntx_key_bytes(v, k_.size, k_.dec);
      std::memcpy(kb, tmp.data(), ks_);
    } else {
      tmp.clear();
      Date::from_dtos(std::string_view(rec + off_, 8)).append_dtos(tmp);
      tmp.resize(ks_, ' ');
      std::memcpy(kb, tmp.data(), ks_);
    }
    return Status::ok();
  }

  // The current record's key into `kb` (the key size's bytes). A value too
  // wide for the key has none that sorts in its place: with `unfit` given
  // its key is written as the asterisks it stands for and `unfit` says why;
  // without, it is refused (an index build).
  Status put(char* kb, std::string* unfit = nullptr) {
    if (unfit) unfit->clear();
    if (fast_) {
      return bare_key(db_.record_view().data(), db_.recno(), kb, dtos_, unfit);
    } else {
      if (Status es = ex_.eval(ctx_, val_); !es.is_ok()) return named(name_, es);
      Type t = val_.type() == Type::Memo ? Type::Char : val_.type();
      if (t != k_.type)
        return Status(Code::Invalid, name_ + ": the key expression " + text_ + " changed its type");
      if (!ntx_key_fits(val_, k_.size, k_.dec)) {
        std::string why = unfit_key(name_, text_, db_.recno(), val_, k_.size, k_.dec);
        if (!unfit) return Status(Code::Invalid, why + "; the index is not written");
        *unfit = why.substr(name_.size() + 2);
      }
      std::string b = ntx_key_bytes(val_, k_.size, k_.dec);
      std::memcpy(kb, b.data(), ks_);
    }
    return Status::ok();
  }

 private:
  WorkArea& db_;
  const Expr& ex_;
  const EvalContext& ctx_;
  const std::string& text_;
  const KeyShape k_;
  const size_t ks_;
  const std::string& name_;
  char fast_ = 0;
  size_t off_ = 0;
  Value val_;
  std::string dtos_;
};

// A pass over every record (deleted ones included) in record order: the
// records are read by skipping, which reads ahead in large blocks; an
// order of the work area steps aside meanwhile.
class RecordPass {
 public:
  // `doing`: what the pass is for, in the message of a table that changed.
  RecordPass(WorkArea& db, const char* doing) : db_(db), held_(db.take_order()), doing_(doing) {
    db_.set_read_ahead(true);
  }
  ~RecordPass() {
    db_.set_read_ahead(false);
    if (held_) db_.set_order(std::move(held_));
  }
  RecordPass(const RecordPass&) = delete;
  RecordPass& operator=(const RecordPass&) = delete;

  // To record 1, or to the blank record at the end of an empty table.
  Status start() {
    n_ = db_.lastrec();
    return n_ > 0 ? db_.go_top() : db_.go_to(0);
  }
  uint32_t count() const { return n_; }
  // To record r, the one after the current (r > 1).
  Status next(uint32_t r, const std::string& name) {
    if (Status s = db_.skip(1); !s.is_ok()) return named(name, s);
    if (db_.recno() != r || db_.eof())
      return Status(Code::IoError, name + ": the table changed while the index was " + doing_);
    return Status::ok();
  }

 private:
  WorkArea& db_;
  std::unique_ptr<Order> held_;
  const char* doing_;
  uint32_t n_ = 0;
};

// Evaluates the key of every record (deleted ones included) in record
// order, sorts by (key, record number) in bounded memory, keeps the first
// record of each key when unique, and writes the file beside `name`; the
// caller commits it (renames it over the old one) when all is well.
Result<std::unique_ptr<Env::NewFile>> write_file(WorkArea& db, const EvalContext& ctx0,
                                                 const std::string& name, const std::string& text,
                                                 bool unique) {
  if (text.empty()) return Status(Code::Invalid, name + ": empty key expression");
  if (text.size() > static_cast<size_t>(ntx::kExprMax))
    return Status(Code::Invalid, name + ": key expression longer than 255 characters");
  auto ex = Expr::compile(text);
  if (!ex) return named(name, ex.status());
  const EvalContext ctx = key_ctx(db, ctx0);
  RecordPass pass(db, "built");
  // The shape comes from the first record, or from the blank record at the
  // end of an empty table.
  if (Status s = pass.start(); !s.is_ok()) return named(name, s);
  const uint32_t n = pass.count();
  auto v0 = eval_key(*ex, ctx, Type::Undef, name);
  if (!v0) return v0.status();
  auto shape = shape_of(*v0, name);
  if (!shape) return shape.status();
  const KeyShape k = *shape;
  RecordKey record_key(db, *ex, ctx, text, k, name);
  ntx::KeySorter sorter(db.env(), name, k.size, unique);
  // Two passes a watcher sees: the records read, the entries written.
  progress::expect(2ull * n);
  progress::Ticker tick;
  if (record_key.bare() && n > 0) {
    // The keys of a bare field are taken from blocks of records that the
    // threads read and cut the keys from; they reach the sorter in order.
    BlockScan scan(db, {0, 128 << 10, 20});
    std::vector<std::string> tmp(static_cast<size_t>(scan.threads_for(n)));
    const size_t reclen = static_cast<size_t>(db.recsize());
    const size_t ks = static_cast<size_t>(k.size);
    uint32_t reached = 0;
    Status added;
    Status s = scan.run(
        1, n,
        [&](BlockScan::Block& b, int w) {
          b.out.resize(static_cast<size_t>(b.count) * ks);
          for (uint32_t i = 0; i < b.count && b.status.is_ok(); ++i)
            b.status =
                record_key.bare_key(b.records.data() + i * reclen, b.first + i,
                                    b.out.data() + i * ks, tmp[static_cast<size_t>(w)], nullptr);
        },
        [&](BlockScan::Block& b) {
          added = b.status.is_ok() ? sorter.add_many(b.out.data(), b.count) : b.status;
          tick(b.count);
          return added.is_ok();
        },
        nullptr, &reached);
    if (!s.is_ok()) return named(name, s);
    if (!added.is_ok()) return named(name, added);
    if (reached != n + 1)
      return Status(Code::IoError, name + ": the table changed while the index was built");
  } else {
    for (uint32_t r = 1; r <= n; ++r) {
      tick();
      if (r > 1) {
        if (Status s = pass.next(r, name); !s.is_ok()) return s;
      }
      auto slot = sorter.slot();
      if (!slot) return named(name, slot.status());
      if (Status s = record_key.put(*slot); !s.is_ok()) return s;
    }
  }
  auto total = sorter.finish();
  if (!total) return named(name, total.status());

  ntx::Header h;
  h.key_size = k.size;
  h.item_size = k.size + 8;
  h.key_dec = k.dec;
  h.max_items = ntx::max_items_for(k.size);
  h.half_page = h.max_items / 2;
  h.expr = text;
  h.unique = unique;
  auto nf = db.env().create_replacing(name);
  if (!nf) return named(name, nf.status());
  tick.flush();
  // A unique index writes fewer entries than records: the rest counts as done.
  progress::add(n - std::min<uint64_t>(n, *total));
  if (*total > 0xFFFFFFF0u) return Status(Code::Invalid, name + ": too many keys");
  if (Status s = sorter.write_index((*nf)->file(), h); !s.is_ok()) return named(name, s);
  return std::move(*nf);
}

Status build_file(WorkArea& db, const EvalContext& ctx, const std::string& name,
                  const std::string& text, bool unique) {
  auto nf = write_file(db, ctx, name, text, unique);
  if (!nf) return nf.status();
  return named(name, (*nf)->commit());
}

class NtxOrder : public Order {
 public:
  NtxOrder(WorkArea& db, const EvalContext& ctx, std::string name, bool stale_ok)
      : db_(db), ctx_(key_ctx(db, ctx)), name_(std::move(name)), stale_ok_(stale_ok) {}

  Status open() {
    shared_ = !db_.exclusive();
    Share share = shared_ ? Share::DenyNone : Share::DenyAll;
    auto f = db_.env().open(name_, Access::ReadWrite, share);
    if (!f && f.status().dos_error() == 5) {
      // An index that cannot be written is read shared, whatever the
      // table's use: exclusive use needs a descriptor open for writing,
      // and nothing is written to it.
      shared_ = true;
      f = db_.env().open(name_, Access::Read, Share::DenyNone);
      read_only_ = true;
    }
    if (!f) return named(name_, f.status());
    file_ = std::move(*f);
    tree_ = std::make_unique<ntx::Tree>(*file_, name_);
    tree_->on_end_leaf([this](const std::vector<uint32_t>& recs) { db_.will_read(recs); });
    damaged_ = Status::ok();
    Status read;
    {
      Guard g(*this, false);
      read = g.st.is_ok() ? tree_->refresh(true) : g.st;
    }
    if (read.is_ok()) {
      text_ = tree_->header().expr;
      unique_ = tree_->header().unique;
    } else if (stale_ok_ && read.code() == Code::Corrupt) {
      // Opened to be rebuilt: the key and the unique flag are all it takes
      // from the file, whatever its pages hold. Until then nothing reads
      // the damaged tree.
      auto h = ntx::read_key_header(*file_, name_);
      if (!h) return h.status();
      text_ = h->expr;
      unique_ = h->unique;
      damaged_ = read;
    } else {
      return read;
    }
    text_ = ascii::trim_right(text_, kExprBlanks);
    auto ex = Expr::compile(text_);
    if (!ex)
      return Status(Code::Invalid,
                    name_ + ": key expression " + text_ + " cannot be evaluated here");
    expr_ = std::move(*ex);
    auto v = eval_key(expr_, ctx_, Type::Undef, name_);
    if (!v) return v.status();
    type_ = v->type() == Type::Memo ? Type::Char : v->type();
    if (type_ != Type::Char && type_ != Type::Num && type_ != Type::Date && type_ != Type::Logic)
      return Status(Code::Invalid,
                    name_ + ": key expression " + text_ + " cannot be evaluated here");
    if (stale_ok_) return Status::ok();
    if (Status s = check_key_size(); !s.is_ok()) return s;
    return check_sample();
  }

  Result<uint32_t> first() override {
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    auto r = tree_->first();
    if (!r) return r.status();
    return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
  }

  Result<uint32_t> last() override {
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    auto r = tree_->last();
    if (!r) return r.status();
    return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
  }

  Result<uint32_t> skip_from(uint32_t rec, int dir) override {
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    if (rec == 0) {
      if (dir > 0) return 0u;
      auto r = tree_->last();
      if (!r) return r.status();
      return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
    }
    if (!tree_->valid() || tree_->rec() != rec) {
      // Find the record's own entry from its key; a record that is not in
      // the index (a later duplicate of a unique key) steps from where its
      // entry would be.
      auto k = key_bytes();
      if (!k) return k.status();
      auto r = tree_->seek(*k, rec);
      if (!r) return r.status();
      bool at = *r == ntx::Pos::Entry && tree_->rec() == rec && tree_->key() == *k;
      if (!at) {
        if (dir > 0) return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
        auto p = *r == ntx::Pos::Entry ? tree_->prev() : tree_->last();
        if (!p) return p.status();
        return *p == ntx::Pos::Entry ? tree_->rec() : 0u;
      }
    }
    auto r = dir > 0 ? tree_->next() : tree_->prev();
    if (!r) return r.status();
    return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
  }

  Result<uint32_t> seek(const Value& key, bool& found) override {
    found = false;
    Type t = key.type() == Type::Memo ? Type::Char : key.type();
    if (t != type_)
      return Status(Code::Invalid, name_ + ": seek value does not match the key type");
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    const ntx::Header& h = tree_->header();
    if (!ntx_key_fits(key, h.key_size, h.key_dec)) {
      // Wider than the key: equal to none, above every key or below.
      if (!(key.num() < 0)) return 0u;
      auto r = tree_->first();
      if (!r) return r.status();
      return *r == ntx::Pos::Entry ? tree_->rec() : 0u;
    }
    std::string k = t == Type::Char ? key.str() : ntx_key_bytes(key, h.key_size, h.key_dec);
    if (k.size() > static_cast<size_t>(h.key_size)) k.resize(static_cast<size_t>(h.key_size));
    auto r = tree_->seek(k);
    if (!r) return r.status();
    if (*r == ntx::Pos::None) return 0u;
    found = tree_->key().substr(0, k.size()) == k;
    return tree_->rec();
  }

  Status before_update(uint32_t) override {
    auto k = key_bytes();
    have_old_ = k.is_ok();
    if (have_old_) old_key_ = *k;
    return k.status();
  }

  Status update(uint32_t rec, const WriteRecord& write) override {
    auto k = key_bytes();
    if (!k) return k.status();
    if (have_old_ && *k == old_key_) return write();
    if (Status s = key_fits(rec); !s.is_ok()) return s;
    Guard g(*this, true);
    if (!g.st.is_ok()) return g.st;
    if (have_old_) {
      auto r = tree_->remove(old_key_, rec);
      if (!r) return r.status();
    }
    have_old_ = false;
    auto r = tree_->insert(*k, rec, unique_);
    if (!r) return r.status();
    return commit_after(write);
  }

  Status record_removed(uint32_t rec) override {
    auto k = key_bytes();
    if (!k) return k.status();
    Guard g(*this, true);
    if (!g.st.is_ok()) return g.st;
    auto r = tree_->remove(*k, rec);
    if (!r) return r.status();
    return tree_->commit();
  }

  Status records_appended(uint32_t first, uint32_t last,
                          const std::function<Status(uint32_t)>& load) override {
    Guard g(*this, true);
    if (!g.st.is_ok()) return g.st;
    auto give_up = [&](Status s) {
      tree_->abandon();
      return s;
    };
    for (uint32_t r = first; r <= last && r >= first; ++r) {
      if (Status s = load(r); !s.is_ok()) return give_up(s);
      auto k = key_bytes();
      if (!k) return give_up(k.status());
      if (Status s = key_fits(r); !s.is_ok()) return give_up(s);
      auto ins = tree_->insert(*k, r, unique_);
      if (!ins) return give_up(ins.status());
    }
    return tree_->commit();
  }

  Status record_appended(uint32_t rec, const WriteRecord& write) override {
    auto k = key_bytes();
    if (!k) return k.status();
    if (Status s = key_fits(rec); !s.is_ok()) return s;
    Guard g(*this, true);
    if (!g.st.is_ok()) return g.st;
    auto r = tree_->insert(*k, rec, unique_);
    if (!r) return r.status();
    return commit_after(write);
  }

  Status rebuild() override {
    if (read_only_) return Status(Code::IoError, name_ + ": index file is read-only", 5);
    const uint32_t at = db_.recno();
    Status s = build_file(db_, ctx_, name_, text_, unique_);
    Status back = db_.go_to(at);
    if (!s.is_ok()) return s;
    tree_.reset();
    file_.reset();
    stale_ok_ = false;
    if (Status o = open(); !o.is_ok()) return o;
    return back;
  }

  Result<std::unique_ptr<Env::NewFile>> build_new() override {
    if (read_only_) return Status(Code::IoError, name_ + ": index file is read-only", 5);
    return write_file(db_, ctx_, name_, text_, unique_);
  }

  Status use_new() override {
    tree_.reset();
    file_.reset();
    stale_ok_ = false;
    return open();
  }

  Result<std::string> entry_key() { return key_bytes(); }

  Result<size_t> first_held(const std::vector<NtxEntry>& entries) {
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    for (size_t i = 0; i < entries.size(); ++i) {
      const NtxEntry& e = entries[i];
      auto r = tree_->seek(e.key, e.rec);
      if (!r) return r.status();
      if (*r == ntx::Pos::Entry && tree_->rec() == e.rec && tree_->key() == e.key) return i;
    }
    return entries.size();
  }

  std::string key_expr() const override { return text_; }
  Result<Value> current_key() override { return eval_key(expr_, ctx_, Type::Undef, name_); }
  const std::string& name() const override { return name_; }
  bool read_only() const override { return read_only_; }

 private:
  // Holds the index lock for one operation (shared use only).
  // The table's bytes, then the index change already made in memory.
  Status commit_after(const WriteRecord& write) {
    if (Status s = write(); !s.is_ok()) {
      tree_->abandon();
      return s;
    }
    return tree_->commit();
  }

  struct Guard {
    Guard(NtxOrder& o, bool write) : o_(o) {
      if (!o.damaged_.is_ok()) {
        st = o.damaged_;
        return;
      }
      if (write && o.read_only_) {
        st = Status(Code::IoError, o.name_ + ": index file is read-only", 5);
        return;
      }
      if (!o.shared_) return;
      for (int i = 0; i < kLockTries; ++i) {
        Status s = o.file_->lock(kIndexByte, 1, write);
        if (s.is_ok()) {
          held_ = true;
          st = o.tree_->refresh();
          return;
        }
        if (s.code() != Code::Busy) {
          st = named(o.name_, s);
          return;
        }
        o.db_.env().sleep_ms(1);
      }
      st = Status(Code::Busy, o.name_ + ": index locked by another station", 33);
    }
    ~Guard() {
      if (held_) (void)o_.file_->unlock(kIndexByte, 1);
    }
    NtxOrder& o_;
    bool held_ = false;
    Status st;
  };

  // An index built for another table can name a field of this one: it is
  // refused (Invalid) when its keys are not as long as the expression makes
  // them here, before anything is written to it. The length is taken on
  // record 1, as a build takes it, or on the blank record at the end.
  Status check_key_size() {
    const ntx::Header& h = tree_->header();
    const uint32_t at = db_.recno();
    std::string here;
    bool fits = false;
    for (uint32_t rec : {db_.lastrec() > 0 ? 1u : 0u, 0u}) {
      if (Status s = db_.go_to(rec); !s.is_ok()) return named(name_, s);
      auto v = eval_key(expr_, ctx_, type_, name_);
      if (!v) return v.status();
      int size = 0, dec = 0;
      switch (type_) {
        case Type::Char:
          size = static_cast<int>(v->str().size());
          break;
        case Type::Num:
          if (v->width() < 0) fits = true;  // a computed width: nothing to compare
          size = v->width();
          dec = v->dec() >= 0 ? v->dec() : 0;
          break;
        case Type::Date:
          size = 8;
          break;
        default:
          size = 1;
          break;
      }
      if (size == h.key_size && (type_ != Type::Num || dec == h.key_dec)) fits = true;
      if (here.empty()) here = std::to_string(size);
      if (fits) break;
    }
    if (Status s = db_.go_to(at); !s.is_ok()) return named(name_, s);
    if (fits) return Status::ok();
    return Status(Code::Invalid, name_ + ": not an index of this table (keys of " +
                                     std::to_string(h.key_size) + " bytes, " + text_ + " gives " +
                                     here + ")");
  }

  // An index of another table whose key fits this one, or this table's
  // index gone out of date (a pack since it was built), is refused
  // (Invalid) before anything is written to it: entries spread over the
  // whole index must name records of the table that give their keys. The
  // entries that opening and the first moves reach (a page's worth from
  // either end) and those of a few dozen descents between are checked, not
  // the whole tree, so that opening stays fast however large the table.
  Status check_sample() {
    std::vector<NtxEntry> sample;
    Guard g(*this, false);
    if (!g.st.is_ok()) return g.st;
    // Counted and read under the index lock: a station writes a record's
    // bytes and its key under it, and an appended record's count before
    // its key, so what is seen here agrees unless the index does not fit.
    const uint32_t n = db_.lastrec();
    const int reach = std::max(1, tree_->header().max_items);
    auto take = [&](std::string_view key, uint32_t rec) {
      sample.push_back({rec, std::string(key)});
    };
    // The descents first, to both ends as well: their pages are read a
    // level at a time, and the walks from the ends below find them cached.
    // (In a small index they meet the ends' entries again.)
    std::vector<double> places = {0.0, 1.0};
    for (int i = 0; i < kProbes; ++i) places.push_back((i + 0.5) / kProbes);
    if (Status s = tree_->probes(places, take); !s.is_ok()) return s;
    const size_t probed = sample.size();
    for (int dir : {1, -1}) {
      auto r = dir > 0 ? tree_->first() : tree_->last();
      for (int i = 0; i < reach; ++i) {
        if (!r) return r.status();
        if (*r == ntx::Pos::None) break;
        take(tree_->key(), tree_->rec());
        r = dir > 0 ? tree_->next() : tree_->prev();
      }
    }
    if (sample.empty() && n > 0)
      return unfit("no keys, the table has " + std::to_string(n) + " records");
    // The ends' entries are compared first, as a move meets them.
    std::rotate(sample.begin(), sample.begin() + static_cast<long>(probed), sample.end());
    tree_->invalidate();
    std::vector<uint32_t> recs;
    for (const NtxEntry& e : sample) recs.push_back(e.rec);
    db_.will_read(recs);
    const uint32_t at = db_.recno();
    Status fits = Status::ok();
    for (const NtxEntry& e : sample) {
      if (e.rec < 1 || e.rec > n) {
        fits = unfit("record " + std::to_string(e.rec) + ", the table has " + std::to_string(n));
        break;
      }
      if (Status s = db_.go_to(e.rec); !s.is_ok()) {
        fits = named(name_, s);
        break;
      }
      auto k = key_bytes();
      if (!k) {
        fits = k.status();
        break;
      }
      if (*k != e.key) {
        fits = unfit("record " + std::to_string(e.rec) + " gives another key than its entry");
        break;
      }
    }
    if (Status s = db_.go_to(at); !s.is_ok() && fits.is_ok()) fits = named(name_, s);
    return fits;
  }

  Status unfit(const std::string& why) const {
    return Status(Code::Invalid,
                  name_ + ": not an index of this table, or out of date (" + why + ")");
  }

  Result<std::string> key_bytes() {
    if (!damaged_.is_ok()) return damaged_;
    auto v = eval_key(expr_, ctx_, type_, name_);
    if (!v) return v.status();
    const ntx::Header& h = tree_->header();
    return ntx_key_bytes(*v, h.key_size, h.key_dec);
  }

  // A changed or new key must sort in its place: a value too wide for the
  // key is refused before anything is written.
  Status key_fits(uint32_t rec) {
    auto v = eval_key(expr_, ctx_, type_, name_);
    if (!v) return v.status();
    const ntx::Header& h = tree_->header();
    if (ntx_key_fits(*v, h.key_size, h.key_dec)) return Status::ok();
    return Status(Code::Invalid, unfit_key(name_, text_, rec, *v, h.key_size, h.key_dec));
  }

  WorkArea& db_;
  EvalContext ctx_;
  std::string name_;
  bool stale_ok_ = false;
  std::unique_ptr<File> file_;
  std::unique_ptr<ntx::Tree> tree_;
  std::string text_;
  Expr expr_;
  Type type_ = Type::Undef;
  bool unique_ = false;
  bool shared_ = true;
  bool read_only_ = false;
  bool have_old_ = false;
  std::string old_key_;
  Status damaged_;  // opened to be rebuilt, its tree unreadable
};

}  // namespace

void ntx_set_build_limits(size_t memory_bytes, int threads) {
  ntx::set_sort_limits({memory_bytes, threads});
}

Result<std::unique_ptr<Order>> ntx_open(WorkArea& db, const std::string& dosname,
                                        const EvalContext& ctx, bool stale_ok) {
  auto o = std::make_unique<NtxOrder>(db, ctx, ntx_default_ext(db.env(), dosname), stale_ok);
  if (Status s = o->open(); !s.is_ok()) return s;
  return std::unique_ptr<Order>(std::move(o));
}

Status ntx_set_index(WorkArea& db, const std::string& dosname, const EvalContext& ctx,
                     bool stale_ok) {
  db.close_order();
  auto o = ntx_open(db, dosname, ctx, stale_ok);
  if (!o) return o.status();
  db.set_order(std::move(*o));
  return Status::ok();
}

Status ntx_index_on(WorkArea& db, const std::string& key_expr, const std::string& dosname,
                    bool unique, const EvalContext& ctx) {
  const std::string name = ntx_default_ext(db.env(), dosname);
  db.close_order();
  // A station that has the old file open would go on reading it, and
  // writing its changes into it, once the new file has taken its name: the
  // build is refused while one has, and the old file is held deny-all until
  // then, so that none opens it meanwhile. (An old file this user may not
  // write cannot be held; it is replaced as before.)
  std::unique_ptr<File> held;
  if (db.env().exists(name)) {
    auto f = db.env().open(name, Access::ReadWrite, Share::DenyAll);
    if (f)
      held = std::move(*f);
    else if (f.status().code() == Code::Busy)
      return named(name, f.status());
  }
  if (Status s = build_file(db, ctx, name, ascii::trim_right(key_expr, kExprBlanks), unique);
      !s.is_ok())
    return s;
  held.reset();
  if (Status s = ntx_set_index(db, name, ctx); !s.is_ok()) return s;
  return db.go_top();
}

Status ntx_reindex(WorkArea& db) {
  Order* o = db.order();
  if (!o) return Status::ok();
  // Other stations would keep reading the replaced file. A read-only table
  // is open shared whatever was asked.
  if (db.read_only())
    return Status(Code::IoError, db.dosname() + ": read-only file; reindex needs exclusive use", 5);
  if (!db.exclusive()) return Status(Code::Invalid, o->name() + ": reindex needs exclusive use");
  return o->rebuild();
}

Result<std::string> ntx_entry_key(Order& order) {
  auto* o = dynamic_cast<NtxOrder*>(&order);
  if (!o) return Status(Code::NotSupported, order.name() + ": not an NTX index");
  return o->entry_key();
}

Result<size_t> ntx_first_held(Order& order, const std::vector<NtxEntry>& entries) {
  auto* o = dynamic_cast<NtxOrder*>(&order);
  if (!o) return Status(Code::NotSupported, order.name() + ": not an NTX index");
  return o->first_held(entries);
}

Result<std::vector<std::string>> ntx_check(WorkArea& db, const std::string& dosname,
                                           const EvalContext& ctx0) {
  const std::string name = ntx_default_ext(db.env(), dosname);
  auto info = ntx_read_info(db.env(), name);
  if (!info) return info.status();
  const std::string text = ascii::trim_right(info->key_expr, kExprBlanks);
  auto ex = Expr::compile(text);
  if (!ex)
    return Status(Code::Invalid, name + ": key expression " + text + " cannot be evaluated here");
  const EvalContext ctx = key_ctx(db, ctx0);
  const size_t ks = static_cast<size_t>(info->key_size);
  const bool unique = info->unique;

  std::vector<std::string> out;
  uint64_t more = 0;
  auto problem = [&](std::string s) {
    if (out.size() < 50)
      out.push_back(std::move(s));
    else
      ++more;
  };
  auto key_text = [](const char* k, size_t n) { return "'" + std::string(k, n) + "'"; };

  // Memory does not grow with the table: the index is walked once in key
  // order, its entries sorted by record number in bounded memory (the
  // build's sort) and compared with the records' keys in one pass in
  // record order. A unique index also needs every key of the table to have
  // an entry: the index's keys and those of the records without an entry
  // are sorted together (a tag byte after the key puts the index's first)
  // and merged.
  ntx::SortLimits lim = ntx::sort_limits();
  // Beside the sorts, each thread holds pages of the walk and a block of
  // records: the sorts get the rest of the build's budget.
  const size_t beside = static_cast<size_t>(db.env().cpus()) * (512u << 10);
  if (lim.memory > 2 * beside) lim.memory -= beside;
  if (unique) lim.memory /= 2;
  ntx::KeySorter by_rec(db.env(), name, static_cast<int>(ks) + 4, false, lim);
  std::unique_ptr<ntx::KeySorter> keys;
  if (unique)
    keys = std::make_unique<ntx::KeySorter>(db.env(), name, static_cast<int>(ks) + 1, false, lim);
  // The table may grow meanwhile (another station appends): entries are
  // compared with the records counted now.
  RecordPass pass(db, "checked");
  if (Status s = pass.start(); !s.is_ok()) return named(name, s);
  const uint32_t n = pass.count();
  // Two passes a watcher sees: the index walked, the records read.
  progress::expect(2ull * n);

  // The walk by all threads, each taking stretches of the index: within a
  // stretch its entries are compared one with the next and handed to the
  // sorts in batches; the stretches' ends are compared after, and the
  // lines put in the walk's order.
  struct Problem {
    uint64_t at;  // the entry's place in its stretch
    uint32_t rec, prev_rec;
    char what;  // 'o' out of order, 't' twice in a unique index, 'n' not in the table
    std::string key;
  };
  struct Stretch {
    uint64_t count = 0;
    std::string first, last;
    uint32_t first_rec = 0, last_rec = 0;
    std::string_view prev;  // the walk keeps it valid until the next entry
    std::vector<Problem> problems;
    std::string items, tagged;  // batches for the sorts
    uint64_t counted = 0;       // entries a watcher has been told of
  };
  std::vector<Stretch> stretches;
  std::mutex sort_mu;
  Status sorted;
  auto hand_on = [&](Stretch& s) {
    progress::add(s.count - s.counted);
    s.counted = s.count;
    std::lock_guard<std::mutex> g(sort_mu);
    if (sorted.is_ok() && !s.items.empty())
      sorted = by_rec.add_many(s.items.data(), s.items.size() / (ks + 4));
    if (sorted.is_ok() && !s.tagged.empty())
      sorted = keys->add_many(s.tagged.data(), s.tagged.size() / (ks + 1));
    s.items.clear();
    s.tagged.clear();
  };
  auto compared = [&](std::string_view prev, uint32_t prev_rec, std::string_view key, uint32_t rec,
                      uint64_t at, std::vector<Problem>& to) {
    const int c = prev.compare(key);
    if (c > 0 || (c == 0 && prev_rec >= rec))
      to.push_back({at, rec, prev_rec, 'o', {}});
    else if (c == 0 && unique)
      to.push_back({at, rec, prev_rec, 't', std::string(key)});
  };
  Status walked = ntx_walk_stretches(
      db.env(), name, db.env().cpus(), [&](size_t count) { stretches.resize(count); },
      [&](size_t si, std::string_view key, uint32_t rec) {
        Stretch& s = stretches[si];
        const uint64_t at = s.count++;
        if (at == 0) {
          s.first.assign(key);
          s.first_rec = rec;
        } else {
          compared(s.prev, s.last_rec, key, rec, at, s.problems);
        }
        s.prev = key;
        s.last_rec = rec;
        if (unique) {
          s.tagged.append(key);
          s.tagged += '\0';
        }
        if (rec < 1 || rec > n) {
          s.problems.push_back({at, rec, 0, 'n', {}});
        } else {
          const uint32_t be = __builtin_bswap32(rec);
          s.items.append(reinterpret_cast<const char*>(&be), 4);
          s.items.append(key);
        }
        if (s.items.size() >= (64u << 10) || s.tagged.size() >= (64u << 10)) hand_on(s);
        s.last.assign(key);  // for the comparison at the stretch's end
      },
      [&](size_t si) {
        // What the stretch holds goes: there are many more stretches than
        // threads.
        Stretch& s = stretches[si];
        hand_on(s);
        std::string().swap(s.items);
        std::string().swap(s.tagged);
      });
  for (Stretch& s : stretches) hand_on(s);
  if (walked.is_ok()) {
    uint64_t before = 0;  // entries of the stretches before
    const Stretch* last = nullptr;
    for (Stretch& s : stretches) {
      if (s.count == 0) continue;
      std::vector<Problem> edge;
      if (last) compared(last->last, last->last_rec, s.first, s.first_rec, 0, edge);
      for (const std::vector<Problem>* list : {&edge, &s.problems}) {
        for (const Problem& p : *list) {
          const uint64_t entry = before + p.at + 1;
          if (p.what == 'o')
            problem("entry " + std::to_string(entry) + " (record " + std::to_string(p.rec) +
                    ") out of order");
          else if (p.what == 't')
            problem("key " + key_text(p.key.data(), ks) + " twice in a unique index (records " +
                    std::to_string(p.prev_rec) + " and " + std::to_string(p.rec) + ")");
          else
            problem("record " + std::to_string(p.rec) + " is not in the table");
        }
      }
      before += s.count;
      last = &s;
    }
  }
  if (!walked.is_ok()) return walked;
  if (!sorted.is_ok()) return named(name, sorted);
  auto add_tagged = [&](std::string_view key, char tag) -> Status {
    auto at = keys->slot();
    if (!at) return at.status();
    std::memcpy(*at, key.data(), ks);
    (*at)[ks] = tag;
    return Status::ok();
  };
  progress::Ticker tick;

  // The records' keys, in record order, against the entries sorted by
  // record.
  auto v0 = eval_key(*ex, ctx, Type::Undef, name);
  if (!v0) return v0.status();
  KeyShape k;
  k.type = v0->type() == Type::Memo ? Type::Char : v0->type();
  k.size = info->key_size;
  k.dec = info->key_dec;
  RecordKey record_key(db, *ex, ctx, text, k, name);
  std::string want(ks, ' ');
  uint32_t r = 0;     // the record whose key is in `want`
  uint32_t seen = 0;  // its entries so far
  auto to_record = [&](uint32_t to) -> Status {
    while (r < to) {
      if (r > 0 && seen == 0) {
        if (!unique) {
          problem("record " + std::to_string(r) + " is missing");
        } else if (Status s = add_tagged(want, '\1'); !s.is_ok()) {
          return s;
        }
      }
      ++r;
      seen = 0;
      if (r > n) break;
      tick();
      if (r > 1) {
        if (Status s = pass.next(r, name); !s.is_ok()) return s;
      }
      std::string unfit;
      if (Status s = record_key.put(want.data(), &unfit); !s.is_ok()) return s;
      if (!unfit.empty()) problem(unfit);
    }
    return Status::ok();
  };
  if (!unique && record_key.bare()) {
    // Every record's key from its bytes alone: the merge is cut into
    // stretches of records, each compared with its entries by a thread of
    // its own that reads those records in blocks; the lines of each part
    // follow one another in record order, as one thread writes them.
    by_rec.set_cut_bytes(4);
    auto total = by_rec.finish();
    if (!total) return named(name, total.status());
    struct Lines {
      std::vector<std::string> lines;
      uint64_t more = 0;
    };
    std::vector<Lines> parts(by_rec.part_count());
    const size_t reclen = static_cast<size_t>(db.recsize());
    const uint32_t per = static_cast<uint32_t>(std::max<size_t>(1, (128u << 10) / reclen));
    auto rec_of = [](const char* p) {
      uint32_t be;
      std::memcpy(&be, p, 4);
      return __builtin_bswap32(be);
    };
    Status s = by_rec.merge_parts([&](size_t j, const char* from, const char* to,
                                      const ntx::KeySorter::PartEntries& entries) -> Status {
      Lines& l = parts[j];
      progress::Ticker read;  // this thread's count of records read
      auto note = [&](std::string line) {
        if (l.lines.size() < 50)
          l.lines.push_back(std::move(line));
        else
          ++l.more;
      };
      const uint32_t lo = from ? rec_of(from) : 1, hi = to ? rec_of(to) : n + 1;
      std::string block, tmp, key(ks, ' ');
      uint32_t bfirst = 0, bcount = 0;
      uint32_t at = lo - 1, count = 0;  // the record whose key is in `key`, its entries
      auto to_rec = [&](uint32_t upto) -> Status {
        while (at < upto) {
          if (at >= lo && count == 0) note("record " + std::to_string(at) + " is missing");
          ++at;
          count = 0;
          if (at >= hi) break;
          if (at >= bfirst + bcount) {
            const uint32_t ask = std::min(per, hi - at);
            block.resize(static_cast<size_t>(ask) * reclen);
            auto got = db.read_records(at, ask, block.data());
            if (!got) return got.status();
            if (*got != ask)
              return Status(Code::IoError,
                            name + ": the table changed while the index was checked");
            bfirst = at;
            bcount = ask;
          }
          read();
          std::string unfit;
          if (Status u =
                  record_key.bare_key(block.data() + static_cast<size_t>(at - bfirst) * reclen, at,
                                      key.data(), tmp, &unfit);
              !u.is_ok())
            return u;
          if (!unfit.empty()) note(unfit);
        }
        return Status::ok();
      };
      Status t = entries([&](const char* e, uint32_t) -> Status {
        const uint32_t rec = rec_of(e);
        // The part holds the entries of its records alone.
        if (rec < lo || rec >= hi)
          return Status(Code::Invalid, name + ": the sort gave record " + std::to_string(rec) +
                                           " outside its stretch");
        if (Status u = to_rec(rec); !u.is_ok()) return u;
        if (++count == 2) note("record " + std::to_string(rec) + " appears more than once");
        if (std::memcmp(e + 4, key.data(), ks) != 0)
          note("record " + std::to_string(rec) + ": key " + key_text(e + 4, ks) +
               " in the index, " + key_text(key.data(), ks) + " evaluated");
        return Status::ok();
      });
      return t.is_ok() ? to_rec(hi) : t;
    });
    if (!s.is_ok()) return named(name, s);
    for (Lines& l : parts) {
      for (std::string& line : l.lines) problem(std::move(line));
      more += l.more;
    }
    if (more) out.push_back("... and " + std::to_string(more) + " more problems");
    return out;
  }
  auto total = by_rec.finish();
  if (!total) return named(name, total.status());
  Status s = by_rec.merge([&](const char* e, uint32_t) -> Status {
    uint32_t be;
    std::memcpy(&be, e, 4);
    const uint32_t rec = __builtin_bswap32(be);
    if (Status t = to_record(rec); !t.is_ok()) return t;
    if (++seen == 2) problem("record " + std::to_string(rec) + " appears more than once");
    if (std::memcmp(e + 4, want.data(), ks) != 0)
      problem("record " + std::to_string(rec) + ": key " + key_text(e + 4, ks) + " in the index, " +
              key_text(want.data(), ks) + " evaluated");
    return Status::ok();
  });
  if (s.is_ok()) s = to_record(n + 1);
  if (!s.is_ok()) return named(name, s);

  if (unique) {
    // Each key value of the table has an entry.
    auto all = keys->finish();
    if (!all) return named(name, all.status());
    std::string held, told;
    bool have = false, said = false;
    s = keys->merge([&](const char* e, uint32_t) -> Status {
      const std::string_view key(e, ks);
      if (e[ks] == '\0') {
        held.assign(key);
        have = true;
      } else if (!(have && held == key) && !(said && told == key)) {
        problem("key " + key_text(e, ks) + " has no entry");
        told.assign(key);
        said = true;
      }
      return Status::ok();
    });
    if (!s.is_ok()) return named(name, s);
  }
  if (more) out.push_back("... and " + std::to_string(more) + " more problems");
  return out;
}

}  // namespace runtime
