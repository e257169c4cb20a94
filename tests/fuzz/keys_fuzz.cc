// Key decoder fuzzing: any bytes, fed whole or in two pieces, give the same
// events, and every key code is one the program knows.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/term/keydecode.h"
#include "runtime/term/keys.h"

namespace {

std::vector<runtime::KeyEvent> drain(runtime::KeyDecoder& d) {
  std::vector<runtime::KeyEvent> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The split point needs a first byte, and a size of 0 would make the modulo below divide by
  // zero.
  if (size == 0) return 0;
  // The first byte picks the split and is not decoded itself: with size 5 and a first byte of 7,
  // cut is 2 and the four remaining bytes go in as 2 and 2.
  size_t cut = data[0] % size;
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  cut = std::min(cut, all.size());

  std::vector<runtime::KeyEvent> whole = runtime::decode_keys(all);

  runtime::KeyDecoder d;
  d.feed(all.substr(0, cut));
  // Drained without a flush, so a sequence cut in two has to wait in the decoder for its second
  // piece.
  std::vector<runtime::KeyEvent> split = drain(d);
  d.feed(all.substr(cut));
  d.flush();
  for (auto& e : drain(d)) split.push_back(e);
  if (split != whole) std::abort();
  if (d.waiting() || d.next()) std::abort();

  for (const auto& e : whole) {
    auto code = runtime::key_code(e);
    if (!code) continue;
    int c = *code;
    bool known = (c >= -39 && c <= -30) || (c >= -9 && c <= -1) || (c >= 1 && c <= 255) ||
                 c == runtime::key::ShiftTab || c == runtime::key::PastedBreak ||
                 c == runtime::key::PastedTab || runtime::key::is_typed(c);
    // 127 falls inside the 1 to 255 range above, so it is ruled out separately.
    if (!known || c == 127) std::abort();
  }
  return 0;
}
