// Helpers the benchmarks share: wall time, and the header of a generated
// dBASE III table (the records are each benchmark's own).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Field {
  const char* name;
  char type;
  int len, dec;
};

// Header, descriptors and terminator of a table of `records` records
// (version 3, dated 20.12.26); `reclen` receives the record length.
inline std::string dbf_header(const std::vector<Field>& fields, long records, int& reclen) {
  reclen = 1;
  for (const Field& f : fields) reclen += f.len;
  const int hlen = 32 + 32 * static_cast<int>(fields.size()) + 1;
  std::string h(32, '\0');
  h[0] = 0x03;
  h[1] = 126;
  h[2] = 12;
  h[3] = 20;
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>((records >> (8 * i)) & 0xFF);
  h[8] = static_cast<char>(hlen & 0xFF);
  h[9] = static_cast<char>(hlen >> 8);
  h[10] = static_cast<char>(reclen & 0xFF);
  h[11] = static_cast<char>(reclen >> 8);
  for (const Field& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.type;
    d[16] = static_cast<char>(f.len);
    d[17] = static_cast<char>(f.dec);
    h += d;
  }
  h += '\x0D';
  return h;
}

}  // namespace bench
