// Running a shell command from a test (a peer tool, korvutil, python3):
// its exit status and everything it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace command {

// Runs `cmd` in the shell; its exit status (-1 when it did not exit or could
// not start), with standard output and error together in *out.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  std::string text;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace command
