// The terminal's input: the pump that reads the tty into the key decoder
// (through the terminal's character set), and the probe that asks whether
// the terminal speaks the kitty keyboard protocol.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "runtime/base/codepage.h"
#include "runtime/term/keydecode.h"

namespace runtime::posix {

class TermInput {
 public:
  TermInput(int fd, const TerminalCharset& charset) : fd_(fd), cs_(charset) {}

  // One poll of the input: reads what is there into the decoder. False when
  // nothing came within `wait_ms` (-1: no limit); true also when a signal
  // interrupted the wait, so the caller looks at the flags again.
  bool pump(int wait_ms);
  KeyDecoder& decoder() { return decoder_; }
  // End of input, or a hung-up terminal.
  bool gone() const { return gone_; }
  uint64_t last_input_ms() const { return last_input_; }

 private:
  int fd_;
  const TerminalCharset& cs_;
  KeyDecoder decoder_;
  bool gone_ = false;
  uint64_t last_input_ = 0;
};

// The kitty keyboard protocol probe: sends the protocol query and a primary
// device attributes request (which every terminal answers), and reads until
// that answer comes or kProbeTimeoutMs passed; true when the protocol query
// was answered. Other events that arrive meanwhile (keys typed) go to
// `event`; `stop` ends the wait early (a signal to end). `*answered` tells
// whether the device answer came in time.
inline constexpr int kProbeTimeoutMs = 200;
bool probe_kitty(TermInput& in, const std::function<void(std::string_view)>& send,
                 const std::function<void(const KeyEvent&)>& event,
                 const std::function<bool()>& stop, bool* answered = nullptr);

// Before the terminal is given back: waits up to `wait_ms` for a device
// answer still to come and drops it, with whatever else arrives meanwhile.
// A slow terminal (a remote link) would otherwise type it into the shell.
inline constexpr int kLateAnswerMs = 500;
void drop_late_answer(TermInput& in, int wait_ms);

}  // namespace runtime::posix
