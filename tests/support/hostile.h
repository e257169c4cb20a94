// Key expressions that attack the evaluator, as crafted index headers carry
// them, and an NTX header carrying any key text.
#pragma once

#include <string>

namespace hostile {

// Rebuilds its own text and hands it to TYPE again (128 bytes): without a
// bound on nesting it recurses until the stack overflows.
inline std::string quine_key() {
  const std::string l = "TYPE(STRTRAN(@,CHR(64),CHR(34)+@+CHR(34)))";
  return "TYPE(STRTRAN(\"" + l + "\",CHR(64),CHR(34)+\"" + l + "\"+CHR(34)))";
}

// Copies a text at the 4 MB limit thirty times over: far more work than a
// key may do (229 bytes).
inline std::string costly_key() {
  std::string s = "LEN(";
  for (int i = 0; i < 30; ++i) s += "UPPER(";
  s += "SPACE(4000000)";
  return s + std::string(31, ')');
}

// The bytes of an NTX file with its key expression replaced by `key`
// (offset 22, NUL-terminated within 256 bytes).
inline std::string with_ntx_key(std::string ntx, const std::string& key) {
  std::string field(256, '\0');
  field.replace(0, key.size(), key);
  ntx.replace(22, 256, field);
  return ntx;
}

}  // namespace hostile
