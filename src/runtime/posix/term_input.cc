/*
 * Moves terminal bytes through the character set into the key decoder, and runs two timed
 * exchanges on top of that. Both loops alternate between pumping and draining the decoder, and
 * measure one deadline from their start, so a trickle of input cannot extend the wait.
 */
#include "runtime/posix/term_input.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "runtime/posix/monotonic.h"

namespace runtime::posix {

bool TermInput::pump(int wait_ms) {
  struct pollfd pf {
    fd_, POLLIN, 0
  };
  int r = ::poll(&pf, 1, wait_ms);
  if (r < 0) {
    if (errno == EINTR) return true;  // a signal: look at the flags again
    // Still returns true, so a caller that loops on pump must check gone() as well.
    gone_ = true;
    return true;
  }
  if (r == 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n > 0) {
    decoder_.feed(cs_.input_to_utf8(std::string_view(buf, static_cast<size_t>(n))));
    last_input_ = now_ms();
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  gone_ = true;  // end of input or a hung-up terminal
  return true;
}

bool probe_kitty(TermInput& in, const std::function<void(std::string_view)>& send,
                 const std::function<void(const KeyEvent&)>& event,
                 const std::function<bool()>& stop, bool* answered) {
  bool kitty = false, device = false;
  // The device request goes second: replies come in order, so its answer also settles whether a
  // kitty reply is coming.
  send("\x1b[?u\x1b[c");
  const uint64_t start = now_ms();
  while (!device) {
    uint64_t spent = now_ms() - start;
    if (spent >= kProbeTimeoutMs) break;
    if (!in.pump(static_cast<int>(kProbeTimeoutMs - spent)) && !in.decoder().waiting()) break;
    if (in.gone() || stop()) break;
    // Drains the whole batch even after the device reply, so keys read along with it still reach
    // `event`.
    while (auto e = in.decoder().next()) {
      if (e->kind == KeyEvent::Kind::KittyReply)
        kitty = true;
      else if (e->kind == KeyEvent::Kind::DeviceReply)
        device = true;
      else
        event(*e);
    }
  }
  if (answered) *answered = device;
  return kitty;
}

void drop_late_answer(TermInput& in, int wait_ms) {
  const uint64_t start = now_ms();
  for (;;) {
    // Looks in the decoder before polling, as an earlier pump may already have read the answer.
    while (auto e = in.decoder().next())
      if (e->kind == KeyEvent::Kind::DeviceReply) return;
    const uint64_t spent = now_ms() - start;
    if (spent >= static_cast<uint64_t>(wait_ms) || in.gone()) return;
    in.pump(static_cast<int>(static_cast<uint64_t>(wait_ms) - spent));
  }
}

}  // namespace runtime::posix
