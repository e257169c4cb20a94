#include "runtime/ntx/ntx_sort.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime::ntx {

namespace {

constexpr size_t kDefaultMemory = 48u << 20;
constexpr int kMaxThreads = 16;
constexpr size_t kMaxRunBuffer = 256u << 10;  // read buffer of one run while merging
constexpr size_t kMinRunBuffer = 16u << 10;   // below that, runs are merged in passes
constexpr size_t kWriteBuffer = 256u << 10;

std::atomic<size_t> g_memory{0};
std::atomic<int> g_threads{0};

// The first eight key bytes as a number that orders as memcmp does.
uint64_t prefix_of(const char* k, size_t ks) {
  uint64_t p = 0;
  if (ks >= 8) {
    std::memcpy(&p, k, 8);
    return __builtin_bswap64(p);
  }
  for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < ks ? static_cast<unsigned char>(k[i]) : 0u);
  return p;
}

uint64_t word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// memcmp's order over n bytes, a word at a time: the keys of a table share
// long beginnings (a family name, a code's prefix), and a library call per
// comparison costs more than the bytes.
inline int compare(const char* a, const char* b, size_t n) {
  while (n >= 8) {
    uint64_t x = word(a), y = word(b);
    if (x != y) return x < y ? -1 : 1;
    a += 8;
    b += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

uint32_t get_rec(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

struct Item {
  uint64_t pre;
  uint32_t idx;
};

struct Chunk {
  std::unique_ptr<char[]> keys;  // cap keys, left uninitialised: only what is filled is touched
  std::vector<Item> items;       // sorted, after the sort
  uint32_t first = 0;            // record number of keys[0]
  uint32_t n = 0;
  bool sorted = false;
};

}  // namespace

SortLimits sort_limits() {
  SortLimits l;
  l.memory = g_memory.load();
  l.threads = g_threads.load();
  if (l.memory == 0) l.memory = kDefaultMemory;
  return l;
}

void set_sort_limits(SortLimits lim) {
  g_memory.store(lim.memory);
  g_threads.store(std::min(lim.threads, kMaxThreads));
}

struct KeySorter::Impl {
  Impl(Env& e, std::string n, int key_size, bool u, SortLimits l)
      : env(e),
        name(std::move(n)),
        ks(static_cast<size_t>(key_size)),
        entry(ks + 4),
        unique(u),
        lim(l) {
    lim.memory = std::max<size_t>(lim.memory, 4096);
    // The processors this process may run on, not the machine's.
    lim.threads = std::clamp(lim.threads > 0 ? lim.threads : e.cpus(), 1, kMaxThreads);
    const size_t nchunks = lim.threads == 1 ? 1 : static_cast<size_t>(lim.threads) + 1;
    cap = std::max<size_t>(16, lim.memory / nchunks / (ks + sizeof(Item)));
    chunks.resize(nchunks);
    for (size_t i = 0; i < nchunks; ++i) free_chunks.push_back(static_cast<int>(i));
    for (int t = 1; t < lim.threads; ++t) workers.emplace_back([this] { work(); });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> g(mu);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }

  Env& env;
  const std::string name;
  const size_t ks, entry;  // key bytes; key bytes and the record number in a run
  const bool unique;
  SortLimits lim;
  size_t cap = 0;  // keys per chunk
  uint32_t next_rec = 1;

  std::vector<Chunk> chunks;
  int cur = -1;  // the chunk being filled

  // Shared with the workers.
  std::mutex mu;
  std::condition_variable wake, done;
  std::deque<int> tasks;  // chunks to sort (and spill in spill mode)
  std::deque<int> free_chunks;
  std::vector<int> kept;  // sorted chunks held in memory
  int busy = 0;           // tasks taken but not finished
  bool spill_mode = false;
  bool stop = false;
  Status err;
  std::vector<std::thread> workers;

  // The temporary file and its runs (offset, entries).
  std::unique_ptr<Env::NewFile> spill;
  uint64_t spill_end = 0;
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  uint64_t total = 0;  // entries the merge gives
  bool finished = false;

  void work() {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      wake.wait(g, [&] { return stop || !tasks.empty(); });
      if (stop) return;
      int c = tasks.front();
      tasks.pop_front();
      ++busy;
      g.unlock();
      run_task(c);
      g.lock();
      --busy;
      done.notify_all();
    }
  }

  // Sorts chunk c, then spills it in spill mode; otherwise it is kept. On
  // the caller's thread when there are no workers. A negative c is part
  // -c - 1 of a parallel merge.
  void run_task(int c) {
    if (c < 0) {
      merge_part(static_cast<size_t>(-c - 1));
      return;
    }
    Chunk& ch = chunks[static_cast<size_t>(c)];
    if (!ch.sorted) sort_chunk(ch);
    bool to_disk = false;
    {
      std::lock_guard<std::mutex> g(mu);
      if (!spill_mode) {
        kept.push_back(c);
        return;
      }
      to_disk = err.is_ok();  // after an error the chunk is only given back
    }
    Status s = to_disk ? write_run(ch) : Status::ok();
    std::lock_guard<std::mutex> g(mu);
    if (!s.is_ok() && err.is_ok()) err = s;
    free_locked(c);
  }

  void release(int c) {
    std::lock_guard<std::mutex> g(mu);
    free_locked(c);
  }

  void free_locked(int c) {
    Chunk& ch = chunks[static_cast<size_t>(c)];
    ch.items.clear();
    ch.n = 0;
    ch.sorted = false;
    free_chunks.push_back(c);
  }

  void sort_chunk(Chunk& ch) {
    const char* kd = ch.keys.get();
    const size_t k = ks;
    ch.items.resize(ch.n);
    for (uint32_t i = 0; i < ch.n; ++i) ch.items[i] = {prefix_of(kd + i * k, k), i};
    std::sort(ch.items.begin(), ch.items.end(), [kd, k](const Item& a, const Item& b) {
      if (a.pre != b.pre) return a.pre < b.pre;
      if (k > 8) {
        int c = compare(kd + a.idx * k + 8, kd + b.idx * k + 8, k - 8);
        if (c) return c < 0;
      }
      return a.idx < b.idx;
    });
    if (unique) {
      auto same = [kd, k](const Item& a, const Item& b) {
        return a.pre == b.pre &&
               (k <= 8 || std::memcmp(kd + a.idx * k + 8, kd + b.idx * k + 8, k - 8) == 0);
      };
      ch.items.erase(std::unique(ch.items.begin(), ch.items.end(), same), ch.items.end());
    }
    arrange(ch);
    ch.sorted = true;
  }

  // Moves the keys into sorted order in place (following the permutation's
  // cycles), so that the merge and the spill read them one after the
  // other instead of jumping through the chunk. items[i].idx still gives
  // the record.
  void arrange(Chunk& ch) {
    const size_t n = ch.items.size();
    char* kd = ch.keys.get();
    std::vector<bool> moved(n, false);
    std::vector<char> tmp(ks);
    if (n < ch.n) {
      // Deduplicated: gather the survivors to the front first.
      std::vector<char> out(n * ks);
      for (size_t i = 0; i < n; ++i)
        std::memcpy(out.data() + i * ks, kd + static_cast<size_t>(ch.items[i].idx) * ks, ks);
      std::memcpy(kd, out.data(), n * ks);
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      if (moved[i]) continue;
      size_t j = i;
      std::memcpy(tmp.data(), kd + i * ks, ks);
      for (;;) {
        moved[j] = true;
        const size_t from = ch.items[j].idx;
        if (from == i) {
          std::memcpy(kd + j * ks, tmp.data(), ks);
          break;
        }
        std::memcpy(kd + j * ks, kd + from * ks, ks);
        j = from;
      }
    }
  }

  Status write_run(const Chunk& ch) {
    const uint64_t n = ch.items.size();
    uint64_t off;
    {
      std::lock_guard<std::mutex> g(mu);
      off = spill_end;
      spill_end += n * entry;
      runs.emplace_back(off, n);
    }
    std::vector<char> buf;
    buf.reserve(std::max(kWriteBuffer, entry));
    for (const Item& it : ch.items) {
      const uint32_t rec = ch.first + it.idx;
      const size_t at = buf.size();
      buf.resize(at + entry);
      std::memcpy(buf.data() + at, ch.keys.get() + static_cast<size_t>(&it - ch.items.data()) * ks,
                  ks);
      std::memcpy(buf.data() + at + ks, &rec, 4);
      if (buf.size() + entry > kWriteBuffer) {
        if (Status s = spill->file().write(off, buf.data(), buf.size()); !s.is_ok()) return s;
        off += buf.size();
        buf.clear();
      }
    }
    if (!buf.empty()) return spill->file().write(off, buf.data(), buf.size());
    return Status::ok();
  }

  Status open_spill() {
    if (spill) return Status::ok();
    auto nf = env.create_replacing(name);
    if (!nf) return nf.status();
    spill = std::move(*nf);
    return Status::ok();
  }

  Status failed() {
    std::lock_guard<std::mutex> g(mu);
    return err;
  }

  // Hands chunk c on: to a worker, or sorted here without workers.
  void submit(int c) {
    if (workers.empty()) {
      run_task(c);
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu);
      tasks.push_back(c);
    }
    wake.notify_one();
  }

  // Switches to spill mode: every kept chunk goes to the file.
  Status start_spilling() {
    if (Status s = open_spill(); !s.is_ok()) return s;
    std::vector<int> to_spill;
    {
      std::lock_guard<std::mutex> g(mu);
      spill_mode = true;
      to_spill.swap(kept);
    }
    for (int c : to_spill) submit(c);
    return Status::ok();
  }

  // A chunk to fill, waiting for one when all are in use.
  Status next_chunk() {
    std::unique_lock<std::mutex> g(mu);
    if (free_chunks.empty() && !spill_mode) {
      g.unlock();
      if (Status s = start_spilling(); !s.is_ok()) return s;
      g.lock();
    }
    done.wait(g, [&] { return !free_chunks.empty() || !err.is_ok(); });
    if (!err.is_ok()) return err;
    cur = free_chunks.front();
    free_chunks.pop_front();
    Chunk& ch = chunks[static_cast<size_t>(cur)];
    ch.first = next_rec;
    ch.n = 0;
    ch.sorted = false;
    if (!ch.keys) ch.keys.reset(new char[cap * ks]);
    return Status::ok();
  }

  void wait_idle() {
    std::unique_lock<std::mutex> g(mu);
    done.wait(g, [&] { return tasks.empty() && busy == 0; });
  }

  // --- Merging -----------------------------------------------------------

  struct Cursor {
    const char* key = nullptr;  // nullptr: exhausted
    uint32_t rec = 0;
    uint64_t pre = 0;
    // A kept chunk...
    const Chunk* ch = nullptr;
    size_t i = 0, end = SIZE_MAX;
    // ...or a run in the file.
    uint64_t off = 0, left = 0;  // next byte to read, entries not yet read
    std::vector<char> buf;
    size_t pos = 0, have = 0;  // entries in buf
  };

  Status advance(Cursor& c) {
    if (c.ch) {
      if (c.i >= std::min(c.end, c.ch->items.size())) {
        c.key = nullptr;
        return Status::ok();
      }
      const Item& it = c.ch->items[c.i];
      c.key = c.ch->keys.get() + c.i++ * ks;
      c.rec = c.ch->first + it.idx;
      c.pre = it.pre;
      return Status::ok();
    }
    if (c.pos == c.have) {
      if (c.left == 0) {
        c.key = nullptr;
        return Status::ok();
      }
      const uint64_t want = std::min<uint64_t>(c.left, c.buf.size() / entry);
      const size_t bytes = static_cast<size_t>(want * entry);
      auto got = spill->file().read(c.off, c.buf.data(), bytes);
      if (!got) return got.status();
      if (*got != bytes)
        return Status(Code::IoError, name + ": the temporary sort file was cut short");
      c.off += bytes;
      c.left -= want;
      c.pos = 0;
      c.have = static_cast<size_t>(want);
    }
    const char* e = c.buf.data() + c.pos++ * entry;
    c.key = e;
    c.rec = get_rec(e + ks);
    c.pre = prefix_of(e, ks);
    return Status::ok();
  }

  bool less(const Cursor& a, const Cursor& b) const {
    if (!a.key) return false;
    if (!b.key) return true;
    if (a.pre != b.pre) return a.pre < b.pre;
    if (ks > 8) {
      int c = compare(a.key + 8, b.key + 8, ks - 8);
      if (c) return c < 0;
    }
    return a.rec < b.rec;
  }

  // A tournament of losers: the winner at t[0], one comparison per level
  // for each entry handed out.
  Status merge_cursors(std::vector<Cursor>& cs,
                       const std::function<Status(const char*, uint32_t)>& out) {
    const int k = static_cast<int>(cs.size());
    if (k == 0) return Status::ok();
    for (Cursor& c : cs) {
      if (Status s = advance(c); !s.is_ok()) return s;
    }
    std::vector<int> t(static_cast<size_t>(k), -1);
    auto adjust = [&](int s, bool building) {
      for (int p = (s + k) >> 1; p > 0; p >>= 1) {
        int& at = t[static_cast<size_t>(p)];
        if (building && at < 0) {
          at = s;
          return;
        }
        if (less(cs[static_cast<size_t>(at)], cs[static_cast<size_t>(s)])) std::swap(at, s);
      }
      t[0] = s;
    };
    for (int i = 0; i < k; ++i) adjust(i, true);
    std::string last;
    bool have_last = false;
    for (;;) {
      const int w = t[0];
      Cursor& c = cs[static_cast<size_t>(w)];
      if (!c.key) break;
      if (!unique || !have_last || std::memcmp(last.data(), c.key, ks) != 0) {
        if (unique) {
          last.assign(c.key, ks);
          have_last = true;
        }
        if (Status s = out(c.key, c.rec); !s.is_ok()) return s;
      }
      if (Status s = advance(c); !s.is_ok()) return s;
      adjust(w, false);
    }
    return Status::ok();
  }

  // Cursors over runs [from, to) of the file, `bytes` of buffer each.
  std::vector<Cursor> file_cursors(size_t from, size_t to, size_t bytes) {
    std::vector<Cursor> cs(to - from);
    for (size_t i = from; i < to; ++i) {
      Cursor& c = cs[i - from];
      c.off = runs[i].first;
      c.left = runs[i].second;
      c.buf.resize(std::max(entry, bytes / entry * entry));
    }
    return cs;
  }

  size_t max_fan_in() const {
    return std::max<size_t>(2, lim.memory / std::max(kMinRunBuffer, entry * 2));
  }

  // Merges groups of runs into longer ones in a new file until one pass
  // can take them all.
  Status reduce_runs() {
    const size_t fan = max_fan_in();
    while (runs.size() > fan) {
      auto nf = env.create_replacing(name);
      if (!nf) return nf.status();
      std::unique_ptr<Env::NewFile> next = std::move(*nf);
      std::vector<std::pair<uint64_t, uint64_t>> next_runs;
      uint64_t wpos = 0;
      std::vector<char> buf;
      buf.reserve(kWriteBuffer + entry);
      const size_t per = lim.memory / (fan + 1);
      for (size_t from = 0; from < runs.size(); from += fan) {
        const size_t to = std::min(runs.size(), from + fan);
        std::vector<Cursor> cs = file_cursors(from, to, per);
        const uint64_t start = wpos;
        uint64_t n = 0;
        Status s = merge_cursors(cs, [&](const char* key, uint32_t rec) -> Status {
          const size_t at = buf.size();
          buf.resize(at + entry);
          std::memcpy(buf.data() + at, key, ks);
          std::memcpy(buf.data() + at + ks, &rec, 4);
          ++n;
          if (buf.size() >= kWriteBuffer) {
            if (Status w = next->file().write(wpos, buf.data(), buf.size()); !w.is_ok()) return w;
            wpos += buf.size();
            buf.clear();
          }
          return Status::ok();
        });
        if (!s.is_ok()) return s;
        if (!buf.empty()) {
          if (Status w = next->file().write(wpos, buf.data(), buf.size()); !w.is_ok()) return w;
          wpos += buf.size();
          buf.clear();
        }
        next_runs.emplace_back(start, n);
      }
      spill = std::move(next);  // the old file goes
      runs = std::move(next_runs);
    }
    return Status::ok();
  }

  // --- Merging kept chunks in parallel ------------------------------------
  //
  // The key space is cut at sampled keys into parts; every key's entries
  // fall in one part (a cut lies between two different keys, so unique
  // keeps the same first record). Workers merge the parts, a bounded
  // number ahead of the caller, which hands each part's entries out in
  // order: the result is the serial merge's.

  struct Part {
    std::vector<size_t> from, to;                       // per kept chunk
    std::vector<std::pair<const char*, uint32_t>> out;  // its entries, in order
    bool done = false;
  };
  std::vector<Part> parts;

  size_t kept_entries() const {
    size_t n = 0;
    for (int c : kept) n += chunks[static_cast<size_t>(c)].items.size();
    return n;
  }

  bool parallel_merge_pays() const {
    return !spill && kept.size() > 1 && !workers.empty() && kept_entries() >= 4096;
  }

  // First position in chunk ch whose key is not below `key`.
  size_t lower_bound(const Chunk& ch, const char* key) const {
    size_t lo = 0, hi = ch.items.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare(ch.keys.get() + mid * ks, key, ks) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  void plan_parts() {
    const size_t want = 8 * (workers.size() + 1);
    std::vector<const char*> samples;
    for (int c : kept) {
      const Chunk& ch = chunks[static_cast<size_t>(c)];
      const size_t n = ch.items.size();
      for (size_t i = 1; i < want && n > 0; ++i)
        samples.push_back(ch.keys.get() + (i * n / want) * ks);
    }
    std::sort(samples.begin(), samples.end(),
              [this](const char* a, const char* b) { return compare(a, b, ks) < 0; });
    std::vector<const char*> cuts;
    for (size_t j = 1; j < want; ++j) {
      const char* k = samples[j * samples.size() / want];
      if (cuts.empty() || compare(cuts.back(), k, ks) < 0) cuts.push_back(k);
    }
    parts.assign(cuts.size() + 1, Part());
    for (size_t ci = 0; ci < kept.size(); ++ci) {
      const Chunk& ch = chunks[static_cast<size_t>(kept[ci])];
      size_t at = 0;
      for (size_t j = 0; j < parts.size(); ++j) {
        const size_t end = j < cuts.size() ? lower_bound(ch, cuts[j]) : ch.items.size();
        parts[j].from.push_back(at);
        parts[j].to.push_back(end);
        at = end;
      }
    }
  }

  void merge_part(size_t j) {
    Part& p = parts[j];
    std::vector<Cursor> cs(kept.size());
    size_t n = 0;
    for (size_t ci = 0; ci < kept.size(); ++ci) {
      cs[ci].ch = &chunks[static_cast<size_t>(kept[ci])];
      cs[ci].i = p.from[ci];
      cs[ci].end = p.to[ci];
      n += p.to[ci] - p.from[ci];
    }
    p.out.reserve(n);
    // Reading kept chunks cannot fail.
    (void)merge_cursors(cs, [&p](const char* key, uint32_t rec) {
      p.out.emplace_back(key, rec);
      return Status::ok();
    });
    std::lock_guard<std::mutex> g(mu);
    p.done = true;
  }

  Status merge_parallel(const std::function<Status(const char*, uint32_t)>& out) {
    plan_parts();
    const size_t ahead = 2 * (workers.size() + 1);
    size_t next = 0;
    auto submit_upto = [&](size_t end) {
      for (; next < std::min(end, parts.size()); ++next) submit(-static_cast<int>(next) - 1);
    };
    submit_upto(ahead);
    Status st = Status::ok();
    for (size_t j = 0; j < parts.size(); ++j) {
      {
        std::unique_lock<std::mutex> g(mu);
        done.wait(g, [&] { return parts[j].done; });
      }
      for (size_t i = 0; i < parts[j].out.size() && st.is_ok(); ++i)
        st = out(parts[j].out[i].first, parts[j].out[i].second);
      std::vector<std::pair<const char*, uint32_t>>().swap(parts[j].out);
      if (!st.is_ok()) break;
      submit_upto(j + 1 + ahead);
    }
    wait_idle();  // no worker is left on a part
    parts.clear();
    return st;
  }

  std::vector<Cursor> final_cursors() {
    if (!spill) {
      std::vector<Cursor> cs(kept.size());
      for (size_t i = 0; i < kept.size(); ++i) cs[i].ch = &chunks[static_cast<size_t>(kept[i])];
      return cs;
    }
    const size_t per = std::min(kMaxRunBuffer, lim.memory / std::max<size_t>(1, runs.size()));
    return file_cursors(0, runs.size(), per);
  }
};

KeySorter::KeySorter(Env& env, std::string index_name, int key_size, bool unique, SortLimits lim)
    : p_(std::make_unique<Impl>(env, std::move(index_name), key_size, unique, lim)) {}

KeySorter::~KeySorter() = default;

Result<char*> KeySorter::slot() {
  Impl& m = *p_;
  if (m.cur < 0 || m.chunks[static_cast<size_t>(m.cur)].n == m.cap) {
    if (m.cur >= 0) m.submit(m.cur);
    m.cur = -1;
    if (Status s = m.next_chunk(); !s.is_ok()) return s;
  }
  if (m.next_rec == 0xFFFFFFFFu) return Status(Code::Invalid, m.name + ": too many keys");
  Chunk& ch = m.chunks[static_cast<size_t>(m.cur)];
  char* at = ch.keys.get() + static_cast<size_t>(ch.n) * m.ks;
  ++ch.n;
  ++m.next_rec;
  return at;
}

Status KeySorter::add(const char* key) {
  auto at = slot();
  if (!at) return at.status();
  std::memcpy(*at, key, p_->ks);
  return Status::ok();
}

Result<uint64_t> KeySorter::finish() {
  Impl& m = *p_;
  if (m.finished) return m.total;
  if (m.cur >= 0) {
    if (m.chunks[static_cast<size_t>(m.cur)].n > 0) {
      m.submit(m.cur);
    } else {
      m.release(m.cur);
    }
    m.cur = -1;
  }
  m.wait_idle();
  if (Status s = m.failed(); !s.is_ok()) return s;
  if (m.spill) {
    // Spill mode: what is still kept goes to the file too.
    std::vector<int> rest;
    {
      std::lock_guard<std::mutex> g(m.mu);
      rest.swap(m.kept);
    }
    for (int c : rest) m.submit(c);
    m.wait_idle();
    if (Status s = m.failed(); !s.is_ok()) return s;
    for (Chunk& ch : m.chunks) {
      ch.keys.reset();
      std::vector<Item>().swap(ch.items);
    }
    if (Status s = m.reduce_runs(); !s.is_ok()) return s;
  }
  m.finished = true;
  if (!m.unique) {
    m.total = m.next_rec - 1;
  } else if (!m.spill && m.kept.size() == 1) {
    m.total = m.chunks[static_cast<size_t>(m.kept[0])].items.size();
  } else {
    uint64_t n = 0;
    auto count = [&](const char*, uint32_t) {
      ++n;
      return Status::ok();
    };
    Status s;
    if (m.parallel_merge_pays()) {
      s = m.merge_parallel(count);
    } else {
      std::vector<Impl::Cursor> cs = m.final_cursors();
      s = m.merge_cursors(cs, count);
    }
    if (!s.is_ok()) return s;
    m.total = n;
  }
  return m.total;
}

Status KeySorter::merge(const std::function<Status(const char* key, uint32_t rec)>& out) {
  Impl& m = *p_;
  if (!m.finished) {
    auto r = finish();
    if (!r) return r.status();
  }
  if (m.parallel_merge_pays()) return m.merge_parallel(out);
  std::vector<Impl::Cursor> cs = m.final_cursors();
  return m.merge_cursors(cs, out);
}

bool KeySorter::spilled() const { return p_->spill != nullptr; }
int KeySorter::threads() const { return p_->lim.threads; }

}  // namespace runtime::ntx
