// Helpers of the work-area tests: a station (an Env over a directory and a
// work area on it) and the text of an evaluated value; with the files of
// support/test_files.h.
#pragma once

#include <memory>
#include <string>

#include "runtime/base/env.h"
#include "runtime/dbf/table.h"
#include "support/test_files.h"

namespace tabletest {

// One station: its own Env over a directory and a work area on it. Two of
// them on one directory are two users (their opens and locks conflict).
struct Station {
  explicit Station(const TempDir& t) : env(runtime::make_posix_env(t.path)), db(*env) {}
  std::unique_ptr<runtime::Env> env;
  runtime::WorkArea db;
};

inline std::string str(const runtime::Result<runtime::Value>& v) {
  return v.is_ok() ? v.value().str() : "<" + v.status().message() + ">";
}
inline double num(const runtime::Result<runtime::Value>& v) {
  return v.is_ok() ? v.value().num() : -12345;
}

}  // namespace tabletest
