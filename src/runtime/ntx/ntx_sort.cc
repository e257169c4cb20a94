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

#include "runtime/base/bytes.h"
#include "runtime/base/invariant.h"
#include "runtime/base/progress.h"

namespace runtime::ntx {

namespace {

constexpr size_t kDefaultMemory = 36u << 20;
constexpr int kMaxThreads = 64;
constexpr size_t kMaxRunBuffer = 256u << 10;  // read buffer of one run while merging
constexpr size_t kMinRunBuffer = 4u << 10;    // below that, runs are merged in passes
constexpr size_t kWriteBuffer = 256u << 10;
constexpr uint64_t kFirstSampleStep = 64;   // every so many entries of a run on file
constexpr size_t kLeafBuffer = 256u << 10;  // whole leaves written at once
constexpr size_t kPageBuffers = kLeafBuffer + (64u << 10) * 4;  // a writing thread's

std::atomic<size_t> g_memory{0};
std::atomic<int> g_threads{0};

uint64_t word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}

// Eight key bytes from `k` on (fewer when the key ends, the rest zero) as a
// number that orders as memcmp does.
uint64_t prefix_of(const char* k, size_t left) {
  if (left >= 8) return word(k);
  uint64_t w = 0;
  std::memcpy(&w, k, left);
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
  uint64_t pre;  // eight bytes of the key, from the depth being sorted on
  uint32_t idx;  // the key's place in its chunk
};

// Sorts items on their keys' bytes from `depth` on (pre holding the eight
// there), equal keys by place: each group of equal eight bytes is sorted
// again on the next eight, so most comparisons are of two numbers, not of
// two keys in the chunk.
void refine_sort(Item* b, Item* e, const char* kd, size_t ks, size_t depth) {
  if (e - b < 2) return;
  if (depth + 8 >= ks) {
    std::sort(b, e, [](const Item& x, const Item& y) {
      return x.pre != y.pre ? x.pre < y.pre : x.idx < y.idx;
    });
    return;
  }
  std::sort(b, e, [](const Item& x, const Item& y) { return x.pre < y.pre; });
  for (Item* g = b; g < e;) {
    Item* h = g + 1;
    while (h < e && h->pre == g->pre) ++h;
    if (h - g > 1) {
      for (Item* x = g; x < h; ++x)
        x->pre = prefix_of(kd + static_cast<size_t>(x->idx) * ks + depth + 8, ks - depth - 8);
      refine_sort(g, h, kd, ks, depth + 8);
    }
    g = h;
  }
}

// Tasks for the sorter's threads; the caller's thread helps while it waits.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int t = 1; t < threads; ++t) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  int size() const { return static_cast<int>(threads_.size()) + 1; }
  void submit(std::function<void()> f) {
    if (threads_.empty()) {
      f();
      return;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      q_.push_back(std::move(f));
    }
    wake_.notify_one();
  }
  // Runs queued tasks here until `done` holds (checked under the pool's
  // lock, so that what the tasks set is seen).
  void help_until(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      if (done()) return;
      if (!q_.empty()) {
        std::function<void()> f = std::move(q_.front());
        q_.pop_front();
        g.unlock();
        f();
        g.lock();
        finished_.notify_all();
        continue;
      }
      finished_.wait(g);
    }
  }
  // Runs task(0) .. task(n - 1) on the pool's threads and this one, and
  // gives the first failure in task order. `done(j)`, when given, runs
  // under the pool's lock as task j ends (what the tasks share is read
  // there too).
  Status each(size_t n, const std::function<Status(size_t)>& task,
              const std::function<void(size_t)>& done = nullptr) {
    std::vector<Status> st(n);
    size_t left = n;
    for (size_t j = 0; j < n; ++j) {
      submit([&, j] {
        Status s = task(j);
        std::lock_guard<std::mutex> g(mu_);
        st[j] = s;
        if (done) done(j);
        --left;
      });
    }
    help_until([&] { return left == 0; });
    for (const Status& s : st) {
      if (!s.is_ok()) return s;
    }
    return Status::ok();
  }
  // For what the tasks share with the caller.
  std::mutex& mu() { return mu_; }
  void changed() {
    std::lock_guard<std::mutex> g(mu_);
    finished_.notify_all();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> g(mu_);
    for (;;) {
      wake_.wait(g, [&] { return stop_ || !q_.empty(); });
      if (stop_) return;
      std::function<void()> f = std::move(q_.front());
      q_.pop_front();
      g.unlock();
      f();
      g.lock();
      finished_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_, finished_;
  std::deque<std::function<void()>> q_;
  bool stop_ = false;
};

// A sorted run written to the temporary file: its entries (key bytes, then
// the record as four bytes) and every step-th one's key kept in memory.
struct FileRun {
  uint64_t off = 0, n = 0;
  uint64_t step = kFirstSampleStep;  // fixed while the run is written
  std::string samples;               // key of entry i * step, one after the other
  bool written = false;              // its samples are all there
};

struct Chunk {
  std::unique_ptr<char[]> keys;  // cap keys, left uninitialised: only what is filled is touched
  std::vector<Item> items;
  std::vector<std::pair<size_t, size_t>> slices;  // sorted stretches of items
  uint32_t first = 0;                             // record number of keys[0]
  uint32_t n = 0;
  enum class State { Free, Filling, Sorting, Kept, Spilling } state = State::Free;
  int pending = 0;  // tasks of the chunk not finished (under the pool's lock)
};

// A sorted sequence the merges read: a slice of a chunk in memory, or a
// run on the file.
struct Source {
  const Chunk* ch = nullptr;
  size_t b = 0, e = 0;  // items of the slice
  const FileRun* run = nullptr;
  uint64_t size() const { return run ? run->n : e - b; }
};

// A stretch of the key space: from and to in each source, and its first
// entry's place among all the merged entries.
struct Part {
  std::vector<uint64_t> from, to;
  uint64_t start = 0, count = 0;
  std::string floor;  // its first key's first bytes, as far as parts are cut (none: the first)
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
        lim(fix(l, e)),
        pool(lim.threads) {
    // Two chunks: one filled while the other is sorted and written out.
    cap = std::max<size_t>(16, lim.memory / 2 / (ks + sizeof(Item)));
    sample_limit = std::max<size_t>(4096, lim.memory / 8);
    cut = ks;
  }

  static SortLimits fix(SortLimits l, Env& e) {
    l.memory = std::max<size_t>(l.memory, 4096);
    // The processors this process may run on, not the machine's.
    l.threads = std::clamp(l.threads > 0 ? l.threads : e.cpus(), 1, kMaxThreads);
    return l;
  }

  ~Impl() {
    // No task may outlive what it works on.
    pool.help_until([&] { return busy == 0; });
  }

  Env& env;
  const std::string name;
  const size_t ks, entry;  // key bytes; key bytes and the record number in a run
  const bool unique;
  const SortLimits lim;
  Pool pool;
  size_t cap = 0;  // keys per chunk
  size_t sample_limit = 0;
  size_t cut = 0;  // parts are cut between keys that differ in these first bytes
  uint32_t next_rec = 1;

  Chunk chunks[2];
  int cur = -1;  // the chunk being filled

  // Shared with the tasks, under pool.mu().
  int busy = 0;  // chunks being sorted or written out
  bool spill_mode = false;
  Status err;
  std::vector<FileRun> runs;
  uint64_t spill_end = 0;
  uint64_t sample_step = kFirstSampleStep;
  size_t sample_bytes = 0;

  std::unique_ptr<Env::NewFile> spill;
  bool finished = false;
  uint64_t total = 0;
  std::vector<Source> sources;  // of the final merge
  std::vector<Part> parts;

  // Keys of a sorted slice stand in its order (arrange()).
  const char* key_at(const Source& s, uint64_t i) const {
    return s.ch->keys.get() + static_cast<size_t>(s.b + i) * ks;
  }

  void fail(const Status& s) {
    std::lock_guard<std::mutex> g(pool.mu());
    if (err.is_ok()) err = s;
  }
  Status failed() {
    std::lock_guard<std::mutex> g(pool.mu());
    return err;
  }

  // --- Sorting a chunk -----------------------------------------------------

  // Every thread sorts a slice; the last to finish hands the chunk on.
  void sort_chunk(int c) {
    Chunk& ch = chunks[c];
    ch.items.resize(ch.n);
    const size_t nslices = std::clamp<size_t>(ch.n / 4096, 1, static_cast<size_t>(pool.size()));
    ch.slices.clear();
    for (size_t s = 0; s < nslices; ++s)
      ch.slices.emplace_back(s * ch.n / nslices, (s + 1) * ch.n / nslices);
    {
      std::lock_guard<std::mutex> g(pool.mu());
      ch.state = Chunk::State::Sorting;
      ch.pending = static_cast<int>(nslices);
      ++busy;
    }
    for (size_t s = 0; s < nslices; ++s) {
      pool.submit([this, c, s] {
        Chunk& k = chunks[c];
        sort_slice(k, k.slices[s]);
        bool last;
        {
          std::lock_guard<std::mutex> g(pool.mu());
          last = --k.pending == 0;
        }
        if (last) sorted(c);
      });
    }
  }

  void sort_slice(Chunk& ch, std::pair<size_t, size_t>& sl) {
    const char* kd = ch.keys.get();
    Item* b = ch.items.data() + sl.first;
    Item* e = ch.items.data() + sl.second;
    for (Item* it = b; it < e; ++it) {
      it->idx = static_cast<uint32_t>(it - ch.items.data());
      it->pre = prefix_of(kd + static_cast<size_t>(it->idx) * ks, ks);
    }
    refine_sort(b, e, kd, ks, 0);
    if (unique) {
      // The first record of each key in the slice; the merges drop the
      // later ones of other slices.
      Item* out = b;
      for (Item* it = b; it < e; ++it) {
        if (out > b && std::memcmp(kd + static_cast<size_t>(out[-1].idx) * ks,
                                   kd + static_cast<size_t>(it->idx) * ks, ks) == 0)
          continue;
        *out++ = *it;
      }
      sl.second = static_cast<size_t>(out - ch.items.data());
    }
    arrange(ch, sl.first, sl.second, static_cast<size_t>(e - ch.items.data()));
  }

  // Moves the slice's keys into their sorted order, the key of items[i] to
  // place i, so that the merges read them one after the other (items[i].idx
  // still gives the record). `end`: where the slice's keys ended before a
  // unique index dropped some of its items.
  void arrange(Chunk& ch, size_t b, size_t e, size_t end) {
    char* kd = ch.keys.get();
    if (e < end) {
      // Some keys were dropped: the survivors are gathered in a copy.
      std::vector<char> out((e - b) * ks);
      for (size_t i = b; i < e; ++i)
        std::memcpy(out.data() + (i - b) * ks, kd + static_cast<size_t>(ch.items[i].idx) * ks, ks);
      std::memcpy(kd + b * ks, out.data(), out.size());
      return;
    }
    // Following the permutation's cycles, a key moved once.
    std::vector<bool> moved(e - b, false);
    std::vector<char> tmp(ks);
    for (size_t i = b; i < e; ++i) {
      if (moved[i - b]) continue;
      size_t j = i;
      std::memcpy(tmp.data(), kd + i * ks, ks);
      for (;;) {
        moved[j - b] = true;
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

  // A sorted chunk: kept, or written out in spill mode.
  void sorted(int c) {
    bool to_disk;
    {
      std::lock_guard<std::mutex> g(pool.mu());
      to_disk = spill_mode;
      if (!to_disk) {
        chunks[c].state = Chunk::State::Kept;
        --busy;
      }
    }
    if (to_disk) {
      write_chunk(c);
    } else {
      pool.changed();
    }
  }

  // Writes chunk c as one run: its slices merged in parts of the key space
  // by all threads, each part at its place in the file.
  void write_chunk(int c) {
    Chunk& ch = chunks[c];
    std::vector<Source> src;
    for (const auto& sl : ch.slices) src.push_back({&ch, sl.first, sl.second, nullptr});
    uint64_t n = 0;
    for (const Source& s : src) n += s.size();
    const size_t want = n < 8192 ? 1 : static_cast<size_t>(pool.size()) * 2;
    auto plan = std::make_shared<std::vector<Part>>(plan_parts(src, want));
    size_t run_index;
    {
      std::lock_guard<std::mutex> g(pool.mu());
      ch.state = Chunk::State::Spilling;
      run_index = runs.size();
      FileRun r;
      r.off = spill_end;
      r.n = n;
      r.step = sample_step;
      runs.push_back(std::move(r));
      spill_end += n * entry;
      ch.pending = static_cast<int>(plan->size());
    }
    uint64_t at = 0;
    for (Part& p : *plan) {
      p.start = at;
      for (size_t s = 0; s < src.size(); ++s) p.count += p.to[s] - p.from[s];
      at += p.count;
    }
    auto samples = std::make_shared<std::vector<std::string>>(plan->size());
    for (size_t j = 0; j < plan->size(); ++j) {
      pool.submit([this, c, j, plan, samples, src, run_index] {
        uint64_t off, step;
        {
          std::lock_guard<std::mutex> g(pool.mu());
          off = runs[run_index].off;
          step = runs[run_index].step;
        }
        if (failed().is_ok()) {
          Status s = write_part(src, (*plan)[j], off, step, (*samples)[j]);
          if (!s.is_ok()) fail(s);
        }
        bool last;
        {
          std::lock_guard<std::mutex> g(pool.mu());
          last = --chunks[c].pending == 0;
        }
        if (last) spilled(c, run_index, *samples);
      });
    }
  }

  Status write_part(const std::vector<Source>& src, const Part& p, uint64_t run_off, uint64_t step,
                    std::string& samples) {
    std::vector<Cursor> cs = cursors(src, p, 0);
    std::vector<char> buf;
    buf.reserve(kWriteBuffer + entry);
    uint64_t i = p.start;
    uint64_t wpos = run_off + p.start * entry;
    Status s = merge_cursors(cs, false, [&](const char* key, uint32_t rec) -> Status {
      if (i % step == 0) samples.append(key, ks);
      ++i;
      const size_t at = buf.size();
      buf.resize(at + entry);
      std::memcpy(buf.data() + at, key, ks);
      std::memcpy(buf.data() + at + ks, &rec, 4);
      if (buf.size() >= kWriteBuffer) {
        if (Status w = write_spill(wpos, buf); !w.is_ok()) return w;
        wpos += buf.size();
        buf.clear();
      }
      return Status::ok();
    });
    if (s.is_ok() && !buf.empty()) s = write_spill(wpos, buf);
    return s;
  }

  // One write at a time: the file system lets one writer into a file at
  // once, and threads queued in the kernel spin on its lock.
  Status write_spill(uint64_t at, const std::vector<char>& buf) {
    std::lock_guard<std::mutex> g(spill_mu);
    return spill->file().write(at, buf.data(), buf.size());
  }
  std::mutex spill_mu;

  // The chunk is on the file: its samples join the run's, and it is free.
  void spilled(int c, size_t run_index, std::vector<std::string>& parts_samples) {
    {
      std::lock_guard<std::mutex> g(pool.mu());
      FileRun& r = runs[run_index];
      for (std::string& s : parts_samples) {
        r.samples += s;
        sample_bytes += s.size();
      }
      r.written = true;
      thin_samples_locked();
      Chunk& ch = chunks[c];
      ch.items.clear();
      ch.slices.clear();
      ch.n = 0;
      ch.state = Chunk::State::Free;
      --busy;
    }
    pool.changed();
  }

  // Too many samples for the memory: every other one goes, from every run
  // sampled that densely (a run still being written keeps its step: its
  // parts take samples at it).
  void thin_samples_locked() {
    while (sample_bytes > sample_limit) {
      const uint64_t next = sample_step * 2;
      size_t bytes = 0;
      for (FileRun& r : runs) {
        while (r.written && r.step < next) {
          std::string kept;
          for (size_t i = 0; i * ks < r.samples.size(); i += 2) kept.append(r.samples, i * ks, ks);
          r.samples = std::move(kept);
          r.step *= 2;
        }
        bytes += r.samples.size();
      }
      sample_step = next;
      if (bytes == sample_bytes) break;  // a sample a run is all that is left
      sample_bytes = bytes;
    }
  }

  Status open_spill() {
    if (spill) return Status::ok();
    auto nf = env.create_replacing(name);
    if (!nf) return nf.status();
    spill = std::move(*nf);
    return Status::ok();
  }

  // A chunk to fill, waiting for one when both are in use; the kept ones
  // go to the file when there is none left.
  Status next_chunk() {
    for (;;) {
      bool none_free = false, some_kept = false;
      {
        std::lock_guard<std::mutex> g(pool.mu());
        if (!err.is_ok()) return err;
        for (int c = 0; c < 2; ++c) {
          if (chunks[c].state == Chunk::State::Free && cur < 0) cur = c;
          some_kept |= chunks[c].state == Chunk::State::Kept;
        }
        none_free = cur < 0;
      }
      if (!none_free) break;
      if (some_kept) {
        // The file first: a chunk sorted from now on goes straight to it.
        if (Status s = open_spill(); !s.is_ok()) return s;
        std::vector<int> kept;
        {
          std::lock_guard<std::mutex> g(pool.mu());
          spill_mode = true;
          for (int c = 0; c < 2; ++c) {
            if (chunks[c].state != Chunk::State::Kept) continue;
            chunks[c].state = Chunk::State::Spilling;
            ++busy;
            kept.push_back(c);
          }
        }
        for (int c : kept) write_chunk(c);
      }
      pool.help_until([&] {
        return !err.is_ok() || chunks[0].state == Chunk::State::Free ||
               chunks[1].state == Chunk::State::Free || chunks[0].state == Chunk::State::Kept ||
               chunks[1].state == Chunk::State::Kept;
      });
    }
    Chunk& ch = chunks[cur];
    ch.state = Chunk::State::Filling;
    ch.first = next_rec;
    ch.n = 0;
    if (!ch.keys) ch.keys.reset(new char[cap * ks]);
    return Status::ok();
  }

  // Hands the chunk being filled on to be sorted.
  void submit_current() {
    if (cur < 0) return;
    Chunk& ch = chunks[cur];
    const int c = cur;
    cur = -1;
    if (ch.n == 0) {
      std::lock_guard<std::mutex> g(pool.mu());
      ch.state = Chunk::State::Free;
      return;
    }
    sort_chunk(c);
  }

  void wait_idle() {
    pool.help_until([&] { return busy == 0; });
  }

  // --- Merging ---------------------------------------------------------------

  struct Cursor {
    const char* key = nullptr;  // nullptr: exhausted
    uint32_t rec = 0;
    uint64_t p0 = 0, p1 = 0;  // the key's first sixteen bytes
    // A slice in memory...
    const Chunk* ch = nullptr;
    const Item* it = nullptr;
    const Item* end = nullptr;
    // ...or a run on the file.
    uint64_t off = 0, left = 0;  // next byte to read, entries not yet read
    std::vector<char> buf;
    size_t pos = 0, have = 0;  // entries in buf
    Status st;
  };

  void set_prefix(Cursor& c) const {
    c.p0 = prefix_of(c.key, ks);
    c.p1 = ks > 8 ? prefix_of(c.key + 8, ks - 8) : 0;
  }

  Status advance(Cursor& c) {
    if (c.ch) {
      if (c.it == c.end) {
        c.key = nullptr;
        return Status::ok();
      }
      c.key = c.ch->keys.get() + static_cast<size_t>(c.it - c.ch->items.data()) * ks;
      c.rec = c.ch->first + c.it->idx;
      ++c.it;
      set_prefix(c);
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
    set_prefix(c);
    return Status::ok();
  }

  bool less(const Cursor& a, const Cursor& b) const {
    if (!a.key) return false;
    if (!b.key) return true;
    if (a.p0 != b.p0) return a.p0 < b.p0;
    if (a.p1 != b.p1) return a.p1 < b.p1;
    if (ks > 16) {
      int c = compare(a.key + 16, b.key + 16, ks - 16);
      if (c) return c < 0;
    }
    return a.rec < b.rec;
  }

  // Cursors over part p of the sources; `buffer` bytes for each run on
  // the file (0: what the memory allows for one of the threads).
  std::vector<Cursor> cursors(const std::vector<Source>& src, const Part& p, size_t buffer) {
    std::vector<Cursor> cs(src.size());
    size_t files = 0;
    for (const Source& s : src) files += s.run != nullptr;
    if (buffer == 0 && files > 0) {
      // What the samples leave, less each thread's page buffers.
      const size_t threads = static_cast<size_t>(pool.size());
      const size_t left = lim.memory - std::min(lim.memory / 2, sample_bytes);
      const size_t pages = threads * kPageBuffers;
      const size_t per = (left > pages * 2 ? left - pages : left / 2) / (threads * files);
      buffer = std::clamp(per, kMinRunBuffer, kMaxRunBuffer);
    }
    for (size_t i = 0; i < src.size(); ++i) {
      const Source& s = src[i];
      Cursor& c = cs[i];
      if (s.run) {
        c.off = s.run->off + p.from[i] * entry;
        c.left = p.to[i] - p.from[i];
        c.buf.resize(std::max(entry, std::min<size_t>(buffer, c.left * entry) / entry * entry));
      } else {
        c.ch = s.ch;
        c.it = s.ch->items.data() + s.b + p.from[i];
        c.end = s.ch->items.data() + s.b + p.to[i];
      }
    }
    return cs;
  }

  // A tournament of losers: the winner at t[0], one comparison per level
  // for each entry handed out. With `dedup` (a unique index) only the
  // first entry of each key.
  Status merge_cursors(std::vector<Cursor>& cs, bool dedup,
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
    std::string last(ks, '\0');
    bool have_last = false;
    for (;;) {
      const int w = t[0];
      Cursor& c = cs[static_cast<size_t>(w)];
      if (!c.key) break;
      if (!dedup || !have_last || std::memcmp(last.data(), c.key, ks) != 0) {
        if (dedup) {
          std::memcpy(last.data(), c.key, ks);
          have_last = true;
        }
        if (Status s = out(c.key, c.rec); !s.is_ok()) return s;
      }
      if (Status s = advance(c); !s.is_ok()) return s;
      adjust(w, false);
    }
    return Status::ok();
  }

  // --- Cutting the key space into parts --------------------------------------

  // The first place in source s whose key is not below `key`.
  Result<uint64_t> lower_bound(const Source& s, const char* key) {
    uint64_t lo = 0, hi = s.size();
    if (s.run) {
      // The samples narrow it to a stretch of `step` entries, read here.
      const FileRun& r = *s.run;
      const uint64_t ns = r.samples.size() / ks;
      uint64_t a = 0, b = ns;  // samples: the first not below `key`
      while (a < b) {
        const uint64_t m = a + (b - a) / 2;
        if (compare(r.samples.data() + m * ks, key, cut) < 0) {
          a = m + 1;
        } else {
          b = m;
        }
      }
      lo = a == 0 ? 0 : (a - 1) * r.step + 1;
      hi = a < ns ? std::min<uint64_t>(r.n, a * r.step) : r.n;
      if (lo >= hi) return std::min(lo, r.n);
      std::vector<char> win(static_cast<size_t>((hi - lo) * entry));
      auto got = spill->file().read(r.off + lo * entry, win.data(), win.size());
      if (!got) return got.status();
      if (*got != win.size())
        return Status(Code::IoError, name + ": the temporary sort file was cut short");
      uint64_t x = 0, y = hi - lo;
      while (x < y) {
        const uint64_t m = x + (y - x) / 2;
        if (compare(win.data() + m * entry, key, cut) < 0) {
          x = m + 1;
        } else {
          y = m;
        }
      }
      return lo + x;
    }
    while (lo < hi) {
      const uint64_t m = lo + (hi - lo) / 2;
      if (compare(key_at(s, m), key, cut) < 0) {
        lo = m + 1;
      } else {
        hi = m;
      }
    }
    return lo;
  }

  // Up to `want` parts of about equal size, cut between two different keys
  // (so that each key's entries fall in one part, and a unique index keeps
  // the same first record).
  std::vector<Part> plan_parts(const std::vector<Source>& src, size_t want) {
    auto whole = [&] {
      Part p;
      for (const Source& s : src) {
        p.from.push_back(0);
        p.to.push_back(s.size());
      }
      return std::vector<Part>{p};
    };
    if (want <= 1) return whole();
    std::vector<const char*> cand;
    for (const Source& s : src) {
      if (s.run) {
        for (size_t i = 0; i * ks < s.run->samples.size(); ++i)
          cand.push_back(s.run->samples.data() + i * ks);
      } else {
        const uint64_t n = s.size();
        const uint64_t per = std::max<uint64_t>(1, n / (want * 8));
        for (uint64_t i = 0; i < n; i += per) cand.push_back(key_at(s, i));
      }
    }
    if (cand.size() < 2) return whole();
    std::sort(cand.begin(), cand.end(),
              [this](const char* a, const char* b) { return compare(a, b, ks) < 0; });
    std::vector<const char*> cuts;
    for (size_t j = 1; j < want; ++j) {
      const char* k = cand[j * cand.size() / want];
      if (compare(k, cand[0], cut) > 0 && (cuts.empty() || compare(cuts.back(), k, cut) < 0))
        cuts.push_back(k);
    }
    std::vector<Part> cut_parts(cuts.size() + 1);
    for (size_t j = 0; j < cuts.size(); ++j) cut_parts[j + 1].floor.assign(cuts[j], cut);
    for (size_t si = 0; si < src.size(); ++si) {
      uint64_t at = 0;
      for (size_t j = 0; j < cut_parts.size(); ++j) {
        uint64_t end = src[si].size();
        if (j < cuts.size()) {
          auto lb = lower_bound(src[si], cuts[j]);
          if (!lb) {
            fail(lb.status());
            return whole();
          }
          end = std::max(at, *lb);
        }
        cut_parts[j].from.push_back(at);
        cut_parts[j].to.push_back(end);
        at = end;
      }
    }
    return cut_parts;
  }

  // --- The final merge -------------------------------------------------------

  // Merges groups of runs on the file into longer ones in a new file until
  // every thread can read all of them at once.
  Status reduce_runs() {
    const size_t threads = static_cast<size_t>(pool.size());
    auto fits = [&](size_t nruns) {
      return nruns * threads * kMinRunBuffer <= lim.memory * 3 / 4 || nruns <= 2;
    };
    while (!fits(runs.size())) {
      const size_t fan = std::max<size_t>(2, lim.memory / 2 / (threads * kMinRunBuffer));
      auto nf = env.create_replacing(name);
      if (!nf) return nf.status();
      std::unique_ptr<Env::NewFile> next = std::move(*nf);
      std::vector<FileRun> next_runs;
      uint64_t wpos = 0;
      for (size_t from = 0; from < runs.size(); from += fan) {
        FileRun r;
        r.off = wpos;
        r.step = sample_step;
        for (size_t i = from; i < std::min(runs.size(), from + fan); ++i) r.n += runs[i].n;
        wpos += r.n * entry;
        next_runs.push_back(std::move(r));
      }
      Status merged = pool.each(
          next_runs.size(),
          [&](size_t g) {
            std::vector<Source> src;
            for (size_t i = g * fan; i < std::min(runs.size(), (g + 1) * fan); ++i)
              src.push_back({nullptr, 0, 0, &runs[i]});
            Part p;
            for (const Source& s : src) {
              p.from.push_back(0);
              p.to.push_back(s.size());
            }
            std::vector<Cursor> cs = cursors(src, p, lim.memory / 2 / (threads * fan));
            FileRun& r = next_runs[g];
            std::vector<char> buf;
            buf.reserve(kWriteBuffer + entry);
            uint64_t i = 0, at = r.off;
            Status s = merge_cursors(cs, false, [&](const char* key, uint32_t rec) -> Status {
              if (i++ % r.step == 0) r.samples.append(key, ks);
              const size_t o = buf.size();
              buf.resize(o + entry);
              std::memcpy(buf.data() + o, key, ks);
              std::memcpy(buf.data() + o + ks, &rec, 4);
              if (buf.size() >= kWriteBuffer) {
                if (Status w = next->file().write(at, buf.data(), buf.size()); !w.is_ok()) return w;
                at += buf.size();
                buf.clear();
              }
              return Status::ok();
            });
            if (s.is_ok() && !buf.empty()) s = next->file().write(at, buf.data(), buf.size());
            return s;
          },
          [&](size_t g) { next_runs[g].written = true; });
      if (!merged.is_ok()) return merged;
      spill = std::move(next);  // the old file goes
      runs = std::move(next_runs);
      sample_bytes = 0;
      for (const FileRun& r : runs) sample_bytes += r.samples.size();
      {
        std::lock_guard<std::mutex> lk(pool.mu());
        thin_samples_locked();
      }
    }
    return Status::ok();
  }

  // The number of entries of each part once a unique index has dropped the
  // later records of its keys, counted by all threads.
  Status count_parts() {
    return pool.each(parts.size(), [this](size_t j) {
      std::vector<Cursor> cs = cursors(sources, parts[j], 0);
      uint64_t n = 0;
      Status s = merge_cursors(cs, true, [&n](const char*, uint32_t) {
        ++n;
        return Status::ok();
      });
      parts[j].count = n;
      return s;
    });
  }

  Status plan_final() {
    sources.clear();
    if (spill) {
      for (const FileRun& r : runs) sources.push_back({nullptr, 0, 0, &r});
    } else {
      for (const Chunk& ch : chunks) {
        if (ch.state != Chunk::State::Kept) continue;
        for (const auto& sl : ch.slices) sources.push_back({&ch, sl.first, sl.second, nullptr});
      }
    }
    uint64_t n = 0;
    for (const Source& s : sources) n += s.size();
    const size_t want = pool.size() == 1 || n < 8192 ? 1 : static_cast<size_t>(pool.size()) * 2;
    parts = plan_parts(sources, want);
    if (Status s = failed(); !s.is_ok()) return s;
    if (unique && (sources.size() > 1 || spill)) {
      if (Status s = count_parts(); !s.is_ok()) return s;
    } else {
      for (Part& p : parts)
        for (size_t i = 0; i < sources.size(); ++i) p.count += p.to[i] - p.from[i];
    }
    total = 0;
    for (Part& p : parts) {
      p.start = total;
      total += p.count;
    }
    return Status::ok();
  }
};

// --- Writing the pages -------------------------------------------------------

namespace {

// The pages one thread writes from its stretch of the entries: whole pages
// in large writes, a page shared with a neighbour's stretch as the bytes of
// its own items (its header by the thread that has the page's first item,
// the right-most child by the one that has its last).
class PagePlacer {
 public:
  // `mu`: held for each write (one writer in the file at a time).
  PagePlacer(File& f, const Header& h, const TreeLayout& l, std::mutex& mu)
      : f_(f), h_(h), l_(l), mu_(mu) {
    open_.resize(l.levels().size());
  }

  // The entry at place i among all of them.
  Status put(uint64_t i, const char* key, uint32_t rec) { return place(0, i, key, rec); }

  Status finish() {
    for (size_t lv = 0; lv < open_.size(); ++lv) {
      if (Status s = close(lv); !s.is_ok()) return s;
      if (Status s = flush(lv); !s.is_ok()) return s;
    }
    return Status::ok();
  }

 private:
  struct Open {
    uint64_t g = UINT64_MAX;  // the page being filled
    uint8_t page[kPage];
    uint64_t lo = 0, hi = 0;   // the slots filled: lo .. hi - 1
    std::vector<uint8_t> out;  // whole pages not yet written, from page out_g on
    uint64_t out_g = 0;
  };

  uint32_t child(size_t lv, uint64_t g, uint64_t k) const {
    return lv == 0 ? 0u : l_.offset(lv - 1, l_.start(lv, g) + k);
  }

  Status place(size_t lv, uint64_t i, const char* key, uint32_t rec) {
    uint64_t g, k;
    l_.locate(lv, i, g, k);
    if (k == l_.planned(lv, g)) return place(lv + 1, g, key, rec);
    Open& o = open_[lv];
    if (o.g != g) {
      if (Status s = close(lv); !s.is_ok()) return s;
      o.g = g;
      std::memset(o.page, 0, kPage);
      o.lo = k;
      o.hi = k;
    }
    put_item(o.page, h_, static_cast<int>(k), child(lv, g, k), rec, key);
    o.hi = k + 1;
    return Status::ok();
  }

  Status close(size_t lv) {
    Open& o = open_[lv];
    if (o.g == UINT64_MAX) return Status::ok();
    const uint64_t g = o.g;
    o.g = UINT64_MAX;
    const uint64_t n = l_.planned(lv, g);
    const int ni = static_cast<int>(n);
    if (o.lo == 0) page_header(o.page, h_, ni);
    if (o.hi == n) put_item(o.page, h_, ni, child(lv, g, n), 0, nullptr);
    if (o.lo == 0 && o.hi == n) {
      // The whole page: with the pages before it when they follow.
      if (!o.out.empty() && o.out_g + o.out.size() / kPage != g) {
        if (Status s = flush(lv); !s.is_ok()) return s;
      }
      if (o.out.empty()) o.out_g = g;
      o.out.insert(o.out.end(), o.page, o.page + kPage);
      if (o.out.size() >= (lv == 0 ? kLeafBuffer : (64u << 10))) return flush(lv);
      return Status::ok();
    }
    const uint64_t base = l_.offset(lv, g);
    if (o.lo == 0) {
      if (Status s = write(base, o.page, header_bytes(h_)); !s.is_ok()) return s;
    }
    const size_t a = item_offset(h_, static_cast<int>(o.lo));
    const size_t b = item_offset(h_, static_cast<int>(o.hi));
    if (Status s = write(base + a, o.page + a, b - a); !s.is_ok()) return s;
    if (o.hi == n && lv > 0) {
      const size_t c = item_offset(h_, ni);
      if (Status s = write(base + c, o.page + c, 4); !s.is_ok()) return s;
    }
    return Status::ok();
  }

  Status flush(size_t lv) {
    Open& o = open_[lv];
    if (o.out.empty()) return Status::ok();
    Status s = write(l_.offset(lv, o.out_g), o.out.data(), o.out.size());
    o.out.clear();
    return s;
  }

  // The file system lets one writer into a file at a time, and threads
  // queued in the kernel spin on its lock; here they wait asleep.
  Status write(uint64_t at, const void* data, size_t n) {
    std::lock_guard<std::mutex> g(mu_);
    return f_.write(at, data, n);
  }

  File& f_;
  const Header& h_;
  const TreeLayout& l_;
  std::mutex& mu_;
  std::vector<Open> open_;
};

}  // namespace

KeySorter::KeySorter(Env& env, std::string index_name, int key_size, bool unique, SortLimits lim)
    : p_(std::make_unique<Impl>(env, std::move(index_name), key_size, unique, lim)) {}

KeySorter::~KeySorter() = default;

Result<char*> KeySorter::slot() {
  Impl& m = *p_;
  if (m.cur < 0 || m.chunks[m.cur].n == m.cap) {
    m.submit_current();
    if (Status s = m.next_chunk(); !s.is_ok()) return s;
  }
  if (m.next_rec == 0xFFFFFFFFu) return Status(Code::Invalid, m.name + ": too many keys");
  Chunk& ch = m.chunks[m.cur];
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

Status KeySorter::add_many(const char* keys, size_t n) {
  Impl& m = *p_;
  while (n > 0) {
    if (m.cur < 0 || m.chunks[m.cur].n == m.cap) {
      m.submit_current();
      if (Status s = m.next_chunk(); !s.is_ok()) return s;
    }
    Chunk& ch = m.chunks[m.cur];
    size_t take = std::min<size_t>(n, m.cap - ch.n);
    if (m.next_rec - 1 + take >= 0xFFFFFFFFull)
      return Status(Code::Invalid, m.name + ": too many keys");
    std::memcpy(ch.keys.get() + static_cast<size_t>(ch.n) * m.ks, keys, take * m.ks);
    ch.n += static_cast<uint32_t>(take);
    m.next_rec += static_cast<uint32_t>(take);
    keys += take * m.ks;
    n -= take;
  }
  return Status::ok();
}

Result<uint64_t> KeySorter::finish() {
  Impl& m = *p_;
  if (m.finished) return m.total;
  m.submit_current();
  m.wait_idle();
  if (Status s = m.failed(); !s.is_ok()) return s;
  if (m.spill) {
    // Spill mode: what is still kept goes to the file too.
    std::vector<int> rest;
    {
      std::lock_guard<std::mutex> g(m.pool.mu());
      for (int c = 0; c < 2; ++c) {
        if (m.chunks[c].state != Chunk::State::Kept) continue;
        m.chunks[c].state = Chunk::State::Spilling;
        ++m.busy;
        rest.push_back(c);
      }
    }
    for (int c : rest) m.write_chunk(c);
    m.wait_idle();
    if (Status s = m.failed(); !s.is_ok()) return s;
    for (Chunk& ch : m.chunks) {
      ch.keys.reset();
      std::vector<Item>().swap(ch.items);
    }
    if (Status s = m.reduce_runs(); !s.is_ok()) return s;
  }
  if (Status s = m.plan_final(); !s.is_ok()) return s;
  m.finished = true;
  return m.total;
}

Status KeySorter::merge(const std::function<Status(const char* key, uint32_t rec)>& out) {
  Impl& m = *p_;
  if (!m.finished) {
    auto r = finish();
    if (!r) return r.status();
  }
  Part whole;
  for (const Source& s : m.sources) {
    whole.from.push_back(0);
    whole.to.push_back(s.size());
  }
  // One thread reads every run: the whole merge memory is its.
  size_t files = 0;
  for (const Source& s : m.sources) files += s.run != nullptr;
  const size_t buffer =
      std::clamp(m.lim.memory / 2 / std::max<size_t>(1, files), kMinRunBuffer, kMaxRunBuffer);
  std::vector<Impl::Cursor> cs = m.cursors(m.sources, whole, buffer);
  return m.merge_cursors(cs, m.unique, out);
}

Status KeySorter::write_index(File& f, Header h) {
  Impl& m = *p_;
  if (!m.finished) {
    auto r = finish();
    if (!r) return r.status();
  }
  if (m.total == 0) {
    TreeWriter w(f, h, 0, m.name);
    return w.finish();
  }
  const TreeLayout layout(m.total, h.max_items);
  if (layout.total_pages() > 0xFFFFFFFFull / kPage)
    return Status(Code::Invalid, m.name + ": too many keys for one index file");
  // Each part's first and last entry: the parts must follow one another.
  struct Ends {
    std::string first, last;
    uint32_t first_rec = 0, last_rec = 0;
  };
  std::vector<Ends> ends(m.parts.size());
  std::mutex write_mu;
  Status written_all = m.pool.each(m.parts.size(), [&](size_t j) {
    const Part& p = m.parts[j];
    PagePlacer placer(f, h, layout, write_mu);
    std::vector<Impl::Cursor> cs = m.cursors(m.sources, p, 0);
    uint64_t i = p.start;
    progress::Ticker written;  // the entries written, for a watcher
    Ends& e = ends[j];
    e.last.resize(m.ks);
    Status s = m.merge_cursors(cs, m.unique, [&](const char* key, uint32_t rec) {
      written();
      if (i == p.start) {
        e.first.assign(key, m.ks);
        e.first_rec = rec;
      }
      // The sort hands a part's entries out in (key, record) order, each
      // once: so the pages are in key order.
      KORV_ASSERT(i == p.start || std::memcmp(e.last.data(), key, m.ks) < 0 ||
                  (!m.unique && std::memcmp(e.last.data(), key, m.ks) == 0 && e.last_rec < rec));
      std::memcpy(e.last.data(), key, m.ks);
      e.last_rec = rec;
      return placer.put(i++, key, rec);
    });
    if (s.is_ok() && i != p.start + p.count)
      s = Status(Code::Invalid, m.name + ": the merge gave another number of keys");
    if (s.is_ok()) s = placer.finish();
    return s;
  });
  if (!written_all.is_ok()) return written_all;
  const Ends* before = nullptr;
  for (const Ends& e : ends) {
    if (e.first.empty()) continue;
    if (before) {
      const int c = std::memcmp(before->last.data(), e.first.data(), m.ks);
      if (c > 0 || (c == 0 && (m.unique || before->last_rec >= e.first_rec)))
        return Status(Code::Invalid, m.name + ": the sort's parts came out of order");
    }
    before = &e;
  }
  // A page shared by two stretches may end before its last byte.
  const uint64_t size = layout.total_pages() * kPage;
  if (Status s = f.truncate(size); !s.is_ok()) return s;
  h.root = layout.root();
  h.next_free = 0;
  auto hp = make_header(h);
  return f.write(0, hp.data(), hp.size());
}

void KeySorter::set_cut_bytes(size_t n) { p_->cut = std::clamp<size_t>(n, 1, p_->ks); }

Status KeySorter::merge_parts(
    const std::function<Status(size_t part, const char* from, const char* to,
                               const PartEntries& entries)>& out) {
  Impl& m = *p_;
  if (!m.finished) {
    auto r = finish();
    if (!r) return r.status();
  }
  return m.pool.each(m.parts.size(), [&](size_t j) {
    const Part& p = m.parts[j];
    const char* from = p.floor.empty() ? nullptr : p.floor.data();
    const char* to = j + 1 < m.parts.size() ? m.parts[j + 1].floor.data() : nullptr;
    std::vector<Impl::Cursor> cs = m.cursors(m.sources, p, 0);
    PartEntries entries = [&](const std::function<Status(const char*, uint32_t)>& each) {
      return m.merge_cursors(cs, m.unique, each);
    };
    return out(j, from, to, entries);
  });
}

size_t KeySorter::part_count() const { return p_->parts.size(); }

bool KeySorter::spilled() const { return p_->spill != nullptr; }
int KeySorter::threads() const { return p_->pool.size(); }

}  // namespace runtime::ntx
