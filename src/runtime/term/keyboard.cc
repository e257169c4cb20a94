/*
 * Hands out keys one at a time from three sources: the type-ahead buffer, keys left over from a
 * mouse report, then the terminal. The public reads all go through one routine and differ only in
 * timeout, where negative means no limit and zero means don't wait. A read that yields 0 leaves
 * the last key as it was.
 */
#include "runtime/term/keyboard.h"

#include <cmath>

#include "runtime/term/keys.h"

namespace runtime {

// The clock stays with the terminal's waits.
Keyboard::Keyboard(Terminal& term, Screen& screen) : term_(term), screen_(screen) {}

int Keyboard::take(int timeout_ms) {
  for (std::deque<int>* q : {&buf_, &mouse_typed_}) {
    if (q->empty()) continue;
    int k = q->front();
    q->pop_front();
    last_ = k;
    return k;
  }
  // Every wait for the user shows the screen first.
  term_.show(screen_);
  if (timeout_ms != 0) term_.idle();
  for (;;) {
    std::optional<int> k = term_.read_key(timeout_ms);
    if (k && key::is_mouse(*k)) {
      std::vector<int> keys = mouse_keys(*k);
      if (keys.empty()) {
        k.reset();
      } else {
        k = keys.front();
        // With keys {a, b, c}, this read returns a, and the next two find b and c here without
        // asking the terminal.
        mouse_typed_.insert(mouse_typed_.end(), keys.begin() + 1, keys.end());
      }
    }
    if (k) {
      last_ = *k;
      return *k;
    }
    if (timeout_ms >= 0) return 0;
  }
}

std::vector<int> Keyboard::mouse_keys(int code) {
  const MouseEvent e{key::mouse_what(code), key::mouse_row(code), key::mouse_col(code)};
  for (size_t i = scopes_.size(); i-- > 0;) {
    // An empty list still counts as an answer and ends the search; only nullopt passes the report
    // outward.
    if (auto keys = scopes_[i](e)) return *keys;
  }
  if (base_) {
    if (auto keys = base_(e)) return *keys;
  }
  return {};
}

Keyboard::MouseScope::MouseScope(Keyboard& kb, MouseHandler h) : kb_(kb) {
  kb_.scopes_.push_back(std::move(h));
}

// Removes the newest handler, whichever scope is ending, so scopes must end in reverse order of
// creation.
Keyboard::MouseScope::~MouseScope() { kb_.scopes_.pop_back(); }

MouseHandler Keyboard::lend_mouse(MouseHandler h) {
  std::swap(lent_, h);
  return h;
}

int Keyboard::inkey() { return take(kIdlePollMs); }

int Keyboard::poll() { return take(0); }

int Keyboard::inkey_wait() { return take(-1); }

int Keyboard::inkey_for(double seconds) {
  if (std::isnan(seconds) || seconds < 0) return inkey();
  if (seconds == 0) return inkey_wait();
  // Rounding up keeps a tiny wait from becoming 0, a mere poll: 0.0004 s gives 1 ms.
  double ms = std::ceil(seconds * 1000.0);
  return take(ms > 2e9 ? -1 : static_cast<int>(ms));
}

void Keyboard::keyboard(std::string_view chars) {
  buf_.clear();
  // The cast keeps high bytes positive: 0xE9 is queued as 233.
  for (char ch : chars) buf_.push_back(static_cast<unsigned char>(ch));
}

void Keyboard::push(int code) { buf_.push_back(key::as_char(code)); }

void Keyboard::clear() { buf_.clear(); }

void Keyboard::drop_typed(const std::function<bool(int)>& drop) {
  for (std::deque<int>* q : {&buf_, &mouse_typed_}) {
    while (!q->empty()) {
      // A refused key also protects everything behind it, including the terminal's input.
      if (!drop(q->front())) return;
      q->pop_front();
    }
  }
  term_.drop_typed(drop);
}

void Keyboard::set_key(int code, std::function<void()> proc) {
  if (proc)
    procs_[code] = std::move(proc);
  else
    procs_.erase(code);
}

const std::function<void()>* Keyboard::key_proc(int code) const {
  if (auto it = procs_.find(code); it != procs_.end()) return &it->second;
  // Reached only without an exact match; the lowest matching bound code wins.
  for (const auto& [bound, fn] : procs_)
    if (key::is(code, bound) || key::is(bound, code)) return &fn;
  return nullptr;
}

}  // namespace runtime
