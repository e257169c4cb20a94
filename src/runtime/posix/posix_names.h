// DOS names on the host file system: drive C is "/", a relative name starts
// at the current directory, "\" and "/" both separate, and each component is
// matched case-insensitively (an exact match first, else the first match in
// byte order).
//
// The program's names are code page 866, the host's UTF-8. A host name is
// read into code page 866 character by character; a character the page
// lacks (or a byte that is not UTF-8, or a "\" "*" "?" that a DOS name cannot
// hold) becomes the stand-in kStandIn. Components match when they read the
// same, letters folded as UPPER folds them (Latin and Cyrillic). Where
// several host names read the same (case variants, or characters the page
// lacks), the one remembered in KnownNames (the names the user gave and the
// current directory) is taken.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace runtime::names {

inline constexpr char kStandIn = '\xFE';  // ■

// A host name (or, with `component` false, a DOS name typed on the host:
// "\" "*" "?" kept) in code page 866.
std::string from_host(std::string_view host, bool component);
// A name of the program to the host: code page 866 as UTF-8.
std::string to_host(std::string_view cp866);
// The host names the user gave: UPPER of the program's component -> the
// host component.
using KnownNames = std::map<std::string, std::string>;
// Remembers the parts of `host` between `separators` ("" = one component).
void remember(KnownNames& known, std::string_view host, std::string_view separators);

struct Resolved {
  bool drive_ok = true;    // drive C or none
  bool dir_found = false;  // every directory before the last component exists
  bool found = false;      // the whole name exists
  std::string host;        // host path when found
  std::string dir_host;    // host path of the containing directory when dir_found
  std::string last;        // the last component as given
};

Resolved resolve(const std::string& dosname, const std::string& cwd,
                 const KnownNames* known = nullptr);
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
std::string resolve_new(const std::string& dosname, const std::string& cwd,
                        const KnownNames* known = nullptr);
// "C:\DATA\*.DBF" -> "C:\DATA\", "*.DBF".
void split_last(const std::string& name, std::string& dir, std::string& last);
// DOS wildcard match (* and ?) of code page 866 names, case-insensitive;
// "NAME.*" also matches "NAME" and "*.*" every name.
bool wild_match(const std::string& pattern, const std::string& name);
// Host directory to CURDIR() form: "/home/ann" -> "HOME\ANN", "/" -> ""
// (code page 866, upper case).
std::string dos_dir(const std::string& host);

}  // namespace runtime::names
