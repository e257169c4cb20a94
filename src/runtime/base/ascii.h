// ASCII text helpers for names and stored texts: field, file and alias
// names, key expressions, blanks around field contents. Only the 26 Latin
// letters change case, so code page 866 letters and the UTF-8 bytes of host
// names keep their bytes (the program's own UPPER and LOWER fold code page
// 866 too: they are not these).
#pragma once

#include <string>
#include <string_view>

namespace runtime::ascii {

constexpr char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string upper(std::string s) {
  for (char& c : s) c = to_upper(c);
  return s;
}
inline std::string lower(std::string s) {
  for (char& c : s) c = to_lower(c);
  return s;
}
inline bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_upper(a[i]) != to_upper(b[i])) return false;
  return true;
}

// What counts as blank: the space by default; stored fields may also be
// padded with NULs by foreign writers.
inline constexpr std::string_view kSpace = " ";
inline constexpr std::string_view kSpaceOrNul{" \0", 2};

inline std::string trim_right(std::string_view s, std::string_view blanks = kSpace) {
  size_t n = s.find_last_not_of(blanks);
  return n == std::string_view::npos ? std::string() : std::string(s.substr(0, n + 1));
}
inline std::string trim_left(std::string_view s, std::string_view blanks = kSpace) {
  size_t i = s.find_first_not_of(blanks);
  return i == std::string_view::npos ? std::string() : std::string(s.substr(i));
}
inline std::string trim(std::string_view s, std::string_view blanks = kSpace) {
  return trim_left(trim_right(s, blanks), blanks);
}

}  // namespace runtime::ascii
