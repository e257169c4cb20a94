#include "runtime/ntx/ntx_tree.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "runtime/base/bytes.h"
#include "runtime/base/invariant.h"
#include "runtime/base/undo_log.h"

namespace runtime::ntx {

namespace {

// Deeper than any real index (a depth of 10 already holds 2^50 keys).
constexpr int kMaxDepth = 48;

bool layout_fits(int max_items, int item_size) {
  return max_items >= 2 && 2 + 2 * (max_items + 1) + (max_items + 1) * item_size <= kPage;
}

int half_of(const Header& h) {
  int half = h.half_page;
  if (half < 1 || half > h.max_items / 2) half = h.max_items / 2;
  return half;
}

// (key, record number) order.
int compare_entries(std::string_view ka, uint32_t ra, std::string_view kb, uint32_t rb) {
  if (int c = ka.compare(kb); c != 0) return c;
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Whether `n` entries (keys of `ks` bytes one after the other) are in
// strictly increasing order.
bool entries_in_order(const char* keys, const uint32_t* rec, int n, size_t ks) {
  for (int i = 1; i < n; ++i) {
    const size_t at = static_cast<size_t>(i) * ks;
    if (compare_entries({keys + at - ks, ks}, rec[i - 1], {keys + at, ks}, rec[i]) >= 0)
      return false;
  }
  return true;
}

// A page in canonical layout: slot i at its own place, the array in order.
void encode_page(uint8_t* pg, const Header& h, int n, const uint32_t* child, const uint32_t* rec,
                 const std::function<const char*(int)>& key) {
  KORV_ASSERT(n >= 0 && n <= h.max_items);
  std::memset(pg, 0, kPage);
  page_header(pg, h, n);
  for (int i = 0; i <= n; ++i)
    put_item(pg, h, i, child[i], i < n ? rec[i] : 0, i < n ? key(i) : nullptr);
}

}  // namespace

void page_header(uint8_t* pg, const Header& h, int n) {
  put16(pg, static_cast<uint32_t>(n));
  const int base = 2 + 2 * (h.max_items + 1);
  for (int i = 0; i <= h.max_items; ++i)
    put16(pg + 2 + 2 * i, static_cast<uint32_t>(base + i * h.item_size));
}

size_t item_offset(const Header& h, int k) {
  return header_bytes(h) + static_cast<size_t>(k) * static_cast<size_t>(h.item_size);
}

void put_item(uint8_t* pg, const Header& h, int k, uint32_t child, uint32_t rec, const char* key) {
  uint8_t* it = pg + item_offset(h, k);
  put32(it, child);
  if (key) {
    put32(it + 4, rec);
    std::memcpy(it + 8, key, static_cast<size_t>(h.key_size));
  }
}

TreeLayout::TreeLayout(uint64_t n, int max_items) {
  const uint64_t max = static_cast<uint64_t>(std::max(2, max_items));
  uint64_t cnt = n, next_page = 1;
  for (;;) {
    Level v;
    v.pages = cnt <= max ? 1 : (cnt + 1 + max) / (max + 1);
    const uint64_t total = cnt - (v.pages - 1);
    v.base = total / v.pages;
    v.extra = total % v.pages;
    v.first_page = next_page;
    next_page += v.pages;
    levels_.push_back(v);
    if (v.pages == 1) break;
    cnt = v.pages - 1;
  }
}

void TreeLayout::locate(size_t lv, uint64_t i, uint64_t& g, uint64_t& k) const {
  const Level& v = levels_[lv];
  const uint64_t big = v.extra * (v.base + 2);  // the stream entries of the pages with one more
  if (i < big) {
    g = i / (v.base + 2);
    k = i % (v.base + 2);
  } else {
    g = v.extra + (i - big) / (v.base + 1);
    k = (i - big) % (v.base + 1);
  }
}

uint64_t TreeLayout::total_pages() const {
  const Level& top = levels_.back();
  return top.first_page + top.pages;
}

int max_items_for(int key_size) {
  if (key_size < 1) return 0;
  int m = 1020 / (key_size + 10) - 1;
  if (m % 2) --m;
  return m >= 2 ? m : 0;
}

Result<Header> parse_header(const uint8_t* p, uint64_t file_size, const std::string& name) {
  auto bad = [&](const std::string& what) {
    return Status(Code::Corrupt, name + ": damaged index (" + what + ")");
  };
  if (file_size < static_cast<uint64_t>(2 * kPage)) return bad("file too short");
  Header h;
  h.signature = get16(p);
  if (h.signature != kSignature && h.signature != kOldSignature)
    return Status(Code::Corrupt,
                  name + ": not an NTX index (signature " + std::to_string(h.signature) + ")");
  h.version = get16(p + 2);
  h.root = get32(p + 4);
  h.next_free = get32(p + 8);
  h.item_size = get16(p + 12);
  h.key_size = get16(p + 14);
  h.key_dec = get16(p + 16);
  h.max_items = get16(p + 18);
  h.half_page = get16(p + 20);
  if (h.key_size < 1 || h.key_size > kMaxKeySize || h.item_size != h.key_size + 8)
    return bad("key size " + std::to_string(h.key_size) + " does not fit the page");
  if (!layout_fits(h.max_items, h.item_size))
    return bad("key size " + std::to_string(h.key_size) + " with " + std::to_string(h.max_items) +
               " items does not fit the page");
  const uint64_t pages = file_size / kPage;
  auto page_ok = [&](uint32_t off) {
    return off % kPage == 0 && off >= kPage && off / kPage < pages;
  };
  if (!page_ok(h.root)) return bad("root page offset " + std::to_string(h.root) + " out of range");
  // A broken free list only costs space: the file is extended instead.
  if (h.next_free != 0 && !page_ok(h.next_free)) h.next_free = 0;
  const char* e = reinterpret_cast<const char*>(p + kExprOffset);
  size_t len = 0;
  while (len < 256 && e[len] != 0) ++len;
  h.expr.assign(e, len);
  h.unique = p[kUniqueOffset] == 1;
  std::memcpy(h.raw.data(), p, kPage);
  return h;
}

Result<Header> read_key_header(File& f, const std::string& name) {
  std::array<uint8_t, kPage> pg{};
  auto r = f.read(0, pg.data(), pg.size());
  if (!r)
    return Status(r.status().code(), name + ": " + r.status().message(), r.status().dos_error());
  if (*r <= static_cast<size_t>(kUniqueOffset))
    return Status(Code::Corrupt, name + ": damaged index (file too short)");
  Header h;
  h.signature = get16(pg.data());
  if (h.signature != kSignature && h.signature != kOldSignature)
    return Status(Code::Corrupt,
                  name + ": not an NTX index (signature " + std::to_string(h.signature) + ")");
  const char* e = reinterpret_cast<const char*>(pg.data() + kExprOffset);
  size_t len = 0;
  while (len < 256 && e[len] != 0) ++len;
  h.expr.assign(e, len);
  h.unique = pg[kUniqueOffset] == 1;
  return h;
}

std::array<uint8_t, kPage> make_header(const Header& h) {
  std::array<uint8_t, kPage> pg = h.raw;
  put16(pg.data(), static_cast<uint32_t>(h.signature));
  put16(pg.data() + 2, h.version);
  put32(pg.data() + 4, h.root);
  put32(pg.data() + 8, h.next_free);
  put16(pg.data() + 12, static_cast<uint32_t>(h.item_size));
  put16(pg.data() + 14, static_cast<uint32_t>(h.key_size));
  put16(pg.data() + 16, static_cast<uint32_t>(h.key_dec));
  put16(pg.data() + 18, static_cast<uint32_t>(h.max_items));
  put16(pg.data() + 20, static_cast<uint32_t>(h.half_page));
  std::memset(pg.data() + kExprOffset, 0, 256);
  std::memcpy(pg.data() + kExprOffset, h.expr.data(), std::min<size_t>(h.expr.size(), kExprMax));
  pg[kUniqueOffset] = h.unique ? 1 : 0;
  return pg;
}

// ---------------------------------------------------------------------------
// Bottom-up writer.
//
// The shape depends on the number of entries alone. A level of `cnt`
// entries (leaves: every entry) becomes P = ceil((cnt + 1) / (max + 1))
// pages with the keys spread evenly, so that every page holds at least
// half a page; the P - 1 entries between the pages move up and make the
// level above, until one page, the root, is left. Pages are placed level
// by level, leaves first and the root last, so each level's pages are
// written in order while the entries stream in.

struct TreeWriter::Level : TreeLayout::Level {
  uint64_t g = 0;    // the page being filled
  int k = 0;         // its entries so far
  int nchild = 0;    // and children (levels above the leaves)
  bool sep = false;  // the next entry moves up
  std::vector<uint32_t> child, rec;
  std::string keys;
  std::vector<uint8_t> out;  // encoded pages not yet written
  uint64_t out_page = 0;     // page number of out's first page
  int planned() const { return static_cast<int>(base + (g < extra ? 1 : 0)); }
};

TreeWriter::TreeWriter(File& f, Header h, uint64_t n, std::string name)
    : f_(f), h_(std::move(h)), n_(n), name_(std::move(name)) {
  if (h_.key_size < 1 || h_.item_size != h_.key_size + 8 ||
      !layout_fits(h_.max_items, h_.item_size)) {
    st_ = Status(Code::Invalid,
                 name_ + ": key size " + std::to_string(h_.key_size) + " does not fit the page");
    return;
  }
  if (n > 0xFFFFFFF0u) {
    st_ = Status(Code::Invalid, name_ + ": too many keys");
    return;
  }
  const size_t max = static_cast<size_t>(h_.max_items);
  const TreeLayout layout(n, h_.max_items);
  for (const TreeLayout::Level& planned : layout.levels()) {
    Level v;
    static_cast<TreeLayout::Level&>(v) = planned;
    v.out_page = v.first_page;
    v.child.assign(max + 1, 0);
    v.rec.assign(max, 0);
    v.keys.assign(max * static_cast<size_t>(h_.key_size), '\0');
    levels_.push_back(std::move(v));
  }
  if (layout.total_pages() > 0xFFFFFFFFull / kPage)
    st_ = Status(Code::Invalid, name_ + ": too many keys for one index file");
}

TreeWriter::~TreeWriter() = default;

Status TreeWriter::add(const char* key, uint32_t rec) {
  if (!st_.is_ok()) return st_;
  if (added_ == n_) return st_ = Status(Code::Invalid, name_ + ": more keys than announced");
  ++added_;
  return put_entry(0, key, rec);
}

Status TreeWriter::put_entry(size_t lv, const char* key, uint32_t rec) {
  Level& v = levels_[lv];
  if (v.sep) {
    v.sep = false;
    return put_entry(lv + 1, key, rec);
  }
  const size_t ks = static_cast<size_t>(h_.key_size);
  std::memcpy(v.keys.data() + static_cast<size_t>(v.k) * ks, key, ks);
  v.rec[static_cast<size_t>(v.k)] = rec;
  ++v.k;
  if (lv == 0 && v.k == v.planned()) return close_page(0);
  return Status::ok();
}

Status TreeWriter::put_child(size_t lv, uint32_t off) {
  Level& v = levels_[lv];
  v.child[static_cast<size_t>(v.nchild++)] = off;
  if (v.nchild == v.planned() + 1) return close_page(lv);
  return Status::ok();
}

Status TreeWriter::close_page(size_t lv) {
  Level& v = levels_[lv];
  const uint64_t page = v.first_page + v.g;
  const size_t at = v.out.size();
  v.out.resize(at + kPage);
  const size_t ks = static_cast<size_t>(h_.key_size);
  // The shape's promise: the page as planned, at least half full below the
  // root. (The build hands the entries in order, ntx.cc; tests write
  // damaged indexes through here too.)
  KORV_ASSERT(v.k == v.planned() && (v.pages == 1 || v.k >= h_.max_items / 2));
  encode_page(v.out.data() + at, h_, v.k, v.child.data(), v.rec.data(),
              [&](int j) { return v.keys.data() + static_cast<size_t>(j) * ks; });
  ++v.g;
  v.k = 0;
  v.nchild = 0;
  v.sep = v.g < v.pages;
  // Leaves are most of the file: they go out in large writes.
  if (v.out.size() >= (lv == 0 ? (1u << 20) : (64u << 10))) {
    if (Status s = flush(v); !s.is_ok()) return st_ = s;
  }
  const uint32_t off = static_cast<uint32_t>(page * kPage);
  if (lv + 1 < levels_.size()) return put_child(lv + 1, off);
  root_ = off;
  return Status::ok();
}

Status TreeWriter::flush(Level& v) {
  if (v.out.empty()) return Status::ok();
  Status s = f_.write(v.out_page * kPage, v.out.data(), v.out.size());
  if (!s.is_ok()) return Status(s.code(), name_ + ": " + s.message(), s.dos_error());
  v.out_page += v.out.size() / kPage;
  v.out.clear();
  return Status::ok();
}

Status TreeWriter::finish() {
  if (!st_.is_ok()) return st_;
  if (added_ != n_) return st_ = Status(Code::Invalid, name_ + ": fewer keys than announced");
  if (n_ == 0) {
    if (Status s = close_page(0); !s.is_ok()) return st_ = s;
  }
  for (Level& v : levels_) {
    if (Status s = flush(v); !s.is_ok()) return st_ = s;
  }
  Header h = h_;
  h.root = root_;
  h.next_free = 0;
  auto hp = make_header(h);
  Status s = f_.write(0, hp.data(), hp.size());
  if (!s.is_ok()) return st_ = Status(s.code(), name_ + ": " + s.message(), s.dos_error());
  return Status::ok();
}

Status write_tree(File& f, Header h, size_t n,
                  const std::function<std::string_view(size_t)>& key_at,
                  const std::function<uint32_t(size_t)>& rec_at, const std::string& name) {
  TreeWriter w(f, std::move(h), n, name);
  for (size_t i = 0; i < n; ++i) {
    if (Status s = w.add(key_at(i).data(), rec_at(i)); !s.is_ok()) return s;
  }
  return w.finish();
}

// ---------------------------------------------------------------------------
// Tree.

Tree::Tree(File& f, std::string name) : f_(f), name_(std::move(name)) {}

Status Tree::corrupt(const std::string& what) const {
  return Status(Code::Corrupt, name_ + ": damaged index (" + what + ")");
}

void Tree::drop_cache() {
  cache_.clear();
  height_ = 0;
  path_.clear();
}

Status Tree::refresh(bool force) {
  std::array<uint8_t, kPage> pg{};
  auto r = f_.read(0, pg.data(), pg.size());
  if (!r)
    return Status(r.status().code(), name_ + ": " + r.status().message(), r.status().dos_error());
  if (have_header_ && !force && *r >= 24 && get16(pg.data() + 2) == h_.version &&
      get32(pg.data() + 4) == h_.root)
    return Status::ok();
  auto sz = f_.size();
  if (!sz) return Status(sz.status().code(), name_ + ": " + sz.status().message());
  auto h = parse_header(pg.data(), *r < static_cast<size_t>(kPage) ? *r : *sz, name_);
  if (!h) {
    have_header_ = false;
    return h.status();
  }
  h_ = std::move(*h);
  pages_ = *sz / kPage;
  have_header_ = true;
  header_dirty_ = false;
  dirty_.clear();
  freed_.clear();
  fresh_.clear();
  drop_cache();
  return Status::ok();
}

Result<std::shared_ptr<Node>> Tree::load(uint32_t off, int depth, bool keep) {
  // A cycle shows sooner, as a page met again at another depth.
  if (depth >= kMaxDepth) return corrupt("pages nested deeper than any index can be");
  if (auto d = dirty_.find(off); d != dirty_.end()) {
    if (d->second->depth < 0) d->second->depth = depth;  // after a root change
    if (d->second->depth != depth) return corrupt("pages form a cycle");
    if (height_ && d->second->leaf() != (depth == height_ - 1))
      return corrupt("pages form a cycle");
    return d->second;
  }
  if (auto c = cache_.find(off); c != cache_.end()) {
    if (c->second->depth < 0) c->second->depth = depth;  // after a root change
    if (c->second->depth != depth) return corrupt("pages form a cycle");
    if (height_ && c->second->leaf() != (depth == height_ - 1))
      return corrupt("pages form a cycle");
    return c->second;
  }
  auto node = std::make_shared<Node>();
  if (Status s = read_node(off, depth, *node); !s.is_ok()) return s;
  if (!keep) return node;
  // Never emptied while a change is made: the commit finds the parents of
  // the changed pages among the pages held.
  if (cache_.size() >= cache_limit_ && !dirty()) cache_.clear();
  cache_[off] = node;
  return node;
}

Status Tree::read_node(uint32_t off, int depth, Node& node) {
  if (off % kPage != 0 || off < kPage || off / kPage >= pages_)
    return corrupt("page offset " + std::to_string(off) + " out of range");
  std::array<uint8_t, kPage> pg;
  auto r = f_.read(off, pg.data(), pg.size());
  if (!r)
    return Status(r.status().code(), name_ + ": " + r.status().message(), r.status().dos_error());
  if (*r != static_cast<size_t>(kPage))
    return corrupt("page offset " + std::to_string(off) + " out of range");
  return parse_node(off, depth, pg.data(), node);
}

Status Tree::parse_node(uint32_t off, int depth, const uint8_t* pg_data, Node& node,
                        std::vector<const uint8_t*>* items) {
  struct Bytes {
    const uint8_t* p;
    const uint8_t* data() const { return p; }
  } pg{pg_data};
  node.off = off;
  node.depth = depth;
  const int n = get16(pg.data());
  if (n > h_.max_items)
    return corrupt("page holds " + std::to_string(n) + " keys, more than " +
                   std::to_string(h_.max_items));
  node.n = n;
  node.child.resize(static_cast<size_t>(n) + 1);
  node.rec.resize(static_cast<size_t>(n));
  if (items) {
    items->resize(static_cast<size_t>(n));
  } else {
    node.keys.resize(static_cast<size_t>(n) * static_cast<size_t>(h_.key_size));
  }
  int zero = 0;
  for (int i = 0; i <= n; ++i) {
    int io = get16(pg.data() + 2 + 2 * i);
    if (io < 2 || io + h_.item_size > kPage)
      return corrupt("item offset " + std::to_string(io) + " out of range");
    const uint8_t* it = pg.data() + io;
    uint32_t c = get32(it);
    if (c != 0 && (c % kPage != 0 || c < kPage || c / kPage >= pages_))
      return corrupt("page offset " + std::to_string(c) + " out of range");
    if (c == off) return corrupt("pages form a cycle");
    node.child[static_cast<size_t>(i)] = c;
    if (c == 0) ++zero;
    if (i < n) {
      node.rec[static_cast<size_t>(i)] = get32(it + 4);
      if (items) {
        (*items)[static_cast<size_t>(i)] = it + 8;
      } else {
        std::memcpy(node.keys.data() + static_cast<size_t>(i) * static_cast<size_t>(h_.key_size),
                    it + 8, static_cast<size_t>(h_.key_size));
      }
    }
  }
  if (zero != 0 && zero != n + 1) return corrupt("page mixes leaf and branch items");
  if (n == 0 && depth > 0) return corrupt("empty page below the root");
  if (n == 0 && zero == 0) return corrupt("empty root with a child");
  if (height_ && node.leaf() != (depth == height_ - 1)) return corrupt("pages form a cycle");
  return Status::ok();
}

Result<std::shared_ptr<Node>> Tree::load_child(const Node& parent, int i) {
  return load(parent.child[static_cast<size_t>(i)], parent.depth + 1);
}

Status Tree::ensure_height() {
  if (!have_header_) {
    Status s = refresh(true);
    if (!s.is_ok()) return s;
  }
  if (height_) return Status::ok();
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  std::shared_ptr<Node> n = *r;
  while (!n->leaf()) {
    auto c = load_child(*n, 0);
    if (!c) return c.status();
    n = *c;
  }
  return set_height(n->depth + 1);
}

Status Tree::set_height(int h) {
  height_ = h;
  // Pages loaded on the way were checked without the height; check again.
  for (auto& [off, node] : cache_)
    if (node->depth >= 0 && node->leaf() != (node->depth == height_ - 1)) {
      drop_cache();
      height_ = 0;
      return corrupt("pages form a cycle");
    }
  return Status::ok();
}

uint32_t Tree::rec() const {
  KORV_ASSERT(!path_.empty() && path_.back().i >= 0 && path_.back().i < path_.back().node->n);
  const Frame& f = path_.back();
  return f.node->rec[static_cast<size_t>(f.i)];
}

std::string_view Tree::key() const {
  KORV_ASSERT(!path_.empty() && path_.back().i >= 0 && path_.back().i < path_.back().node->n);
  const Frame& f = path_.back();
  return std::string_view(f.node->keys)
      .substr(static_cast<size_t>(f.i) * static_cast<size_t>(h_.key_size),
              static_cast<size_t>(h_.key_size));
}

Result<Pos> Tree::descend_first(std::shared_ptr<Node> n) {
  for (;;) {
    path_.push_back({n, 0});
    if (n->leaf()) {
      KORV_ASSERT(path_.size() == static_cast<size_t>(height_));
      if (n->n == 0) {
        path_.clear();
        return Pos::None;
      }
      return Pos::Entry;
    }
    auto c = load_child(*n, 0);
    if (!c) {
      path_.clear();
      return c.status();
    }
    n = *c;
  }
}

Result<Pos> Tree::descend_last(std::shared_ptr<Node> n) {
  for (;;) {
    if (n->leaf()) {
      if (n->n == 0) {
        path_.clear();
        return Pos::None;
      }
      path_.push_back({n, n->n - 1});
      KORV_ASSERT(path_.size() == static_cast<size_t>(height_));
      return Pos::Entry;
    }
    path_.push_back({n, n->n});
    auto c = load_child(*n, n->n);
    if (!c) {
      path_.clear();
      return c.status();
    }
    n = *c;
  }
}

Result<Pos> Tree::climb_next() {
  while (!path_.empty()) {
    Frame& f = path_.back();
    if (f.i < f.node->n) return Pos::Entry;
    path_.pop_back();
  }
  return Pos::None;
}

Result<Pos> Tree::climb_prev() {
  while (!path_.empty()) {
    Frame& f = path_.back();
    if (f.i > 0) {
      --f.i;
      return Pos::Entry;
    }
    path_.pop_back();
  }
  return Pos::None;
}

Result<Pos> Tree::first() { return to_end(true); }
Result<Pos> Tree::last() { return to_end(false); }

Result<Pos> Tree::to_end(bool top) {
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  auto p = top ? descend_first(*r) : descend_last(*r);
  // A screenful of records follows a move to either end.
  if (p && *p == Pos::Entry && leaf_read_ && path_.back().node->leaf())
    leaf_read_(path_.back().node->rec);
  return p;
}

Result<Pos> Tree::next() {
  if (path_.empty()) return Pos::None;
  Frame& f = path_.back();
  if (!f.node->leaf()) {
    ++f.i;
    auto c = load_child(*f.node, f.i);
    if (!c) {
      path_.clear();
      return c.status();
    }
    return descend_first(*c);
  }
  if (f.i + 1 < f.node->n) {
    ++f.i;
    return Pos::Entry;
  }
  path_.pop_back();
  return climb_next();
}

Result<Pos> Tree::prev() {
  if (path_.empty()) return Pos::None;
  Frame& f = path_.back();
  if (!f.node->leaf()) {
    auto c = load_child(*f.node, f.i);
    if (!c) {
      path_.clear();
      return c.status();
    }
    return descend_last(*c);
  }
  if (f.i > 0) {
    --f.i;
    return Pos::Entry;
  }
  path_.pop_back();
  return climb_prev();
}

namespace {

// First index of `n` whose entry is not below the target.
int lower_bound(const Node& n, int ks, std::string_view key, uint32_t rec, bool use_rec) {
  int lo = 0, hi = n.n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = std::memcmp(n.keys.data() + static_cast<size_t>(mid) * static_cast<size_t>(ks),
                        key.data(), key.size());
    bool below = c < 0 || (c == 0 && use_rec && n.rec[static_cast<size_t>(mid)] < rec);
    if (below)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

Result<Pos> Tree::seek(std::string_view key, uint32_t rec) {
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  const int ks = h_.key_size;
  if (key.size() > static_cast<size_t>(ks)) key = key.substr(0, static_cast<size_t>(ks));
  const bool use_rec = rec != 0 && key.size() == static_cast<size_t>(ks);
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  std::shared_ptr<Node> n = *r;
  for (;;) {
    int i = lower_bound(*n, ks, key, rec, use_rec);
    path_.push_back({n, i});
    if (n->leaf()) break;
    auto c = load_child(*n, i);
    if (!c) {
      path_.clear();
      return c.status();
    }
    n = *c;
  }
  KORV_ASSERT(path_.size() == static_cast<size_t>(height_));
  return climb_next();
}

std::shared_ptr<Node> Tree::new_node(uint32_t off, int depth) {
  auto n = std::make_shared<Node>();
  n->off = off;
  n->depth = depth;
  n->child.assign(1, 0);
  return n;
}

Result<uint32_t> Tree::alloc_page() {
  header_dirty_ = true;
  // Pages this change freed head the list: they are still pages of the old
  // tree until the change is committed, so a page comes from the list
  // beneath them, or from the end.
  uint32_t& head = freed_.empty() ? h_.next_free : freed_.front().second;
  uint32_t off = head;
  if (off != 0) {
    uint32_t link = 0;
    if (off / kPage < pages_ && !dirty_.count(off) && !cache_.count(off)) {
      uint8_t b[4];
      auto r = f_.read(off, b, 4);
      if (!r) return r.status();
      link = *r == 4 ? get32(b) : 0;
    } else {
      off = 0;  // a free list that names a live page: stop using it
    }
    if (link != 0 && (link % kPage != 0 || link < kPage || link / kPage >= pages_ || link == off))
      link = 0;
    head = off != 0 ? link : 0;
    if (off != 0) {
      fresh_.push_back(off);
      return off;
    }
  }
  if (pages_ >= 0xFFFFFFFFull / kPage) return Status(Code::IoError, name_ + ": index file full");
  uint32_t at = static_cast<uint32_t>(pages_++ * kPage);
  fresh_.push_back(at);
  return at;
}

void Tree::free_page(uint32_t off) {
  cache_.erase(off);
  dirty_.erase(off);
  freed_.emplace_back(off, h_.next_free);
  h_.next_free = off;
  header_dirty_ = true;
}

// A change that failed half-way (a damaged page met) is dropped whole and
// everything is read again.
void Tree::abandon() {
  dirty_.clear();
  freed_.clear();
  fresh_.clear();
  header_dirty_ = false;
  have_header_ = false;
  drop_cache();
}

Result<Change> Tree::insert(std::string_view key, uint32_t rec, bool unique) {
  auto r = insert_impl(key, rec, unique);
  if (!r) abandon();
  return r;
}

Result<Change> Tree::remove(std::string_view key, uint32_t rec) {
  auto r = remove_impl(key, rec);
  if (!r) abandon();
  return r;
}

// Before a change: room in the cache for the pages its descents load, so
// that none of them is dropped before the commit.
void Tree::trim_cache() {
  if (!dirty() && cache_.size() + 2 * kMaxDepth >= cache_limit_) {
    cache_.clear();
    path_.clear();
  }
}

Result<Change> Tree::insert_impl(std::string_view key, uint32_t rec, bool unique) {
  trim_cache();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  const int ks = h_.key_size;
  const size_t uks = static_cast<size_t>(ks);
  if (key.size() != uks) return Status(Code::Invalid, name_ + ": key of wrong size");
  if (unique) {
    auto f = seek(key);
    if (!f) return f.status();
    if (*f == Pos::Entry && this->key() == key) {
      path_.clear();
      return Change::None;
    }
  }
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  std::vector<Frame> path;
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  std::shared_ptr<Node> n = *r;
  for (;;) {
    int i = lower_bound(*n, ks, key, rec, true);
    if (i < n->n && n->rec[static_cast<size_t>(i)] == rec &&
        std::memcmp(n->keys.data() + i * uks, key.data(), uks) == 0)
      return Change::None;  // already there
    path.push_back({n, i});
    if (n->leaf()) break;
    auto c = load_child(*n, i);
    if (!c) return c.status();
    n = *c;
  }
  KORV_ASSERT(path.size() == static_cast<size_t>(height_));
  check_begin(path);
  // Into the leaf.
  {
    Frame& f = path.back();
    Node& x = *f.node;
    x.keys.insert(static_cast<size_t>(f.i) * uks, key.data(), uks);
    x.rec.insert(x.rec.begin() + f.i, rec);
    x.child.push_back(0);
    ++x.n;
    mark(f.node);
  }
  const int half = half_of(h_);
  bool reshaped = false;
  for (size_t d = path.size(); d-- > 0;) {
    std::shared_ptr<Node> x = path[d].node;
    if (x->n <= h_.max_items) break;
    // Split: the lower half stays, the middle key moves up, the upper half
    // goes to a new page.
    auto uo = alloc_page();
    if (!uo) return uo.status();
    auto u = new_node(*uo, x->depth);
    check_touched(u);
    const size_t h2 = static_cast<size_t>(half);
    u->n = x->n - half - 1;
    u->keys.assign(x->keys, (h2 + 1) * uks, std::string::npos);
    u->rec.assign(x->rec.begin() + half + 1, x->rec.end());
    u->child.assign(x->child.begin() + half + 1, x->child.end());
    std::string mkey = x->keys.substr(h2 * uks, uks);
    uint32_t mrec = x->rec[h2];
    x->keys.resize(h2 * uks);
    x->rec.resize(h2);
    x->child.resize(h2 + 1);
    x->n = half;
    KORV_ASSERT(u->n >= half && u->n <= h_.max_items);
    mark(x);
    mark(u);
    cache_[u->off] = u;
    if (d == 0) {
      auto ro = alloc_page();
      if (!ro) return ro.status();
      auto root = new_node(*ro, 0);
      check_touched(root);
      root->n = 1;
      root->keys = mkey;
      root->rec = {mrec};
      root->child = {x->off, u->off};
      mark(root);
      h_.root = root->off;
      header_dirty_ = true;
      reshaped = true;
      break;
    }
    Frame& pf = path[d - 1];
    Node& p = *pf.node;
    const size_t j = static_cast<size_t>(pf.i);
    p.keys.insert(j * uks, mkey);
    p.rec.insert(p.rec.begin() + pf.i, mrec);
    p.child.insert(p.child.begin() + pf.i, x->off);
    p.child[j + 1] = u->off;
    ++p.n;
    mark(pf.node);
  }
  check_end();
  if (reshaped) {
    // Depths changed: each held page takes its new depth when next reached
    // (the pages stay held: the commit finds changed pages' parents there).
    for (auto* pages : {&dirty_, &cache_})
      for (auto& [off, node] : *pages) node->depth = -1;
    height_ = 0;
  }
  return Change::Made;
}

Result<Change> Tree::remove_impl(std::string_view key, uint32_t rec) {
  trim_cache();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  const int ks = h_.key_size;
  const size_t uks = static_cast<size_t>(ks);
  if (key.size() != uks) return Change::None;
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  std::vector<Frame> path;
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  std::shared_ptr<Node> n = *r;
  bool found = false;
  for (;;) {
    int i = lower_bound(*n, ks, key, rec, true);
    path.push_back({n, i});
    if (i < n->n && n->rec[static_cast<size_t>(i)] == rec &&
        std::memcmp(n->keys.data() + i * uks, key.data(), uks) == 0) {
      found = true;
      break;
    }
    if (n->leaf()) break;
    auto c = load_child(*n, i);
    if (!c) return c.status();
    n = *c;
  }
  if (!found) return Change::None;
  std::shared_ptr<Node> x = path.back().node;
  const int i = path.back().i;
  std::shared_ptr<Node> m;  // the leaf the entry leaves
  if (!x->leaf()) {
    // Replaced by its predecessor, the last key of the right-most leaf of
    // the left subtree, which leaves that leaf.
    auto c = load_child(*x, i);
    if (!c) return c.status();
    m = *c;
    while (!m->leaf()) {
      path.push_back({m, m->n});
      auto cc = load_child(*m, m->n);
      if (!cc) return cc.status();
      m = *cc;
    }
    path.push_back({m, m->n - 1});
  }
  KORV_ASSERT(path.size() == static_cast<size_t>(height_));
  check_begin(path);
  if (m) {
    const size_t last = static_cast<size_t>(m->n - 1);
    std::memcpy(x->keys.data() + static_cast<size_t>(i) * uks, m->keys.data() + last * uks, uks);
    x->rec[static_cast<size_t>(i)] = m->rec[last];
    mark(x);
    x = m;
  }
  Frame& lf = path.back();
  x->keys.erase(static_cast<size_t>(lf.i) * uks, uks);
  x->rec.erase(x->rec.begin() + lf.i);
  x->child.pop_back();
  --x->n;
  mark(x);
  if (Status s = fix_underflow(path); !s.is_ok()) return s;
  check_end();
  return Change::Made;
}

Status Tree::fix_underflow(std::vector<Frame>& path) {
  const size_t uks = static_cast<size_t>(h_.key_size);
  const int half = half_of(h_);
  for (size_t d = path.size(); d-- > 0;) {
    std::shared_ptr<Node> x = path[d].node;
    if (d == 0) {
      if (x->n == 0 && !x->leaf()) {
        // An empty root with one child: the child becomes the root.
        h_.root = x->child[0];
        header_dirty_ = true;
        free_page(x->off);
        for (auto* pages : {&dirty_, &cache_})
          for (auto& [off, node] : *pages) node->depth = -1;
        height_ = 0;
      }
      return Status::ok();
    }
    if (x->n >= half) return Status::ok();
    std::shared_ptr<Node> pp = path[d - 1].node;
    Node& p = *pp;
    const int j = path[d - 1].i;
    std::shared_ptr<Node> l, rr;
    if (j > 0) {
      auto c = load_child(p, j - 1);
      if (!c) return c.status();
      l = *c;
      check_sibling(path, d - 1, j - 1, l);
    }
    if (j < p.n) {
      auto c = load_child(p, j + 1);
      if (!c) return c.status();
      rr = *c;
      check_sibling(path, d - 1, j + 1, rr);
    }
    const size_t uj = static_cast<size_t>(j);
    if (l && l->n > half) {
      // Borrow through the parent from the left sibling.
      const size_t ln = static_cast<size_t>(l->n);
      x->keys.insert(0, p.keys, (uj - 1) * uks, uks);
      x->rec.insert(x->rec.begin(), p.rec[uj - 1]);
      x->child.insert(x->child.begin(), l->child[ln]);
      ++x->n;
      std::memcpy(p.keys.data() + (uj - 1) * uks, l->keys.data() + (ln - 1) * uks, uks);
      p.rec[uj - 1] = l->rec[ln - 1];
      l->keys.resize((ln - 1) * uks);
      l->rec.pop_back();
      l->child.pop_back();
      --l->n;
      mark(x), mark(l), mark(pp);
      return Status::ok();
    }
    if (rr && rr->n > half) {
      x->keys.append(p.keys, uj * uks, uks);
      x->rec.push_back(p.rec[uj]);
      x->child.push_back(rr->child[0]);
      ++x->n;
      std::memcpy(p.keys.data() + uj * uks, rr->keys.data(), uks);
      p.rec[uj] = rr->rec[0];
      rr->keys.erase(0, uks);
      rr->rec.erase(rr->rec.begin());
      rr->child.erase(rr->child.begin());
      --rr->n;
      mark(x), mark(rr), mark(pp);
      return Status::ok();
    }
    // Merge with a sibling and the separating key; the right page is freed.
    std::shared_ptr<Node> a = l ? l : x, b = l ? x : rr;
    if (!b) return Status::ok();  // a lone child (only in a damaged tree)
    const size_t s = l ? uj - 1 : uj;
    a->keys.append(p.keys, s * uks, uks);
    a->keys += b->keys;
    a->rec.push_back(p.rec[s]);
    a->rec.insert(a->rec.end(), b->rec.begin(), b->rec.end());
    a->child.insert(a->child.end(), b->child.begin(), b->child.end());
    a->n += 1 + b->n;
    KORV_ASSERT(a->n <= h_.max_items);
    p.keys.erase(s * uks, uks);
    p.rec.erase(p.rec.begin() + static_cast<long>(s));
    p.child.erase(p.child.begin() + static_cast<long>(s) + 1);
    --p.n;
    mark(a), mark(pp);
    free_page(b->off);
  }
  return Status::ok();
}

std::string Tree::encode(const Node& n) const {
  // Items and children agree in number; a leaf or a branch throughout.
  const size_t un = static_cast<size_t>(n.n);
  KORV_ASSERT(n.child.size() == un + 1 && n.rec.size() == un &&
              n.keys.size() == un * static_cast<size_t>(h_.key_size));
  KORV_ASSERT(std::count(n.child.begin(), n.child.end(), 0u) % n.child.size() == 0);
  std::string out(kPage, '\0');
  encode_page(reinterpret_cast<uint8_t*>(out.data()), h_, n.n, n.child.data(), n.rec.data(),
              [&](int i) {
                return n.keys.data() + static_cast<size_t>(i) * static_cast<size_t>(h_.key_size);
              });
  return out;
}

// The pages a change rewrote go to new places when more than one page of
// the old tree would be overwritten (a split, a merge, keys in two leaves):
// those pages and every page above them, up to the root, are written anew
// and the header's root switches to them in its one write, so a kill at any
// moment leaves the old tree or the new one whole. A change of a single
// page is written in place: one page write is whole or not there. The old
// pages join the free list after the switch; a kill in between only leaves
// them unused.
Status Tree::commit() {
  if (!dirty()) return Status::ok();
  // What the writes overwrite is kept: a failed write (half of it may have
  // landed) puts every page back, so the file stays the old index whole.
  UndoLog undo;
  auto fail = [&](const Status& s) {
    undo.roll_back(f_);
    abandon();  // re-read everything next time
    return Status(s.code(), name_ + ": " + s.message(), s.dos_error());
  };
  if (Status s = undo.begin(f_); !s.is_ok()) return fail(s);
  auto write = [&](UndoLog& log, uint32_t off, const void* data, size_t n) {
    if (Status s = log.save(f_, off, n); !s.is_ok()) return s;
    return f_.write(off, data, n);
  };
  // The pages new to this change, looked up in a set that follows fresh_
  // (which only grows meanwhile): a load's batch has thousands.
  std::unordered_set<uint32_t> fresh_set;
  size_t fresh_seen = 0;
  auto is_fresh = [&](uint32_t off) {
    for (; fresh_seen < fresh_.size(); ++fresh_seen) fresh_set.insert(fresh_[fresh_seen]);
    return fresh_set.count(off) > 0;
  };
  std::vector<uint32_t> retired;
  for (auto& [off, link] : freed_) retired.push_back(off);
  std::vector<uint32_t> old_pages;
  for (auto& [off, node] : dirty_)
    if (!is_fresh(off)) old_pages.push_back(off);
  // One page alone is rewritten in place. With new pages beside it (its
  // split made a new root) it moves too: rewritten in place it would be
  // the old root, cut in half, until the header names the new one.
  if (old_pages.size() > 1 || !freed_.empty() || (!old_pages.empty() && !fresh_.empty())) {
    // A change of many pages (a load's batch) looks the parents up in a
    // map made once, the changed pages' versions over the cached ones; a
    // change of a few searches the pages held.
    const bool many = old_pages.size() > 16;
    std::unordered_map<uint32_t, std::shared_ptr<Node>> parents;
    if (many) {
      for (auto* pages : {&cache_, &dirty_})
        for (auto& [o, node] : *pages)
          for (uint32_t c : node->child)
            if (c != 0) parents[c] = node;
    }
    auto parent_of = [&](uint32_t off) -> std::shared_ptr<Node> {
      if (many) {
        auto p = parents.find(off);
        return p == parents.end() ? nullptr : p->second;
      }
      for (auto* pages : {&dirty_, &cache_})
        for (auto& [o, node] : *pages)
          if (std::find(node->child.begin(), node->child.end(), off) != node->child.end())
            return node;
      return nullptr;
    };
    std::vector<uint32_t> todo = old_pages;
    while (!todo.empty()) {
      const uint32_t old = todo.back();
      todo.pop_back();
      auto it = dirty_.find(old);
      if (it == dirty_.end() || is_fresh(old)) continue;
      std::shared_ptr<Node> node = it->second;
      std::shared_ptr<Node> parent = old == h_.root ? nullptr : parent_of(old);
      if (old != h_.root && !parent) return fail(corrupt("a changed page is not in the tree"));
      auto page = alloc_page();  // from the free list or the end; never a page of the old tree
      if (!page) return fail(page.status());
      const uint32_t now = *page;
      dirty_.erase(old);
      cache_.erase(old);
      node->off = now;
      dirty_[now] = node;
      retired.push_back(old);
      if (!parent) {
        h_.root = now;
        header_dirty_ = true;
        continue;
      }
      std::replace(parent->child.begin(), parent->child.end(), old, now);
      if (!dirty_.count(parent->off)) mark(parent);
      if (!is_fresh(parent->off)) todo.push_back(parent->off);
    }
  }
  // The free list as it is without the pages this change freed (they are
  // kept off it until the switch).
  const uint32_t free_before = freed_.empty() ? h_.next_free : freed_.front().second;
  // Pages the old tree does not use go first: a failure there (a full disk
  // while the file grows) leaves the file as it was. They reach the disk
  // before the header that makes the change visible, so that after a power
  // loss the header never names pages the disk does not hold. A change of
  // one page in place needs no such order: the header then only counts it.
  std::vector<std::shared_ptr<Node>> nodes;
  nodes.reserve(dirty_.size());
  for (auto& [off, node] : dirty_) nodes.push_back(node);
  std::sort(nodes.begin(), nodes.end(), [&](auto& a, auto& b) {
    bool fa = is_fresh(a->off), fb = is_fresh(b->off);
    if (fa != fb) return fa;
    return a->off < b->off;
  });
  bool moved = false;
  for (auto& node : nodes) {
    std::string pg = encode(*node);
    if (Status s = write(undo, node->off, pg.data(), pg.size()); !s.is_ok()) return fail(s);
    moved |= is_fresh(node->off);
  }
  if (moved) {
    if (Status s = f_.sync(); !s.is_ok()) return fail(s);
  }
  Header next = h_;
  next.version = static_cast<uint16_t>(h_.version + 1);
  next.next_free = free_before;
  auto hp = make_header(next);
  if (Status s = write(undo, 0, hp.data(), 24); !s.is_ok()) return fail(s);
  undo.end();
  h_.version = next.version;
  h_.next_free = free_before;
  h_.raw = hp;
  // The switch is made. The old pages now go on the free list; should that
  // fail, they are only unused, and the change stands. The switch reaches
  // the disk before they are written (until then they are the tree a power
  // loss would leave), and their links before the header that lists them.
  if (!retired.empty()) {
    UndoLog tail;
    Status s = f_.sync();
    if (s.is_ok()) s = tail.begin(f_);
    uint32_t head = free_before;
    for (uint32_t off : retired) {
      if (!s.is_ok()) break;
      uint8_t pg[kPage] = {};
      put32(pg, head);
      s = write(tail, off, pg, kPage);
      head = off;
    }
    Header freed = h_;
    freed.next_free = head;
    auto fp = make_header(freed);
    if (s.is_ok()) s = f_.sync();
    if (s.is_ok()) s = write(tail, 0, fp.data(), 24);
    if (s.is_ok()) {
      tail.end();
      h_.next_free = head;
      h_.raw = fp;
    } else {
      tail.roll_back(f_);
    }
  }
  bool reshaped = false;
  for (auto& node : nodes) {
    if (node->depth < 0) reshaped = true;
  }
  dirty_.clear();
  freed_.clear();
  fresh_.clear();
  header_dirty_ = false;
  for (uint32_t off : retired) cache_.erase(off);
  if (reshaped)
    drop_cache();
  else
    for (auto& node : nodes) cache_[node->off] = node;
  path_.clear();
  return Status::ok();
}

PageBits::PageBits(uint64_t pages) : w_(new std::atomic<uint64_t>[(pages + 63) / 64]), n_(pages) {
  for (uint64_t i = 0; i < (pages + 63) / 64; ++i) w_[i].store(0, std::memory_order_relaxed);
}

bool PageBits::mark(uint64_t page) {
  if (page >= n_) return true;  // out of range: the page's own check says so
  const uint64_t bit = uint64_t{1} << (page % 64);
  return (w_[page / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

Status Tree::probes(const std::vector<double>& places,
                    const std::function<void(std::string_view, uint32_t)>& fn) {
  path_.clear();
  if (!have_header_) {
    if (Status s = refresh(true); !s.is_ok()) return s;
  }
  // The height is learnt from these descents when not yet known, rather
  // than from a descent of its own, one page after another.
  const bool knew_height = height_ != 0;
  int leaf_depth = -1;
  const size_t uks = static_cast<size_t>(h_.key_size);
  auto r = load(h_.root, 0);
  if (!r) return r.status();
  struct Descent {
    std::shared_ptr<Node> n;  // null once it has reached its leaf
    double where;
    uint32_t next = 0;
  };
  std::vector<Descent> at;
  for (double where : places) at.push_back({*r, where});
  for (;;) {
    std::vector<uint32_t> wanted;
    for (Descent& d : at) {
      if (!d.n) continue;
      const Node& n = *d.n;
      if (n.n == 0) {  // the root of an empty index
        d.n = nullptr;
        continue;
      }
      auto emit = [&](int i) {
        fn(std::string_view(n.keys).substr(static_cast<size_t>(i) * uks, uks),
           n.rec[static_cast<size_t>(i)]);
      };
      const double where = std::clamp(d.where, 0.0, 1.0);
      if (n.leaf()) {
        if (leaf_depth < 0) leaf_depth = n.depth;
        if (n.depth != leaf_depth) return corrupt("pages form a cycle");
        emit(std::min(static_cast<int>(where * n.n), n.n - 1));
        d.n = nullptr;
        continue;
      }
      // The child whose share of the page holds the place, and the place
      // within that child's subtree for the next level.
      const double x = where * (n.n + 1);
      const int i = std::min(static_cast<int>(x), n.n);
      d.where = x - i;
      emit(std::min(i, n.n - 1));
      d.next = n.child[static_cast<size_t>(i)];
      if (!dirty_.count(d.next) && !cache_.count(d.next)) wanted.push_back(d.next);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (uint32_t off : wanted) f_.will_need(off, kPage);
    bool deeper = false;
    for (Descent& d : at) {
      if (!d.n) continue;
      auto c = load(d.next, d.n->depth + 1);
      if (!c) return c.status();
      d.n = *c;
      deeper = true;
    }
    if (!deeper) break;
  }
  if (!knew_height && leaf_depth >= 0) return set_height(leaf_depth + 1);
  return Status::ok();
}

Status Tree::walk(const std::function<void(std::string_view, uint32_t)>& fn) {
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  // One bit a page: a walk of a big index holds a path of pages, whatever
  // the size of the file.
  PageBits seen(pages_);
  return walk_below(h_.root, 0, seen, fn, false);
}

Result<std::vector<Tree::Piece>> Tree::cut(size_t want, PageBits& seen) {
  path_.clear();
  if (Status s = ensure_height(); !s.is_ok()) return s;
  if (dirty()) return Status(Code::Invalid, name_ + ": changes not written");
  std::vector<Piece> pieces(1);
  pieces[0].page = h_.root;
  const size_t uks = static_cast<size_t>(h_.key_size);
  for (;;) {
    size_t subtrees = 0;
    bool deeper = false;
    for (const Piece& p : pieces) {
      subtrees += p.subtree;
      deeper |= p.subtree && p.depth + 1 < height_;
    }
    if (subtrees >= want || !deeper) return pieces;
    std::vector<Piece> next;
    Node n;
    for (const Piece& p : pieces) {
      if (!p.subtree || p.depth + 1 >= height_) {
        next.push_back(p);
        continue;
      }
      if (p.page % kPage == 0 && !seen.mark(p.page / kPage)) return corrupt("pages form a cycle");
      if (Status s = read_node(p.page, p.depth, n); !s.is_ok()) return s;
      for (int i = 0; i <= n.n; ++i) {
        Piece c;
        c.page = n.child[static_cast<size_t>(i)];
        c.depth = p.depth + 1;
        next.push_back(c);
        if (i < n.n) {
          Piece e;
          e.subtree = false;
          e.key = n.keys.substr(static_cast<size_t>(i) * uks, uks);
          e.rec = n.rec[static_cast<size_t>(i)];
          next.push_back(std::move(e));
        }
      }
    }
    pieces = std::move(next);
  }
}

Status Tree::walk_subtree(const Piece& p, PageBits& seen,
                          const std::function<void(std::string_view, uint32_t)>& fn) {
  return walk_below(p.page, p.depth, seen, fn, true);
}

Status Tree::walk_below(uint32_t top, int top_depth, PageBits& seen,
                        const std::function<void(std::string_view, uint32_t)>& fn, bool shared) {
  // A page a depth, its bytes kept while the walk is below it: a key handed
  // out stays valid until the next one is (the one before an entry is in
  // its page or in a page above it).
  struct Held {
    Node node;
    std::array<uint8_t, kPage> page;
    std::vector<const uint8_t*> items;
  };
  std::vector<Held> nodes(kMaxDepth);
  const size_t uks = static_cast<size_t>(h_.key_size);
  // Pages read a window at a time: a built index has its leaves one after
  // the other, which the walk visits in order, and its branches after them.
  struct Windows {
    Tree& t;
    struct W {
      uint64_t first = 0, n = 0, used = 0;  // pages held from page `first`
      std::vector<uint8_t> bytes;
    } w[4];
    uint64_t clock = 0;
    Result<const uint8_t*> page(uint32_t off) {
      const uint64_t pg = off / kPage;
      if (off % kPage != 0 || pg < 1 || pg >= t.pages_)
        return t.corrupt("page offset " + std::to_string(off) + " out of range");
      W* old = &w[0];
      for (W& x : w) {
        if (pg >= x.first && pg < x.first + x.n) {
          x.used = ++clock;
          return x.bytes.data() + (pg - x.first) * kPage;
        }
        if (x.used < old->used) old = &x;
      }
      const uint64_t n = std::min<uint64_t>(64, t.pages_ - pg);
      old->bytes.resize(static_cast<size_t>(n) * kPage);
      auto r = t.f_.read(off, old->bytes.data(), old->bytes.size());
      if (!r)
        return Status(r.status().code(), t.name_ + ": " + r.status().message(),
                      r.status().dos_error());
      old->first = pg;
      old->n = *r / kPage;
      old->used = ++clock;
      if (old->n == 0) return t.corrupt("page offset " + std::to_string(off) + " out of range");
      return old->bytes.data();
    }
  } windows{*this, {}, 0};
  std::function<Status(uint32_t, int)> rec = [&](uint32_t off, int depth) -> Status {
    if (depth >= kMaxDepth) return corrupt("pages form a cycle");
    if (off % kPage == 0 && !seen.mark(off / kPage)) return corrupt("pages form a cycle");
    Held& here = nodes[static_cast<size_t>(depth)];
    const Node* n = &here.node;
    std::shared_ptr<Node> held;  // a page changed in memory, or cached
    if (!shared && (dirty_.count(off) || cache_.count(off))) {
      auto r = load(off, depth, false);
      if (!r) return r.status();
      held = *r;
      n = held.get();
    } else {
      auto pg = windows.page(off);
      if (!pg) return pg.status();
      std::memcpy(here.page.data(), *pg, kPage);
      if (Status s = parse_node(off, depth, here.page.data(), here.node, &here.items); !s.is_ok())
        return s;
    }
    auto key = [&](int i) {
      const size_t k = static_cast<size_t>(i);
      return held ? std::string_view(n->keys).substr(k * uks, uks)
                  : std::string_view(reinterpret_cast<const char*>(here.items[k]), uks);
    };
    for (int i = 0; i <= n->n; ++i) {
      if (!n->leaf()) {
        Status s = rec(n->child[static_cast<size_t>(i)], depth + 1);
        if (!s.is_ok()) return s;
      }
      if (i < n->n) fn(key(i), n->rec[static_cast<size_t>(i)]);
    }
    return Status::ok();
  };
  return rec(top, top_depth);
}

// ---------------------------------------------------------------------------
// Invariant checks of a change (where KORV_ASSERT is on). A damaged file
// may hold pages out of order; a change then only has to stay inside the
// pages. When every page along the change's path (and each sibling it
// reaches) was in order inside the range its parents give it, every page it
// made or touched must be in order afterwards.

bool Tree::in_order(const Node& n, const Range& range) const {
  const size_t ks = static_cast<size_t>(h_.key_size);
  if (!entries_in_order(n.keys.data(), n.rec.data(), n.n, ks)) return false;
  if (n.n == 0) return true;
  const std::string_view first(n.keys.data(), ks), last(n.keys.data() + (n.n - 1) * ks, ks);
  if (range.first && compare_entries(range.first->first, range.first->second, first, n.rec[0]) >= 0)
    return false;
  if (range.second && compare_entries(last, n.rec[static_cast<size_t>(n.n - 1)],
                                      range.second->first, range.second->second) >= 0)
    return false;
  return true;
}

// The range child `i` of a page in `range` is given: between its entries
// i - 1 and i, or the page's own bound at either end.
Tree::Range Tree::child_range(const Node& p, int i, const Range& range) const {
  const size_t ks = static_cast<size_t>(h_.key_size);
  auto entry = [&](int j) -> Bound {
    return std::make_pair(p.keys.substr(static_cast<size_t>(j) * ks, ks),
                          p.rec[static_cast<size_t>(j)]);
  };
  return {i > 0 ? entry(i - 1) : range.first, i < p.n ? entry(i) : range.second};
}

void Tree::check_begin(const std::vector<Frame>& path) {
  if constexpr (!kInvariants) return;
  check_ranges_.assign(1, Range{});
  check_touched_.clear();
  check_sound_ = true;
  for (size_t d = 0; d < path.size(); ++d) {
    if (d > 0)
      check_ranges_.push_back(child_range(*path[d - 1].node, path[d - 1].i, check_ranges_[d - 1]));
    check_sound_ = check_sound_ && in_order(*path[d].node, check_ranges_[d]);
    check_touched_.push_back(path[d].node);
  }
}

void Tree::check_sibling(const std::vector<Frame>& path, size_t d, int i,
                         const std::shared_ptr<Node>& sibling) {
  if constexpr (!kInvariants) return;
  const Range r = child_range(*path[d].node, i, check_ranges_[d]);
  check_sound_ = check_sound_ && in_order(*sibling, r);
  check_touched_.push_back(sibling);
}

void Tree::check_touched(const std::shared_ptr<Node>& n) {
  if constexpr (kInvariants) check_touched_.push_back(n);
}

void Tree::check_end() {
  if constexpr (!kInvariants) return;
  for (const auto& n : check_touched_) KORV_ASSERT(!check_sound_ || in_order(*n, Range{}));
  check_touched_.clear();
  check_ranges_.clear();
}

}  // namespace runtime::ntx
