// A database of SQLite (libsqlite3) written in one transaction: all of it
// or, on any error, nothing. A new database is written under a temporary
// name beside its own and renamed into place once complete, so that no
// half-written file ever carries the name; an existing one is changed in
// one transaction of its own journal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/base/status.h"

namespace runtime::posix {

class SqliteDb {
 public:
  // Opens `path` for writing (creating it when there is no such file) and
  // begins the transaction.
  static Result<std::unique_ptr<SqliteDb>> begin(const std::string& path);
  // Without commit(): the transaction rolled back, a new file removed.
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  bool created() const;  // the file is new
  Status exec(const std::string& sql);
  Result<bool> has_table(const std::string& name);
  // The one statement that step() runs, with ? placeholders numbered from 1.
  Status prepare(const std::string& sql);
  void bind_null(int i);
  void bind_int(int i, int64_t v);
  void bind_real(int i, double v);
  void bind_text(int i, std::string_view utf8);
  // Runs the prepared statement once with what is bound, then clears it.
  Status step();
  Status commit();

  // "a" -> "\"a\"", quotes doubled: a name as SQL takes it.
  static std::string quoted(std::string_view name);

 private:
  SqliteDb();
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace runtime::posix
