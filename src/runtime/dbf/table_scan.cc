#include "runtime/dbf/table_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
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

  // Reads block i and works on it: at once into `buf` (per_block_ records,
  // allocated on first use and not cleared: read into), or in pieces into
  // the worker's `piece` buffer, which stays in the processor's cache.
  // False at the end of the file, when the block holds fewer records than
  // asked.
  const bool in_pieces = opt_.piece_bytes != 0;
  const uint32_t per_piece =
      in_pieces ? static_cast<uint32_t>(std::clamp<size_t>(opt_.piece_bytes / rl, 1, per_block_))
                : per_block_;
  auto fill_and_work = [&](uint64_t i, Block& b, std::unique_ptr<char[]>& buf,
                           std::unique_ptr<char[]>& piece, int w) {
    const uint32_t start = static_cast<uint32_t>(first + i * per_block_);
    const uint32_t want =
        static_cast<uint32_t>(std::min<uint64_t>(per_block_, uint64_t{last} - start + 1));
    std::unique_ptr<char[]>& into = in_pieces ? piece : buf;
    if (!into) into.reset(new char[static_cast<size_t>(per_piece) * rl]);
    b.out.clear();
    b.marks.clear();
    b.status = Status::ok();
    uint32_t done = 0;
    while (done < want) {
      const uint32_t n = std::min(per_piece, want - done);
      auto got = db_.read_records(start + done, n, into.get());
      if (!got) {
        b.status = got.status();
        break;
      }
      b.first = start + done;
      b.count = *got;
      b.records = std::string_view(into.get(), static_cast<size_t>(b.count) * rl);
      work(b, w);
      done += *got;
      if (*got < n) break;
    }
    b.first = start;
    b.count = done;
    if (in_pieces || !b.status.is_ok()) b.records = {};
    return done == want;
  };

  const int threads = threads_for(records);
  if (threads == 1) {
    Block b;
    std::unique_ptr<char[]> buf, piece;
    for (uint64_t i = 0; i < blocks; ++i) {
      const bool whole = fill_and_work(i, b, buf, piece, 0);
      if (!b.status.is_ok()) return b.status;
      const bool more = take(b);
      at = b.first + b.count;
      if (!more || !whole) break;
    }
    return Status::ok();
  }

  struct Slot {
    Block b;
    std::unique_ptr<char[]> buf;
    bool ready = false, whole = true;
  };
  std::vector<std::unique_ptr<char[]>> pieces(static_cast<size_t>(threads));
  const size_t nslots = static_cast<size_t>(threads) * 2;
  std::vector<Slot> slots(nslots);
  std::mutex mu;
  std::condition_variable can_work, can_take;
  uint64_t next = 0, taken = 0;
  uint64_t waiting_for = UINT64_MAX;  // the block the caller waits for
  bool stop = false;
  // Each freed slot lets one more block be read, and only the block the
  // caller waits for wakes it: a pass of thousands of blocks switches
  // threads about twice a block.
  auto worker = [&](int w) {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      can_work.wait(g, [&] { return stop || next >= blocks || next < taken + nslots; });
      if (stop || next >= blocks) return;
      const uint64_t i = next++;
      g.unlock();
      Slot& s = slots[i % nslots];
      s.whole = fill_and_work(i, s.b, s.buf, pieces[static_cast<size_t>(w)], w);
      g.lock();
      s.ready = true;
      if (waiting_for == i) can_take.notify_one();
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
      waiting_for = i;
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
      waiting_for = UINT64_MAX;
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
    can_work.notify_one();
  }
  return Status::ok();
}

}  // namespace runtime
