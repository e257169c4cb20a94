// Helpers of the NTX tests: the independent reader (tests/peers/ntx-peer) as
// an oracle.
#pragma once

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

}  // namespace ntxtest
