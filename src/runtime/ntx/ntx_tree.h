// The page layer of the NTX engine: the header page, node pages, the
// B-tree walk with a path stack, insert/delete with split, borrow and merge,
// the free list, and the bottom-up writer. It works on raw key bytes and
// record numbers over a runtime::File; keys, expressions and locks belong to
// ntx.cc.
//
// File layout (little-endian, 1024-byte pages, page 0 the header):
//   header  0 u16 signature (6; 3 accepted)   2 u16 change counter
//           4 u32 root page offset            8 u32 first free page (0 none)
//          12 u16 item size (key size + 8)   14 u16 key size
//          16 u16 key decimals               18 u16 max items   20 u16 half
//          22 char[256] key expression, NUL-terminated     278 u8 unique
//   node    0 u16 n, 2 u16[max+1] item offsets in key order, then items:
//           u32 child page (0 in a leaf), u32 record number, key bytes.
//           Item n carries only the right-most child.
// It is a B-tree: every key once, interior keys are real entries. Entries
// are ordered by (key bytes, record number).
//
// Invariants, checked where KORV_ASSERT is on (ntx_tree.cc): every page
// written holds at most max items, its items and children agree in number,
// it is a leaf or a branch throughout; the bottom-up writer's pages are as
// planned, at least half a page below the root (and an index build hands
// it its entries in order, ntx.cc); a walk from
// the root to a leaf is as deep as the tree is high; and a change made
// along pages that were in order, each inside the range its parents give it,
// leaves every page it touched in order.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/base/env.h"
#include "runtime/base/status.h"

namespace runtime::ntx {

inline constexpr int kPage = 1024;
inline constexpr int kSignature = 6;
inline constexpr int kOldSignature = 3;
inline constexpr int kExprOffset = 22;
inline constexpr int kExprMax = 255;  // characters, a NUL follows
inline constexpr int kUniqueOffset = 278;
inline constexpr int kMaxKeySize = 256;

// Items per page: floor(1020 / (key size + 10)) - 1, made even, the count
// other writers of the format put in the header (half a page is then a
// whole number of items). 0 when the key does not fit.
int max_items_for(int key_size);

struct Header {
  int signature = kSignature;
  uint16_t version = 1;
  uint32_t root = 0;
  uint32_t next_free = 0;
  int item_size = 0, key_size = 0, key_dec = 0, max_items = 0, half_page = 0;
  std::string expr;
  bool unique = false;
  std::array<uint8_t, kPage> raw{};  // the page as read, unknown bytes kept
};

// Parses and validates a header page. `file_size` bounds the offsets.
// Messages name `name` and say what is wrong.
Result<Header> parse_header(const uint8_t* page, uint64_t file_size, const std::string& name);
// A fresh header page for a new file.
std::array<uint8_t, kPage> make_header(const Header& h);
// Of a header whose tree is damaged, what a rebuild needs: the signature,
// the key expression and the unique flag (the other fields left as they
// are in a default Header). Corrupt when the file is no NTX index at all.
Result<Header> read_key_header(File& f, const std::string& name);

// Writes a complete index into `f` (expected empty) from entries given in
// order, as they come: header, leaves and interior pages bottom-up, the
// root last. The shape follows from the number of entries `n`, announced
// up front, so the same entries always give the same bytes. Memory: one
// page per level and the write buffers.
class TreeWriter {
 public:
  TreeWriter(File& f, Header h, uint64_t n, std::string name);
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;
  // The next entry (key of the header's key size) in (key, record) order.
  Status add(const char* key, uint32_t rec);
  // After the n-th entry: the pages still held, then the header.
  Status finish();

 private:
  struct Level;
  Status put_entry(size_t lv, const char* key, uint32_t rec);
  Status put_child(size_t lv, uint32_t off);
  Status close_page(size_t lv);
  Status flush(Level& v);

  File& f_;
  Header h_;
  uint64_t n_ = 0, added_ = 0;
  std::string name_;
  std::vector<Level> levels_;
  uint32_t root_ = 0;
  Status st_;
};

// Where TreeWriter puts each entry, worked out from the number of entries
// alone, so that the pages of a large index can be written by several
// threads at once, each from its own stretch of the entries, and come out
// byte for byte as TreeWriter writes them.
//
// Level 0 holds the leaves, the last level the root. The entries a level
// is given form its stream: page g takes planned(lv, g) of them, then one
// moves up as the next level's stream entry g (between pages g and g + 1),
// except after the level's last page. Child k of page g above the leaves
// is page start(lv, g) + k of the level below.
class TreeLayout {
 public:
  struct Level {
    uint64_t pages = 0, base = 0, extra = 0;
    uint64_t first_page = 0;  // page number of the level's first page
  };
  // `n` entries in pages of `max_items` (none: one empty root). TreeWriter
  // writes its pages by the same plan.
  TreeLayout(uint64_t n, int max_items);
  const std::vector<Level>& levels() const { return levels_; }
  uint64_t planned(size_t lv, uint64_t g) const {
    const Level& v = levels_[lv];
    return v.base + (g < v.extra ? 1 : 0);
  }
  // The stream index of page g's first entry.
  uint64_t start(size_t lv, uint64_t g) const {
    const Level& v = levels_[lv];
    return g * (v.base + 1) + std::min(g, v.extra);
  }
  // The page g of stream entry i and its slot k there; k == planned(lv, g)
  // for the entry that moves up.
  void locate(size_t lv, uint64_t i, uint64_t& g, uint64_t& k) const;
  // The offset of page g of level lv in the file.
  uint32_t offset(size_t lv, uint64_t g) const {
    return static_cast<uint32_t>((levels_[lv].first_page + g) * kPage);
  }
  uint32_t root() const { return offset(levels_.size() - 1, 0); }
  uint64_t total_pages() const;  // the header page too

 private:
  std::vector<Level> levels_;
};

// Writes the bytes of a page's header (its count and item offsets) and of
// its items: into `pg` (a whole page, zeroed first) with page_header and
// put_item, or as pieces at `at` in the page.
void page_header(uint8_t* pg, const Header& h, int n);
void put_item(uint8_t* pg, const Header& h, int k, uint32_t child, uint32_t rec, const char* key);
// Where item k starts in a page, and its bytes (only the child of item n).
size_t item_offset(const Header& h, int k);
inline size_t header_bytes(const Header& h) { return 2 + 2 * static_cast<size_t>(h.max_items + 1); }

// The same for entries that are all at hand: `key_at(i)` / `rec_at(i)`
// give the i-th entry in order.
Status write_tree(File& f, Header h, size_t n,
                  const std::function<std::string_view(size_t)>& key_at,
                  const std::function<uint32_t(size_t)>& rec_at, const std::string& name);

// Where a cursor move ended: on an entry, or on none (the cursor is then
// invalid). Named rather than bool because a Result<bool> in a condition
// tests the status, not the value.
enum class Pos { None, Entry };
// What insert and remove did: Made, or None when there was nothing to do.
enum class Change { None, Made };

// A decoded node page.
struct Node {
  uint32_t off = 0;
  int n = 0;
  int depth = 0;                // 0 = root
  std::vector<uint32_t> child;  // n + 1
  std::vector<uint32_t> rec;    // n
  std::string keys;             // n * key size
  bool leaf() const { return child[0] == 0; }
};

// Marks of the pages a walk has been to, set by threads walking at once.
class PageBits {
 public:
  explicit PageBits(uint64_t pages);
  // False when the page was marked already (a page reached twice).
  bool mark(uint64_t page);

 private:
  std::unique_ptr<std::atomic<uint64_t>[]> w_;
  uint64_t n_;
};

class Tree {
 public:
  // `f` stays owned by the caller. `name` is used in messages.
  Tree(File& f, std::string name);

  // Reads the header; drops cached pages when the change counter moved
  // (another station changed the file) or `force`. Call under the lock.
  Status refresh(bool force = false);
  const Header& header() const { return h_; }
  uint64_t file_pages() const { return pages_; }  // the file's size in pages
  int key_size() const { return h_.key_size; }

  // --- The cursor ------------------------------------------------------
  // All give Pos::None when no entry qualifies.
  Result<Pos> first();
  Result<Pos> last();
  Result<Pos> next();
  Result<Pos> prev();
  // First entry >= target. The key is compared over target.size() bytes
  // (at most the key size); with `rec` != 0 and a full-size key, equal keys
  // are ordered by record number too.
  Result<Pos> seek(std::string_view key, uint32_t rec = 0);
  bool valid() const { return !path_.empty(); }
  uint32_t rec() const;
  std::string_view key() const;
  void invalidate() { path_.clear(); }

  // --- Changes (call commit() afterwards) -----------------------------
  // Inserts (key, rec); with `unique` nothing is added when the key is
  // already present (Change::None then).
  Result<Change> insert(std::string_view key, uint32_t rec, bool unique);
  // Removes (key, rec); Change::None when it is not there.
  Result<Change> remove(std::string_view key, uint32_t rec);
  // Writes changed pages, then the header with the counter increased.
  Status commit();
  // Drops the changes not committed; the next step reads the file again.
  void abandon();
  bool dirty() const { return !dirty_.empty() || !freed_.empty() || header_dirty_; }

  // Every entry in order, each page visited once (a page reached twice is
  // damage: a cycle or shared page). Memory: a bit per page of the file and
  // the pages of one path. A key handed out stays valid until the next one
  // is.
  Status walk(const std::function<void(std::string_view key, uint32_t rec)>& fn);
  // The entries met on descents from the root to the given places (0 to
  // 1) of the index in key order: a key of each page on the way and one of
  // the leaf. For a check of the whole index that reads a few pages only.
  // The descents go level by level, each level's pages asked of the host
  // together, so that a cold index costs a wait per level rather than one
  // per page. The pages read stay cached. Invalidates the cursor.
  Status probes(const std::vector<double>& places,
                const std::function<void(std::string_view key, uint32_t rec)>& fn);

  // For a walk by several threads: the tree cut into pieces that follow
  // one another in key order, subtrees and the entries between them, at
  // least `want` subtrees where the tree is that deep; each subtree is then
  // walked with walk_subtree(), by any thread, all at once, marking its
  // pages in `seen` (as cut() marked the pages above them). Not while
  // changes are held.
  struct Piece {
    bool subtree = true;
    uint32_t page = 0;  // a subtree's top page
    int depth = 0;
    std::string key;  // an entry's
    uint32_t rec = 0;
  };
  Result<std::vector<Piece>> cut(size_t want, PageBits& seen);
  Status walk_subtree(const Piece& p, PageBits& seen,
                      const std::function<void(std::string_view key, uint32_t rec)>& fn);

  // Pages kept decoded in memory before the cache is emptied.
  void set_cache_limit(size_t pages) { cache_limit_ = pages; }
  // Told the records of the leaf that first() or last() lands on, which a
  // screen is about to show: their table pages can be asked for together.
  void on_end_leaf(std::function<void(const std::vector<uint32_t>& recs)> fn) {
    leaf_read_ = std::move(fn);
  }

 private:
  struct Frame {
    std::shared_ptr<Node> node;
    int i;  // key index in the last frame, child index above it
  };
  Status corrupt(const std::string& what) const;
  // `keep`: the page goes into the cache.
  Result<std::shared_ptr<Node>> load(uint32_t off, int depth, bool keep = true);
  Result<std::shared_ptr<Node>> load_child(const Node& parent, int i);
  // The entries below page `top` in order; `shared`: walks of other
  // threads go on meanwhile (the file's pages only, no cache).
  Status walk_below(uint32_t top, int top_depth, PageBits& seen,
                    const std::function<void(std::string_view, uint32_t)>& fn, bool shared);
  // Reads and checks the page at `off` into `node` (its buffers reused);
  // parse_node the same of the page's bytes at hand.
  Status read_node(uint32_t off, int depth, Node& node);
  // With `items`, the keys stay in `pg`: items[i] points at item i's.
  Status parse_node(uint32_t off, int depth, const uint8_t* pg, Node& node,
                    std::vector<const uint8_t*>* items = nullptr);
  Status ensure_height();
  Result<Pos> to_end(bool top);
  Status set_height(int h);
  void trim_cache();
  Result<Pos> descend_first(std::shared_ptr<Node> n);
  Result<Pos> descend_last(std::shared_ptr<Node> n);
  Result<Pos> climb_next();
  Result<Pos> climb_prev();
  Result<uint32_t> alloc_page();
  void free_page(uint32_t off);
  void mark(const std::shared_ptr<Node>& n) { dirty_[n->off] = n; }
  std::shared_ptr<Node> new_node(uint32_t off, int depth);
  Status fix_underflow(std::vector<Frame>& path);
  // The invariant checks of a change (only where KORV_ASSERT is on): the
  // ranges the frames of its path put on the pages below them, whether its
  // pages were in order inside them, and the pages it made or touched.
  using Bound = std::optional<std::pair<std::string, uint32_t>>;  // an entry; none: open
  using Range = std::pair<Bound, Bound>;
  void check_begin(const std::vector<Frame>& path);
  void check_sibling(const std::vector<Frame>& path, size_t d, int i,
                     const std::shared_ptr<Node>& sibling);
  void check_touched(const std::shared_ptr<Node>& n);
  void check_end();
  bool in_order(const Node& n, const Range& range) const;
  Range child_range(const Node& p, int i, const Range& range) const;
  Result<Change> insert_impl(std::string_view key, uint32_t rec, bool unique);
  Result<Change> remove_impl(std::string_view key, uint32_t rec);
  std::string encode(const Node& n) const;
  void drop_cache();

  File& f_;
  std::string name_;
  Header h_;
  bool have_header_ = false;
  bool header_dirty_ = false;
  uint64_t pages_ = 0;  // file size in pages
  int height_ = 0;      // 0 unknown
  std::unordered_map<uint32_t, std::shared_ptr<Node>> cache_;
  std::unordered_map<uint32_t, std::shared_ptr<Node>> dirty_;
  std::vector<std::pair<uint32_t, uint32_t>> freed_;  // page, link written into it
  std::vector<uint32_t> fresh_;  // pages taken in this change that the old tree does not use
  std::vector<Frame> path_;
  size_t cache_limit_ = 16384;  // about 20 MB of decoded pages
  std::function<void(const std::vector<uint32_t>&)> leaf_read_;
  std::vector<Range> check_ranges_;  // per frame of the change's path
  bool check_sound_ = false;
  std::vector<std::shared_ptr<Node>> check_touched_;
};

}  // namespace runtime::ntx
