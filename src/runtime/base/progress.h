// How far a long pass over a table has got, for whoever shows it (korvutil's
// progress line). The passes (an index build, a pack, a check, a dump ...)
// announce the units of work they will do and count them as they go; a
// watcher reads the counts from another thread. Nothing is shown from here,
// and with nobody watching a count costs one test of a pointer.
#pragma once

#include <atomic>
#include <cstdint>

namespace runtime::progress {

struct Meter {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
};

inline std::atomic<Meter*> g_meter{nullptr};

// The meter the passes of this process count into; nullptr: nobody watches.
inline void watch(Meter* m) { g_meter.store(m, std::memory_order_release); }

// Units of work a pass is about to do (records read, entries written).
inline void expect(uint64_t units) {
  if (Meter* m = g_meter.load(std::memory_order_relaxed))
    m->total.fetch_add(units, std::memory_order_relaxed);
}
inline void add(uint64_t units) {
  if (Meter* m = g_meter.load(std::memory_order_relaxed))
    m->done.fetch_add(units, std::memory_order_relaxed);
}

// Counts units in the loop's own variable and hands them on in batches, so
// that a pass over ten million records touches the shared count rarely.
class Ticker {
 public:
  Ticker() = default;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { flush(); }
  void operator()(uint64_t n = 1) {
    n_ += n;
    if (n_ >= kBatch) flush();
  }
  void flush() {
    if (n_) add(n_);
    n_ = 0;
  }

 private:
  static constexpr uint64_t kBatch = 4096;
  uint64_t n_ = 0;
};

}  // namespace runtime::progress
