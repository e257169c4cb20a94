/*
 * Answers small queries about the terminal and the drive, draws pseudo-random numbers and maps
 * text byte by byte through a 256-entry table. RANDOM checks and wraps its arguments while random0
 * skips the checks; both end in step, which advances the caller's RandomState, so the order of
 * calls decides the sequence. TRANSLATE checks its values and goes through translate to
 * translate_in_place, which does the mapping.
 */
#include "native/native.h"

#include <cctype>
#include <cmath>

namespace native {

namespace {

// The host's arithmetic of the generators: 32-bit two's complement sums and
// products, remainders truncated toward zero.
int32_t add32(int32_t a, int32_t b) {
  // Added as unsigned because signed overflow is undefined, while unsigned sums wrap.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A number taken as an integer of `bits` bits: the fraction dropped, then
// wrapped as a store into that many bits would.
int64_t to_int(double d, int bits) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  // Keep the value inside int64 before wrapping; beyond 2^62 the low bits are
  // all zero anyway for a double.
  if (d >= 4.6e18 || d <= -4.6e18) return 0;
  uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(d));
  uint64_t mask = bits == 64 ? ~0ULL : ((1ULL << bits) - 1);
  u &= mask;
  // A set top bit means a negative value: 40000 at 16 bits becomes 40000 - 65536 = -25536.
  if (bits < 64 && (u >> (bits - 1)) & 1) return static_cast<int64_t>(u) - (1LL << bits);
  return static_cast<int64_t>(u);
}

// A negative seed resets the state whatever its size; zero just continues the sequence. S3 moves
// on each call and picks whether S1 or S2 gives the fraction. From the starting state S3 becomes
// 3, so S1 becomes 12500125 % 2796203 = 1315313, u is about 0.47, and 0 to 10 gives about 4.7.
double step(RandomState& st, int16_t lo, int16_t hi, int32_t seed) {
  if (seed > 0) {
    // Each sum feeds the next, so the order of these three matters.
    st.S3 = add32(st.S3, seed);
    st.S1 = add32(st.S1, st.S3);
    st.S2 = add32(st.S2, st.S1);
  } else if (seed < 0) {
    st = RandomState{};
  }
  st.S3 = add32(mul32(st.S3, 32719), 3) % 32749;
  double u3 = st.S3 / 32749.0;
  double u;
  if (u3 < 0.5) {
    st.S1 = mul32(st.S1, 125) % 2796203;
    u = st.S1 / 2796203.0;
  } else {
    st.S2 = add32(mul32(st.S2, 10001), 3) % 1717;
    u = st.S2 / 1717.0;
  }
  int16_t span = static_cast<int16_t>(static_cast<uint16_t>(hi) - static_cast<uint16_t>(lo));
  return lo + span * u;
}

}  // namespace

int BIOSATTR(runtime::Terminal& term) { return term.bios_attr() & 0xFF; }

std::string CURDRIVE(runtime::Env& env) {
  return std::string(
      1, static_cast<char>(std::toupper(static_cast<unsigned char>(env.current_drive()))));
}

bool ISSHIFTON(runtime::Terminal& term) { return term.held().shift; }
bool ISCTRLON(runtime::Terminal& term) { return term.held().ctrl; }
bool ISALTON(runtime::Terminal& term) { return term.held().alt; }

runtime::Value RANDOM(RandomState& st, const std::vector<runtime::Value>& args) {
  const runtime::Value errors = runtime::Value::chr("errors ");
  if (args.size() != 3) return errors;
  for (const auto& a : args)
    if (!a.is_num()) return errors;
  auto lo = static_cast<int16_t>(to_int(args[0].num(), 16));
  auto hi = static_cast<int16_t>(to_int(args[1].num(), 16));
  auto seed = static_cast<int32_t>(to_int(args[2].num(), 32));
  // Tested after the wrap to 32 bits: 4294967297 arrives here as 1 and passes.
  if (seed > 25000) return errors;
  return runtime::Value::num(step(st, lo, hi, seed));
}

double random0(RandomState& st, int lo, int hi) {
  return step(st, static_cast<int16_t>(lo), static_cast<int16_t>(hi), 0);
}

runtime::Value TRANSLATE(const std::vector<runtime::Value>& args) {
  if (args.size() != 2 || !args[0].is_char() || !args[1].is_char()) return runtime::Value::chr("");
  const std::string& s = args[0].str();
  const std::string& table = args[1].str();
  if (s.empty() || table.size() < 256) return runtime::Value::chr("");
  return runtime::Value::chr(translate(s, table));
}

std::string translate(std::string_view s, std::string_view table) {
  std::string out(s);
  translate_in_place(out, table);
  return out;
}

void translate_in_place(std::string& s, std::string_view table) {
  // A short table leaves the text unchanged, where TRANSLATE returns an empty one.
  if (table.size() < 256) return;
  // The cast keeps bytes from 128 up from becoming negative indexes where char is signed.
  for (char& ch : s) ch = table[static_cast<unsigned char>(ch)];
}

}  // namespace native
