// Helpers of the NTX tests: the independent reader (tests/peers/ntx-peer) as
// an oracle.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/command.h"

namespace ntxtest {

struct Dump {
  int rc = -1;
  std::string out;
  std::vector<uint32_t> recs;  // in index order
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// ntx-peer [--check] TABLE INDEX: exit status, output, and the record
// numbers of its key listing.
inline Dump ntx_peer(const std::string& table, const std::string& index, bool check = false) {
  std::string cmd = std::string(KORV_NTX_PEER) + " " + (check ? "--check " : "") +
                    shell_quote(table) + " " + shell_quote(index);
  Dump d;
  d.rc = command::run(cmd, &d.out);
  std::istringstream in(d.out);
  std::string line;
  int section = 0;
  while (std::getline(in, line)) {
    if (line == "--") {
      ++section;
      continue;
    }
    if (section != 1) continue;
    size_t tab = line.rfind('\t');
    if (tab != std::string::npos)
      d.recs.push_back(static_cast<uint32_t>(std::stoul(line.substr(tab + 1))));
  }
  return d;
}

// Of the bytes of an NTX file, where each entry's record number is stored
// (a u32), in key order: for damaging one chosen entry.
inline std::vector<size_t> record_offsets(const std::string& b) {
  auto u16 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[o]) | static_cast<uint8_t>(b[o + 1]) << 8);
  };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  std::vector<size_t> out;
  std::function<void(uint32_t, int)> walk = [&](uint32_t page, int depth) {
    if (depth > 20) return;
    const uint32_t n = u16(page);
    for (uint32_t i = 0; i <= n; ++i) {
      const size_t item = page + u16(page + 2 + 2 * i);
      if (uint32_t child = u32(item)) walk(child, depth + 1);
      if (i < n) out.push_back(item + 4);
    }
  };
  walk(u32(4), 0);
  return out;
}

inline void set_u32(std::string& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

}  // namespace ntxtest
