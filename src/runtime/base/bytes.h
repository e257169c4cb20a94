// Little-endian integers in file buffers: every binary number of the DBF,
// DBT and NTX formats is stored low byte first.
#pragma once

#include <cstdint>

namespace runtime {

inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The same over char buffers (std::string contents).
inline uint16_t get16(const char* p) { return get16(reinterpret_cast<const unsigned char*>(p)); }
inline uint32_t get32(const char* p) { return get32(reinterpret_cast<const unsigned char*>(p)); }
inline void put16(char* p, uint32_t v) { put16(reinterpret_cast<unsigned char*>(p), v); }
inline void put32(char* p, uint32_t v) { put32(reinterpret_cast<unsigned char*>(p), v); }

}  // namespace runtime
