/*
 * Formats a counter as a one-line status and keeps it current on the terminal from a background
 * thread. The constructor registers a meter with the runtime and starts the thread, which samples
 * the meter, scales it to records and rewrites the line in place. Stopping wakes and joins that
 * thread before the meter is unregistered and freed. A mutex-guarded global pointer lets code
 * without the object end the line.
 */
#include "tools/korvutil_progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "runtime/base/progress.h"
#include "runtime/posix/std_streams.h"

namespace korvutil {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kInterval = std::chrono::milliseconds(100);  // ten updates a second at most

std::string grouped(uint64_t n) {
  std::string s = std::to_string(n);
  // Works from the right so earlier insertions don't shift later ones: 1234567 becomes 1234,567,
  // then 1,234,567.
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

std::string rate_text(double per_s) {
  char b[32];
  if (per_s >= 1e6)
    std::snprintf(b, sizeof b, "%.1fM/s", per_s / 1e6);
  else if (per_s >= 1e3)
    std::snprintf(b, sizeof b, "%.1fk/s", per_s / 1e3);
  else
    std::snprintf(b, sizeof b, "%.0f/s", per_s);
  return b;
}

std::string time_text(double s) {
  // Rounded before the unit is chosen, so 59.6 gives "1m00s", not "60s".
  const long t = static_cast<long>(s + 0.5);
  char b[32];
  if (t >= 3600)
    std::snprintf(b, sizeof b, "%ldh%02ldm", t / 3600, t / 60 % 60);
  else if (t >= 60)
    std::snprintf(b, sizeof b, "%ldm%02lds", t / 60, t % 60);
  else
    std::snprintf(b, sizeof b, "%lds", t);
  return b;
}

ProgressLine* g_active = nullptr;
std::mutex g_active_mu;

}  // namespace

std::string progress_text(const std::string& what, uint64_t done, uint64_t records, double seconds,
                          int columns) {
  // Keeps the unsigned records - done below from wrapping and the percent within 100.
  if (done > records) done = records;
  std::string t = what + ": " + grouped(done) + " of " + grouped(records) + " records";
  const int pct = records ? static_cast<int>(done * 100 / records) : 100;
  t += "  " + std::to_string(pct) + "%";
  if (seconds >= 0.2 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    t += "  " + rate_text(rate);
    if (done < records) t += "  " + time_text(static_cast<double>(records - done) / rate) + " left";
  }
  // The last column stays free: a wrapped line could not be overwritten, since "\r" only returns
  // to the start of the current row.
  if (columns > 1 && t.size() > static_cast<size_t>(columns - 1))
    t.resize(static_cast<size_t>(columns - 1));
  return t;
}

struct ProgressLine::Impl {
  std::string what;
  uint64_t records = 0;
  runtime::progress::Meter meter;
  Clock::time_point start = Clock::now();
  std::chrono::milliseconds first{kInterval};
  bool at_once = false;  // drawn at the start and the end whatever the time (tests)
  std::thread drawer;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  size_t shown = 0;  // characters of the line on the terminal

  void draw() {
    const uint64_t total = meter.total.load(std::memory_order_relaxed);
    const uint64_t done = meter.done.load(std::memory_order_relaxed);
    // The passes' units as records of the table.
    const uint64_t recs =
        total ? static_cast<uint64_t>(static_cast<long double>(done) / total * records) : 0;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string t =
        progress_text(what, recs, records, secs, runtime::posix::stderr_columns());
    std::string out = "\r" + t;
    // Blanks cover the tail of a longer previous line: 50 characters, then 47, needs 3. The second
    // copy puts the cursor back after the text.
    if (t.size() < shown) out += std::string(shown - t.size(), ' ') + "\r" + t;
    shown = t.size();
    runtime::posix::write_stderr(out);
  }

  void erase() {
    if (shown) runtime::posix::write_stderr("\r" + std::string(shown, ' ') + "\r");
    shown = 0;
  }

  void run() {
    std::unique_lock<std::mutex> g(mu);
    auto next = start + (at_once ? kInterval : first);
    while (!stopping) {
      // Waiting releases mu; true means stopping was set, which ends the loop without sitting out
      // the interval.
      if (cv.wait_until(g, next, [&] { return stopping; })) break;
      draw();
      next = Clock::now() + kInterval;
    }
    if (at_once) draw();
    erase();
  }
};

ProgressLine::ProgressLine(Context& c, std::string what, uint64_t records, bool off) {
  // p_ stays null here, which makes stop() a no-op.
  if (off || c.quiet || !runtime::posix::is_terminal(2)) return;
  p_ = std::make_unique<Impl>();
  p_->what = "korvutil " + std::move(what);
  p_->records = records;
  // For tests: the first line after this many milliseconds; 0 draws it at
  // the start and once more at the end, however short the work.
  if (const char* ms = std::getenv("KORVUTIL_PROGRESS_MS")) {
    // Text that is no number parses as 0 and so also draws at once.
    const long v = std::strtol(ms, nullptr, 10);
    p_->first = std::chrono::milliseconds(v > 0 ? v : 0);
    p_->at_once = v <= 0;
  }
  runtime::progress::watch(&p_->meter);
  if (p_->at_once) p_->draw();
  p_->drawer = std::thread([this] { p_->run(); });
  std::lock_guard<std::mutex> g(g_active_mu);
  g_active = this;
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  if (!p_) return;
  {
    // Set under mu, so the drawer cannot miss the wakeup between testing the flag and going to
    // sleep.
    std::lock_guard<std::mutex> g(p_->mu);
    p_->stopping = true;
  }
  p_->cv.notify_all();
  p_->drawer.join();
  runtime::progress::watch(nullptr);
  p_.reset();
  std::lock_guard<std::mutex> g(g_active_mu);
  if (g_active == this) g_active = nullptr;
}

void stop_progress() {
  ProgressLine* p;
  {
    // Released before stop(), which takes this same non-recursive mutex.
    std::lock_guard<std::mutex> g(g_active_mu);
    p = g_active;
  }
  if (p) p->stop();
}

}  // namespace korvutil
