#include "runtime/posix/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/posix/posix_status.h"

namespace runtime::posix {

struct SqliteDb::Impl {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::string path, temp;  // temp: the new file's name until commit ("" for an existing file)
  bool in_transaction = false;
  bool committed = false;

  // Reads the connection's latest message, so call it before anything else uses `db`.
  Status error(const std::string& what) const {
    return Status(Code::IoError,
                  path + ": " + what + ": " + (db ? sqlite3_errmsg(db) : "cannot open"));
  }
  void close() {
    // The statement goes first: sqlite3_close refuses a connection that still has one.
    if (stmt) sqlite3_finalize(stmt);
    stmt = nullptr;
    if (db) sqlite3_close(db);
    db = nullptr;
  }
};

SqliteDb::SqliteDb() : p_(std::make_unique<Impl>()) {}

SqliteDb::~SqliteDb() {
  if (!p_->committed && p_->in_transaction && p_->temp.empty())
    sqlite3_exec(p_->db, "ROLLBACK", nullptr, nullptr, nullptr);
  p_->close();
  if (!p_->committed && !p_->temp.empty()) ::unlink(p_->temp.c_str());
}

Result<std::unique_ptr<SqliteDb>> SqliteDb::begin(const std::string& path) {
  std::unique_ptr<SqliteDb> d(new SqliteDb());
  Impl& m = *d->p_;
  m.path = path;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode))
    return Status(Code::Invalid, path + ": not a file that can hold a database");
  std::string open_as = path;
  if (!exists) {
    // The same directory keeps the later rename within one file system: "data/a.db" gives cut 5
    // and "data/.a.db.korv-XXXXXX"; without a slash cut is 0.
    const size_t cut = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::string tmpl = path.substr(0, cut) + "." + path.substr(cut) + ".korv-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return io_error(path, "creating", errno);
    // The mode a new file gets (mkstemp makes it private).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    m.temp = tmpl;
    open_as = tmpl;
  }
  // No create flag is needed: mkstemp has left an empty file, which SQLite accepts as an empty
  // database.
  if (sqlite3_open_v2(open_as.c_str(), &m.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return m.error("opening");
  sqlite3_extended_result_codes(m.db, 1);
  // A new file needs no journal: until it is renamed into place nobody
  // reads it, and a failure removes it.
  const char* setup = m.temp.empty() ? "PRAGMA cache_size=-32768"
                                     : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                                       "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-32768";
  if (Status s = d->exec(setup); !s) return s;
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
  // change.
  if (Status s = d->exec("BEGIN IMMEDIATE"); !s) return s;
  m.in_transaction = true;
  return d;
}

bool SqliteDb::created() const { return !p_->temp.empty(); }

Status SqliteDb::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(p_->db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string what = msg ? msg : sqlite3_errmsg(p_->db);
    sqlite3_free(msg);
    return Status(Code::IoError, p_->path + ": " + what);
  }
  return {};
}

Result<bool> SqliteDb::has_table(const std::string& name) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(p_->db,
                         "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND "
                         "name = ?1 COLLATE NOCASE",
                         -1, &s, nullptr) != SQLITE_OK)
    return p_->error("reading its tables");
  sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return p_->error("reading its tables");
  // A row means the name exists, ignoring ASCII case; SQLITE_DONE means it does not.
  return rc == SQLITE_ROW;
}

Status SqliteDb::prepare(const std::string& sql) {
  if (p_->stmt) sqlite3_finalize(p_->stmt);
  p_->stmt = nullptr;
  if (sqlite3_prepare_v2(p_->db, sql.c_str(), -1, &p_->stmt, nullptr) != SQLITE_OK)
    return p_->error("preparing");
  return {};
}

void SqliteDb::bind_null(int i) { sqlite3_bind_null(p_->stmt, i); }
void SqliteDb::bind_int(int i, int64_t v) { sqlite3_bind_int64(p_->stmt, i, v); }
void SqliteDb::bind_real(int i, double v) { sqlite3_bind_double(p_->stmt, i, v); }
void SqliteDb::bind_text(int i, std::string_view utf8) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer need not outlive this
  // call.
  sqlite3_bind_text(p_->stmt, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

Status SqliteDb::step() {
  const int rc = sqlite3_step(p_->stmt);
  // The reset readies the statement for another run but keeps its bindings: a parameter not bound
  // again repeats its last value.
  sqlite3_reset(p_->stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return p_->error("writing");
  return {};
}

Status SqliteDb::commit() {
  Impl& m = *p_;
  if (m.stmt) sqlite3_finalize(m.stmt);
  m.stmt = nullptr;
  if (Status s = exec("COMMIT"); !s) return s;
  m.in_transaction = false;
  // Closed before the sync and rename, so SQLite has finished with the file under its temporary
  // name.
  if (sqlite3_close(m.db) != SQLITE_OK) return m.error("closing");
  m.db = nullptr;
  if (!m.temp.empty()) {
    // The new file on the disk before it takes the name, which it may not
    // take from a file that came meanwhile.
    const int fd = ::open(m.temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      // Saved because close() may overwrite errno.
      const int e = errno;
      if (fd >= 0) ::close(fd);
      return io_error(m.path, "writing", e);
    }
    ::close(fd);
    if (::renameat2(AT_FDCWD, m.temp.c_str(), AT_FDCWD, m.path.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      // The kernel or file system may lack the no-replace flag; link() also fails if the name
      // exists, so the guarantee holds.
      if (e != EINVAL && e != ENOSYS) return io_error(m.path, "creating", e);
      if (::link(m.temp.c_str(), m.path.c_str()) != 0) return io_error(m.path, "creating", errno);
      ::unlink(m.temp.c_str());
    }
    // Syncing the directory makes the new name itself durable; a failure here is not reported, as
    // the file is already in place.
    const size_t slash = m.path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : m.path.substr(0, slash + 1);
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  // Set last, so that after an earlier failure the destructor still removes the temporary file.
  m.committed = true;
  return {};
}

std::string SqliteDb::quoted(std::string_view name) {
  std::string s = "\"";
  for (char c : name) {
    // For example, a"b becomes "a""b".
    if (c == '"') s += '"';
    s += c;
  }
  return s + "\"";
}

}  // namespace runtime::posix
