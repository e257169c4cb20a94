// Tones: on a Linux virtual console the speaker plays them (KDMKTONE);
// elsewhere the warning tones ring the terminal bell, at most every
// kBellGapMs (auto-repeat at a boundary must not machine-gun), and the
// others are silent.
#pragma once

#include <cstdint>

namespace runtime::posix {

class Tones {
 public:
  static constexpr uint64_t kBellGapMs = 300;

  // `fd`: the console's descriptor when `on_vt`.
  Tones(int fd, bool on_vt) : fd_(fd), vt_(on_vt) {}

  // Plays TONE(hz, ticks); true when the caller is to ring the bell.
  bool play(int hz, int ticks, bool warning);

 private:
  int fd_;
  bool vt_;
  bool vt_tone_ = true;  // false once the console refused (no permission)
  uint64_t last_bell_ = 0;
};

}  // namespace runtime::posix
