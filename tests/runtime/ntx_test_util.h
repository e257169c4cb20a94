// Helpers of the NTX tests: the independent reader (tests/peers/ntx-peer) as
// an oracle.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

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
                    shell_quote(table) + " " + shell_quote(index) + " 2>&1";
  Dump d;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return d;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) d.out.append(buf, n);
  int st = ::pclose(p);
  d.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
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
