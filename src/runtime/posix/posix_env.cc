// The Linux backend of Env: DOS names resolved on the host file system,
// open-file-description byte-range locks, the emulated DOS share modes, the
// clock and the print spooler.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/ascii.h"
#include "runtime/base/codepage.h"
#include "runtime/base/env.h"
#include "runtime/base/lock_bytes.h"
#include "runtime/posix/posix_cpus.h"
#include "runtime/posix/posix_names.h"
#include "runtime/posix/posix_status.h"

extern char** environ;

namespace runtime {

namespace {

using posix::io_error;

// A FIFO, device, socket or directory where a file was named: no table,
// index or memo file (DOS would deny access to such a name).
Status not_regular(const std::string& name, const struct stat& st) {
  return Status(Code::NotATable,
                name + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file"), 5);
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<size_t> read_at(uint64_t offset, std::span<std::byte> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error(path_, "reading", errno);
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Status write_at(uint64_t offset, std::span<const std::byte> data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_error(path_, "writing", errno);
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  Result<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return io_error(path_, "stat", errno);
    return static_cast<uint64_t>(st.st_size);
  }

  Status truncate(uint64_t length) override {
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
      return io_error(path_, "truncating", errno);
    return {};
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return io_error(path_, "flushing", errno);
    return {};
  }

  Status lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return setlk(offset, length, exclusive ? F_WRLCK : F_RDLCK);
  }

  Status unlock(uint64_t offset, uint64_t length) override {
    return setlk(offset, length, F_UNLCK);
  }

  const std::string& host_path() const override { return path_; }

  void start_writeback(uint64_t offset, uint64_t length) override {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }

  void drop_cached(uint64_t offset, uint64_t length) override {
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_DONTNEED);
  }

  void will_need(uint64_t offset, uint64_t length) override {
    (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
  }

  int fd() const { return fd_; }

 private:
  Status setlk(uint64_t offset, uint64_t length, short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for OFD locks
    for (;;) {
      if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return {};
      if (errno == EINTR) continue;
      return posix::lock_error(path_, errno);
    }
  }

  int fd_;
  std::string path_;
};

// The directory a file is in: "/" for a file at the root.
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "DIR/.NAME" + suffix for the file DIR/NAME: the hidden names of the files
// a replace makes beside its target.
std::string hidden_name(const std::string& target, const char* suffix) {
  size_t slash = target.rfind('/');
  return dir_of(target) + (slash == 0 ? "" : "/") + "." + target.substr(slash + 1) + suffix;
}

// A rename or unlink reaches the disk with its directory.
void sync_dir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

class PosixNewFile : public Env::NewFile {
 public:
  // `shown`: the target's name in messages.
  PosixNewFile(int fd, std::string tmp, std::string target, std::string dir, std::string shown)
      : file_(std::make_unique<PosixFile>(fd, tmp)),
        tmp_(std::move(tmp)),
        target_(std::move(target)),
        dir_(std::move(dir)),
        shown_(std::move(shown)) {}
  ~PosixNewFile() override {
    if (!committed_) ::unlink(tmp_.c_str());
  }
  File& file() override { return *file_; }

  Status commit() override {
    if (committed_) return {};
    if (Status s = file_->sync(); !s) return s;
    if (Status s = rename_in(); !s) return s;
    // The rename itself must reach the disk before the old file is gone
    // for good.
    sync_dir(dir_);
    return {};
  }

  Status commit_new() override {
    if (committed_) return {};
    if (Status s = file_->sync(); !s) return s;
    // Without replacing: a rename that refuses an existing name, else (a
    // file system without it) a second name, the temporary one then gone.
    int rc = ::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      rc = ::link(tmp_.c_str(), target_.c_str());
      if (rc == 0) ::unlink(tmp_.c_str());
    }
    if (rc != 0) {
      if (errno == EEXIST)
        return Status(Code::Invalid, shown_ + ": already exists; not overwritten");
      return io_error(shown_, "creating", errno);
    }
    committed_ = true;
    sync_dir(dir_);
    return {};
  }

  Status rename_in() override {
    if (committed_) return {};
    if (::rename(tmp_.c_str(), target_.c_str()) != 0) return io_error(shown_, "replacing", errno);
    committed_ = true;
    return {};
  }

  void flush_names() override { sync_dir(dir_); }

  // The old file stays reachable under a hidden name of the same pattern
  // as the temporary files: its lock is the old file's own, held by the
  // user of the file, so nobody removes it as a leftover before we are done.
  Status keep_old() override {
    struct stat st;
    had_old_ = ::lstat(target_.c_str(), &st) == 0;
    if (!had_old_) return {};
    const std::string prefix = tmp_.substr(0, tmp_.size() - 6);
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      uint64_t r = (static_cast<uint64_t>(::getpid()) << 32) ^
                   static_cast<uint64_t>(std::rand()) * 2654435761u ^
                   static_cast<uint64_t>(attempt) * 40503u;
      for (int i = 0; i < 6; ++i, r /= 62) name += kChars[r % 62];
      if (::link(target_.c_str(), name.c_str()) == 0) {
        kept_ = name;
        return {};
      }
      if (errno != EEXIST) return io_error(shown_, "keeping the old file", errno);
    }
    return io_error(shown_, "keeping the old file", EEXIST);
  }

  Status restore_old() override {
    if (!committed_) return {};
    if (had_old_) {
      if (kept_.empty()) return Status(Code::NotSupported, shown_ + ": the old file was not kept");
      if (::rename(kept_.c_str(), target_.c_str()) != 0)
        return io_error(shown_, "putting the old file back", errno);
      kept_.clear();
    } else if (::unlink(target_.c_str()) != 0) {
      return io_error(shown_, "putting the old file back", errno);
    }
    sync_dir(dir_);
    return {};
  }

  void drop_old() override {
    if (!kept_.empty()) ::unlink(kept_.c_str());
    kept_.clear();
  }

  std::string temp_path() const override { return tmp_; }
  std::string target_path() const override { return target_; }
  std::string kept_path() const override { return kept_; }

  std::unique_ptr<File> take_file() override {
    if (!committed_ || !file_) return nullptr;
    // The duplicate shares the description and its locks; dropping ours
    // then does not close the description's last reference.
    int fd = ::fcntl(file_->fd(), F_DUPFD_CLOEXEC, 0);
    file_.reset();
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd, shown_);
  }

 private:
  std::unique_ptr<PosixFile> file_;
  std::string tmp_, target_, dir_, shown_;
  std::string kept_;  // the old file's hidden name, between keep_old and drop_old
  bool committed_ = false, had_old_ = false;
};

// Print jobs go to the spooler (lp, else lpr) found on PATH. A job is
// collected while the printer is switched on and handed over in one piece
// when it is switched off, so a half-sent report never prints.
class SpoolPrinter : public Printer {
 public:
  Status write(const std::string& bytes) override {
    if (spooler().empty()) return Status(Code::IoError, "no print spooler (lp or lpr) found");
    job_ += bytes;
    return {};
  }

  Status finish() override {
    if (job_.empty()) return {};
    std::string prog = spooler();
    if (prog.empty()) return Status(Code::IoError, "no print spooler (lp or lpr) found");
    int pfd[2];
    if (::pipe2(pfd, O_CLOEXEC) != 0) return Status(Code::IoError, "printer pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pfd[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string arg0 = prog;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pfd[0]);
    if (rc != 0) {
      ::close(pfd[1]);
      return Status(Code::IoError, "cannot start " + prog);
    }
    // A spooler that dies early must not kill us with SIGPIPE.
    struct sigaction ign, old;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    bool ok = true;
    size_t done = 0;
    while (done < job_.size()) {
      ssize_t n = ::write(pfd[1], job_.data() + done, job_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    ::close(pfd[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!ok || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      return Status(Code::IoError, prog + " refused the job");  // job kept for a retry
    job_.clear();
    return {};
  }

 private:
  static std::string spooler() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (const char* name : {"lp", "lpr"}) {
      size_t start = 0;
      while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string full = dir + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
      }
    }
    return "";
  }

  std::string job_;
};

// A replace note in use: removed when the replace is over, its lock going
// with the descriptor.
class PosixReplaceNote : public Env::ReplaceNote {
 public:
  PosixReplaceNote(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReplaceNote() override { done(); }
  void done() override {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
  const std::string& host_path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

class PosixEnv : public Env {
 public:
  PosixEnv(std::string cwd, bool literal) : cwd_(std::move(cwd)), literal_(literal) {
    mode_t m = ::umask(0);
    ::umask(m);
    new_mode_ = 0666 & ~m;
  }

  bool literal_names() const override { return literal_; }

  names::Resolved locate(const std::string& name) {
    return literal_ ? names::resolve_literal(name, host_cwd())
                    : names::resolve(name, host_cwd(), &known_);
  }

  std::string from_host(const std::string& text, bool component) override {
    if (literal_) return text;
    names::remember(known_, text, component ? "" : "\\/");
    return names::from_host(text, component);
  }

  // The name of a host file in messages: the program shows code page 866.
  std::string shown(const std::string& host) const {
    return literal_ ? host : names::from_host(host, false);
  }

  std::string host_cwd() {
    if (!cwd_.empty()) return cwd_;
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) return buf;
    return "/";
  }

  Result<std::unique_ptr<File>> open(const std::string& dosname, Access access,
                                     Share share) override {
    names::Resolved r = locate(dosname);
    if (!r.drive_ok || !r.dir_found) return Status(Code::NotFound, dosname + ": path not found", 3);
    if (!r.found) return Status(Code::NotFound, dosname + ": file not found", 2);
    // Only regular files are opened: a FIFO would make the open wait for a
    // writer for ever, a device is nothing to read. What the name leads to
    // is looked at before the open, and what was opened after it (without
    // waiting, should a FIFO have taken the name in between).
    struct stat st;
    if (::stat(r.host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(dosname, st);
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool want_write = access == Access::ReadWrite || share == Share::DenyAll;
    flags |= want_write ? O_RDWR : O_RDONLY;
    // Another station may rename a new table over this name between our
    // open and our share lock; a description of the unlinked old file would
    // show a ghost table, so check the name still leads to what we locked.
    for (int attempt = 0; attempt < 20; ++attempt) {
      int fd = ::open(r.host.c_str(), flags);
      if (fd < 0) return posix::open_error(dosname, errno);
      if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return io_error(dosname, "stat", e);
      }
      if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_regular(dosname, st);
      }
      // Reads and writes of the regular file wait as usual.
      if (int fl = ::fcntl(fd, F_GETFL); fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        return io_error(dosname, "open", e);
      }
      auto f = std::make_unique<PosixFile>(fd, shown(r.host));
      Status s = f->lock(kShareByte, 1, share == Share::DenyAll);
      if (!s) {
        if (s.code() == Code::Busy)
          return Status(Code::Busy, dosname + ": in use by another user", 32);
        return s;
      }
      struct stat now;
      if (::stat(r.host.c_str(), &now) == 0 && (now.st_ino != st.st_ino || now.st_dev != st.st_dev))
        continue;
      return std::unique_ptr<File>(std::move(f));
    }
    return Status(Code::Busy, dosname + ": keeps being replaced by another user", 32);
  }

  // Through a symbolic link the file it names is replaced: renaming over
  // the link would leave two tables that go their own ways. "" for a link
  // to nothing.
  static std::string replace_target(const std::string& named) {
    struct stat lst;
    if (::lstat(named.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return named;
    char* real = ::realpath(named.c_str(), nullptr);
    if (!real) return "";
    std::string target = real;
    std::free(real);
    return target;
  }

  Result<std::unique_ptr<NewFile>> create_replacing(const std::string& dosname) override {
    std::string named = resolve_new(dosname);
    if (named.empty()) return Status(Code::NotFound, dosname + ": path not found", 3);
    std::string target = replace_target(named);
    if (target.empty())
      return Status(Code::IoError, dosname + ": a link to a file that is not there", 5);
    std::string dir = dir_of(target);
    // The hidden names beside the target (hidden_name), without the directory.
    std::string prefix = "." + target.substr(target.rfind('/') + 1) + ".korv-";
    // First: a killed replace may have left a second name of the file.
    remove_stale(dir, prefix, target);
    struct stat st;
    bool existed = ::stat(target.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) return not_regular(dosname, st);
    // A rename would give the other names of the file the old contents.
    if (existed && st.st_nlink > 1)
      return Status(Code::IoError,
                    dosname + ": the file has other hard links; not replaced (they would split)",
                    5);
    std::string path;
    int fd = create_locked(dir, prefix, path);
    if (fd < 0) return posix::create_error(dosname, -fd);
    if (existed) {
      // The owner and group go with the contents when we may give them
      // (root, or a group we belong to); the mode always does.
      if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    ::fchmod(fd, existed ? st.st_mode & 07777 : new_mode_);
    return std::unique_ptr<NewFile>(
        std::make_unique<PosixNewFile>(fd, path, target, dir, shown(target)));
  }

  Result<std::unique_ptr<ReplaceNote>> note_replace(const std::vector<NewFile*>& files) override {
    std::string body;
    for (NewFile* f : files) {
      for (const std::string& part : {f->temp_path(), f->target_path(), f->kept_path()}) {
        body += part;
        body += '\0';
      }
    }
    body += kNoteEnd;
    const std::string target = files.front()->target_path();
    const std::string path = note_path(target);
    const std::string dir = dir_of(target);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return posix::create_error(shown(path), errno);
    // Held until done(): nobody finishes a replace that is still going on.
    bool ok = lock_share_byte(fd, F_WRLCK);
    size_t at = 0;
    while (ok && at < body.size()) {
      ssize_t n = ::write(fd, body.data() + at, body.size() - at);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) at += static_cast<size_t>(n);
    }
    const int e = errno;
    if (!ok || ::fsync(fd) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return posix::io_error(shown(path), "writing", ok ? errno : e);
    }
    sync_dir(dir);
    return std::unique_ptr<ReplaceNote>(std::make_unique<PosixReplaceNote>(fd, path));
  }

  Status finish_replace(const std::string& dosname) override {
    std::string named = resolve(dosname);
    if (named.empty()) return {};
    std::string target = replace_target(named);
    if (target.empty()) return {};
    const std::string path = note_path(target);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st;
    // A replace still under way (or another finisher) holds the note: wait
    // for it a little, as for a lock.
    bool mine = false;
    for (int i = 0; i < 200 && !(mine = lock_share_byte(fd, F_WRLCK)); ++i) ::usleep(5000);
    if (!mine || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536 ||
        !same_file(fd, path)) {
      ::close(fd);
      return {};
    }
    std::string body(static_cast<size_t>(st.st_size), '\0');
    ssize_t got = ::pread(fd, body.data(), body.size(), 0);
    // Only a whole note is acted on: it was flushed before the first
    // rename, so each new file it names is whole.
    std::vector<std::string> parts;
    const size_t end = body.size() >= kNoteEnd.size() ? body.size() - kNoteEnd.size() : 0;
    if (got == st.st_size && body.compare(end, std::string::npos, kNoteEnd) == 0) {
      for (size_t i = 0; i < end;) {
        size_t z = body.find('\0', i);
        if (z == std::string::npos || z >= end) break;
        parts.push_back(body.substr(i, z - i));
        i = z + 1;
      }
    }
    // A note names only new and kept files of its own targets: hidden
    // names beside each target, of the pattern create_replacing gives them
    // (a note that says otherwise is not ours, and renames nothing).
    auto own = [](const std::string& name, const std::string& of) {
      const std::string prefix = hidden_name(of, ".korv-");
      return name.empty() ||
             (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
              name.find('/', prefix.size()) == std::string::npos);
    };
    bool ours = parts.size() % 3 == 0;
    for (size_t i = 0; ours && i < parts.size(); i += 3)
      ours = parts[i + 1].rfind('/', 0) == 0 && own(parts[i], parts[i + 1]) &&
             own(parts[i + 2], parts[i + 1]);
    if (ours) {
      std::vector<std::string> dirs;
      for (size_t i = 0; i < parts.size(); i += 3) {
        const std::string &tmp = parts[i], &to = parts[i + 1];
        struct stat t;
        if (tmp.empty() || to.empty() || ::lstat(tmp.c_str(), &t) != 0 || !S_ISREG(t.st_mode))
          continue;  // renamed before the kill
        if (::rename(tmp.c_str(), to.c_str()) != 0) {
          ::close(fd);
          return posix::io_error(shown(to), "finishing its replace", errno);
        }
        dirs.push_back(dir_of(to));
      }
      for (const std::string& d : dirs) sync_dir(d);
      for (size_t i = 2; i < parts.size(); i += 3)
        if (!parts[i].empty()) ::unlink(parts[i].c_str());
    }
    ::unlink(path.c_str());
    ::close(fd);
    return {};
  }

  bool exists(const std::string& dosname) override {
    if (dosname.find_first_of("*?") != std::string::npos) return !list(dosname).empty();
    names::Resolved r = locate(dosname);
    if (!r.found) return false;
    struct stat st;
    return ::stat(r.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  std::vector<std::string> list(const std::string& mask) override {
    std::vector<std::string> out;
    std::string dirpart, pattern;
    names::split_last(mask, dirpart, pattern);
    if (pattern.empty()) return out;
    std::string dir;
    if (dirpart.empty()) {
      dir = host_cwd();
    } else {
      names::Resolved r = locate(dirpart);
      if (!r.found) return out;
      dir = r.host;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!names::wild_match(pattern, literal_ ? name : names::from_host(name, true))) continue;
      std::string full = dir + (dir == "/" ? "" : "/") + name;
      struct stat st;
      if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      out.push_back(literal_ ? ascii::upper(name) : upper866(names::from_host(name, true)));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  Status remove(const std::string& dosname) override {
    names::Resolved r = locate(dosname);
    if (!r.found) return Status(Code::NotFound, dosname + ": file not found", r.dir_found ? 2 : 3);
    if (::unlink(r.host.c_str()) != 0) return io_error(dosname, "deleting", errno);
    return {};
  }

  std::string resolve(const std::string& dosname) override {
    names::Resolved r = locate(dosname);
    return r.found ? r.host : std::string();
  }

  std::string resolve_new(const std::string& dosname) override {
    return literal_ ? names::resolve_new_literal(dosname, host_cwd())
                    : names::resolve_new(dosname, host_cwd(), &known_);
  }

  std::string current_dir() override {
    const std::string cwd = host_cwd();
    names::remember(known_, cwd, "/");
    return names::dos_dir(cwd);
  }
  char current_drive() override { return 'C'; }

  LocalTime now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
  }

  // The coarse clock: millisecond figures do not need more, and it costs a
  // memory read where the precise one may trap into a slow clock source
  // (the table engine asks at every skip).
  uint64_t monotonic_ms() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
  }

  void sleep_ms(int ms) override {
    if (ms <= 0) return;
    struct timespec ts {
      ms / 1000, (ms % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  Printer& printer() override { return printer_; }

  int cpus() override { return posix::usable_cpus(); }

  // MEMORY(0): what a DOS program could still get, in kilobytes (the
  // status line has three columns for it).
  int free_memory_kb() override {
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long psize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || psize <= 0) return 640;
    long long kb = static_cast<long long>(pages) * psize / 1024;
    return kb > 640 ? 640 : static_cast<int>(kb);
  }

 private:
  // Temporary files beside a file being replaced (a pack, an index build,
  // the runs of a sort) hold a write lock on their share byte for as long as
  // they are in use. One that nobody holds belongs to a writer that was
  // killed, and is removed.
  static bool lock_share_byte(int fd, short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(kShareByte);
    fl.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  static inline const std::string kNoteEnd = "end of replace note\n";

  // `.NAME.korv-replace` beside the first file of the replace: not of the
  // pattern of the temporary files, which the next replace removes.
  static std::string note_path(const std::string& target) {
    return hidden_name(target, ".korv-replace");
  }

  static bool same_file(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
           a.st_dev == b.st_dev;
  }

  // A new temporary file, already locked; -errno when none can be made. A
  // file is only safe from remove_stale once it is locked, so one removed
  // (or locked by a remover) between its creation and our lock is given up.
  static int create_locked(const std::string& dir, const std::string& prefix, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path = dir + (dir == "/" ? "" : "/") + prefix + "XXXXXX";
      int fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) return -errno;
      if (lock_share_byte(fd, F_WRLCK) && same_file(fd, path)) return fd;
      ::close(fd);
    }
    return -EAGAIN;
  }

  // A hidden name of the target itself is the old file a replace of
  // several files kept (keep_old) and was killed before it let go: only a
  // second name of the file about to be replaced, removed whoever holds the
  // file - most often the caller, with the file open for this very replace.
  static void remove_stale(const std::string& dir, const std::string& prefix,
                           const std::string& target) {
    struct stat tst;
    bool have_target = ::stat(target.c_str(), &tst) == 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0)
        stale.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : stale) {
      std::string path = dir + (dir == "/" ? "" : "/") + n;
      // A read lock is enough to find the writer gone, and needs no write
      // access to the leftover.
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0) continue;
      struct stat st;
      // Still the file we opened: another remover may have taken it.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
          ((have_target && st.st_ino == tst.st_ino && st.st_dev == tst.st_dev) ||
           lock_share_byte(fd, F_RDLCK)) &&
          same_file(fd, path))
        ::unlink(path.c_str());
      ::close(fd);
    }
  }

  std::string cwd_;
  bool literal_ = false;
  names::KnownNames known_;
  mode_t new_mode_ = 0644;
  SpoolPrinter printer_;
};

}  // namespace

std::unique_ptr<Env> make_posix_env(const std::string& cwd, bool literal_names) {
  std::string c = cwd;
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  return std::make_unique<PosixEnv>(c, literal_names);
}

}  // namespace runtime
