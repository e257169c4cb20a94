#include "runtime/dbf/table_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace runtime {

namespace {

constexpr int kMaxThreads = 64;

}  // namespace

BlockScan::BlockScan(WorkArea& db, Options opt) : db_(db), opt_(opt) {
  const size_t rl = static_cast<size_t>(std::max(1, db.recsize()));
  per_block_ = static_cast<uint32_t>(std::clamp<size_t>(opt_.block_bytes / rl, 1, 1u << 24));
  if (opt_.threads <= 0) opt_.threads = db.env().cpus();
  opt_.threads = std::clamp(opt_.threads, 1, kMaxThreads);
  opt_.idle_ms = std::max(1, opt_.idle_ms);
}

int BlockScan::threads_for(uint64_t records) const {
  const uint64_t blocks = (records + per_block_ - 1) / per_block_;
  return static_cast<int>(std::clamp<uint64_t>(blocks, 1, static_cast<uint64_t>(opt_.threads)));
}

Status BlockScan::run(uint32_t first, uint32_t last, const Work& work, const Take& take,
                      const Idle& idle, uint32_t* stopped_at) {
  uint32_t at = first;  // the first record not taken
  struct Report {
    uint32_t* to;
    uint32_t& at;
    ~Report() {
      if (to) *to = at;
    }
  } report{stopped_at, at};
  last = std::min(last, db_.lastrec());
  if (first < 1) at = first = 1;
  if (first > last) return Status::ok();
  const uint64_t records = uint64_t{last} - first + 1;
  const uint64_t blocks = (records + per_block_ - 1) / per_block_;
  const size_t rl = static_cast<size_t>(db_.recsize());

  // Reads block i into `b` (its bytes in `buf`); false at the end of the
  // file, when the block holds fewer records than asked.
  auto fill = [&](uint64_t i, Block& b, std::string& buf) {
    b.first = static_cast<uint32_t>(first + i * per_block_);
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(per_block_, uint64_t{last} - b.first + 1));
    buf.resize(static_cast<size_t>(want) * rl);
    b.out.clear();
    b.marks.clear();
    b.status = Status::ok();
    auto got = db_.read_records(b.first, want, buf.data());
    b.count = got ? *got : 0;
    if (!got) b.status = got.status();
    b.records = std::string_view(buf.data(), static_cast<size_t>(b.count) * rl);
    return b.count == want;
  };

  const int threads = threads_for(records);
  if (threads == 1) {
    Block b;
    std::string buf;
    for (uint64_t i = 0; i < blocks; ++i) {
      const bool whole = fill(i, b, buf);
      if (!b.status.is_ok()) return b.status;
      work(b, 0);
      const bool more = take(b);
      at = b.first + b.count;
      if (!more || !whole) break;
    }
    return Status::ok();
  }

  struct Slot {
    Block b;
    std::string buf;
    bool ready = false, whole = true;
  };
  const size_t nslots = static_cast<size_t>(threads) * 2;
  std::vector<Slot> slots(nslots);
  std::mutex mu;
  std::condition_variable can_work, can_take;
  uint64_t next = 0, taken = 0;
  bool stop = false;
  auto worker = [&](int w) {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      can_work.wait(g, [&] { return stop || next >= blocks || next < taken + nslots; });
      if (stop || next >= blocks) return;
      const uint64_t i = next++;
      g.unlock();
      Slot& s = slots[i % nslots];
      s.whole = fill(i, s.b, s.buf);
      if (s.b.status.is_ok()) work(s.b, w);
      g.lock();
      s.ready = true;
      can_take.notify_all();
    }
  };
  // The workers end (and are joined) however the pass does, a Take that
  // throws included.
  struct Crew {
    std::vector<std::thread> t;
    std::mutex& mu;
    std::condition_variable& cv;
    bool& stop;
    ~Crew() {
      {
        std::lock_guard<std::mutex> g(mu);
        stop = true;
      }
      cv.notify_all();
      for (std::thread& x : t) x.join();
    }
  } crew{{}, mu, can_work, stop};
  for (int w = 0; w < threads; ++w) crew.t.emplace_back(worker, w);

  for (uint64_t i = 0; i < blocks; ++i) {
    Slot& s = slots[i % nslots];
    {
      std::unique_lock<std::mutex> g(mu);
      while (!s.ready) {
        if (!idle) {
          can_take.wait(g);
          continue;
        }
        if (can_take.wait_for(g, std::chrono::milliseconds(opt_.idle_ms)) ==
                std::cv_status::timeout &&
            !s.ready) {
          g.unlock();
          const bool go_on = idle();
          g.lock();
          if (!go_on) return Status::ok();
        }
      }
    }
    if (!s.b.status.is_ok()) return s.b.status;
    const bool more = take(s.b);
    at = s.b.first + s.b.count;
    if (!more || !s.whole) return Status::ok();
    {
      std::lock_guard<std::mutex> g(mu);
      s.ready = false;
      ++taken;
    }
    can_work.notify_all();
  }
  return Status::ok();
}

}  // namespace runtime
