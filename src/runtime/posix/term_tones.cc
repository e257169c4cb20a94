/*
 * Plays a tone on the console, or returns true when the caller should ring the bell instead.
 */
#include "runtime/posix/term_tones.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include "runtime/posix/monotonic.h"

namespace runtime::posix {

bool Tones::play(int hz, int ticks, bool warning) {
  if (hz < 20 || ticks <= 0) return false;
  if (vt_ && vt_tone_) {
    unsigned ms = static_cast<unsigned>(ticks * 1000 / 18.2);
    // Duration in the high 16 bits, timer divisor in the low: 1000 Hz for 18 ticks gives 989 ms
    // and 1193.
    unsigned long arg = (static_cast<unsigned long>(ms & 0xFFFF) << 16) | (1193180 / hz);
    if (::ioctl(fd_, KDMKTONE, arg) == 0) return false;
    vt_tone_ = false;  // no permission: the bell below
  }
  if (!warning) return false;
  uint64_t now = now_ms();
  if (last_bell_ != 0 && now - last_bell_ < kBellGapMs) return false;
  last_bell_ = now;
  return true;
}

}  // namespace runtime::posix
