// DOS names on the host file system: drive C is "/", a relative name starts
// at the current directory, "\" and "/" both separate, and each component is
// matched case-insensitively (an exact match first, else the first match in
// byte order). Only ASCII letters fold; other bytes compare exactly.
#pragma once

#include <string>

namespace runtime::names {

struct Resolved {
  bool drive_ok = true;    // drive C or none
  bool dir_found = false;  // every directory before the last component exists
  bool found = false;      // the whole name exists
  std::string host;        // host path when found
  std::string dir_host;    // host path of the containing directory when dir_found
  std::string last;        // the last component as given
};

Resolved resolve(const std::string& dosname, const std::string& cwd);
// A host path taken as it is: no drive letters, "\" an ordinary character,
// no case folding; relative to `cwd`.
Resolved resolve_literal(const std::string& path, const std::string& cwd);
// The path a new file of that literal name gets; "" when its directory does
// not exist.
std::string resolve_new_literal(const std::string& path, const std::string& cwd);
// Host path for a file to be created under `dosname`: an existing match
// keeps its name; a new one takes the case of an entry with the same base
// name in that directory (orders.dbf -> orders.ntx), else upper case.
// "" when the directory does not exist.
std::string resolve_new(const std::string& dosname, const std::string& cwd);
// "C:\DATA\*.DBF" -> "C:\DATA\", "*.DBF".
void split_last(const std::string& name, std::string& dir, std::string& last);
// DOS wildcard match (* and ?), case-insensitive; "NAME.*" also matches
// "NAME" and "*.*" every name.
bool wild_match(const std::string& pattern, const std::string& name);
// Host directory to CURDIR() form: "/home/ann" -> "HOME\ANN", "/" -> "".
std::string dos_dir(const std::string& host);

}  // namespace runtime::names
