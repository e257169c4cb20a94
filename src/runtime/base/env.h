// Env: the only way from the run-time layer to the host (files, byte-range
// locks, directory listing, current directory and drive, clock, printer).
//
// Every name given to Env is a DOS name as the program builds it
// (C:\DATA\CLIENTS.DBF, ..\CLIENTS, CLIENTS.NTX; "\" or "/" separate). The
// real backend resolves it on the host: drive C is the host root "/", a
// relative name starts at the current directory, each component matches
// case-insensitively (exact match first, else the first match in byte order),
// and other drive letters name nothing. Ordinary host paths (/tmp/x.dbf,
// ./x.dbf) resolve the same way. An Env made with literal names (korvutil's)
// takes every name as a host path instead: no drive, "\" an ordinary
// character, no case folding, and the table and index layers add no
// default extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/base/lock_bytes.h"  // the share byte that emulates share modes
#include "runtime/base/status.h"

namespace runtime {

enum class Access { Read, ReadWrite };
// How an open restricts other opens (DOS share modes):
//   DenyNone  - shared table open, FOPEN mode 64: others may read and write;
//   DenyAll   - exclusive table open: every other open is refused (error 32).
enum class Share { DenyNone, DenyAll };

// An open file. Byte-range locks are open-file-description locks: they
// conflict with every other open of the file, in this process or another,
// and closing some other descriptor never drops them.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Short reads happen only at the end of the file.
  virtual Result<size_t> read_at(uint64_t offset, std::span<std::byte> out) = 0;
  virtual Status write_at(uint64_t offset, std::span<const std::byte> data) = 0;
  virtual Result<uint64_t> size() = 0;
  virtual Status truncate(uint64_t length) = 0;
  virtual Status sync() = 0;  // flush to stable storage
  // Never waits. Busy (dos_error 33) when another open holds an
  // overlapping range. Exclusive locks need a ReadWrite open.
  virtual Status lock(uint64_t offset, uint64_t length, bool exclusive = true) = 0;
  virtual Status unlock(uint64_t offset, uint64_t length) = 0;
  // The host path this file was opened under (for messages).
  virtual const std::string& host_path() const = 0;

  // Hints; none changes the contents or reports anything. For long
  // sequential copies (pack): Start writing these bytes to the disk now, so the
  // final sync has little left to do:
  virtual void start_writeback(uint64_t /*offset*/, uint64_t /*length*/) {}
  // These bytes will not be read again soon: the host may drop its copy.
  virtual void drop_cached(uint64_t /*offset*/, uint64_t /*length*/) {}
  // These bytes will be read soon, one piece after another far apart: the
  // host may start reading them all now, so that a cold disk serves them
  // together instead of one wait each.
  virtual void will_need(uint64_t /*offset*/, uint64_t /*length*/) {}

  // Convenience over read_at/write_at for text buffers.
  Result<size_t> read(uint64_t offset, void* out, size_t n) {
    return read_at(offset, std::span<std::byte>(static_cast<std::byte*>(out), n));
  }
  Status write(uint64_t offset, const void* data, size_t n) {
    return write_at(offset, std::span<const std::byte>(static_cast<const std::byte*>(data), n));
  }
};

struct LocalTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The system's print spooler (lp, else lpr) behind one job per switch-on.
class Printer {
 public:
  virtual ~Printer() = default;
  // Sends bytes (code page 866, CR LF line ends as the program writes them).
  // Not ok = "printer not ready".
  virtual Status write(const std::string& bytes) = 0;
  // Ends the current job (the printer switched off); not ok = not ready.
  virtual Status finish() = 0;
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // Opens an existing file. Share conflicts (the emulated share byte refused)
  // are Busy with dos_error 32; missing file NotFound with 2 (3 when a
  // directory is missing); permission 5.
  virtual Result<std::unique_ptr<File>> open(const std::string& dosname, Access access,
                                             Share share) = 0;

  // Writes a new file beside `dosname` under a temporary name; `commit`
  // flushes it and renames it over the target (the existing file matching
  // the name case-insensitively keeps its host name; a new name takes the
  // case of entries with the same base name in that directory, else upper
  // case). A crash before commit leaves the target untouched.
  class NewFile {
   public:
    virtual ~NewFile() = default;
    virtual File& file() = 0;
    virtual Status commit() = 0;  // after this the temp name is gone
    // commit() for a file that must not replace one: an existing target is
    // refused (Invalid) and left as it is, the new file then dropped.
    virtual Status commit_new() { return commit(); }
    // After commit: the open description of the committed file, so that
    // locks taken on it before the rename stay held (no window in which
    // another station could open the new file). nullptr when the backend
    // cannot hand it over; the caller then reopens by name.
    virtual std::unique_ptr<File> take_file() { return nullptr; }

    // For replacing several files as one (commit_together): before the
    // commits, keep_old() keeps the file now under the target's name
    // reachable; after this file's commit, restore_old() puts it back under
    // the name; drop_old() lets it go. The defaults keep nothing.
    virtual Status keep_old() { return {}; }
    virtual Status restore_old() { return Status(Code::NotSupported, "the old file was not kept"); }
    virtual void drop_old() {}
    // commit() for commit_together, which has flushed the file already:
    // the rename alone, so that several follow one another at once, and
    // the directory flushed after the last with flush_names().
    virtual Status rename_in() { return commit(); }
    virtual void flush_names() {}
    // Host paths for a replace note (note_replace): the new file's own
    // name, its target's, and the old file's kept name ("" when none).
    virtual std::string temp_path() const { return {}; }
    virtual std::string target_path() const { return {}; }
    virtual std::string kept_path() const { return {}; }
  };

  // A replace of several files as one cannot rename them all at once: a
  // note beside the first target names every new file and its target. It
  // is written and flushed once every new file is on the disk, before the
  // first rename, and removed after the last (done()), so that a replace a
  // kill cut short between two renames is finished by the next user of the
  // files (finish_replace). nullptr when the backend keeps no notes.
  class ReplaceNote {
   public:
    virtual ~ReplaceNote() = default;
    virtual void done() = 0;
    virtual const std::string& host_path() const = 0;
  };
  virtual Result<std::unique_ptr<ReplaceNote>> note_replace(const std::vector<NewFile*>& files) {
    (void)files;
    return std::unique_ptr<ReplaceNote>();
  }
  // Finishes a replace of `dosname` and the files replaced with it that a
  // killed program left half done: the rest of the new files are renamed
  // in and the kept old ones removed. Nothing to do is no error; neither is
  // a note that cannot be finished here (no write access): it waits.
  virtual Status finish_replace(const std::string& dosname) {
    (void)dosname;
    return {};
  }
  virtual Result<std::unique_ptr<NewFile>> create_replacing(const std::string& dosname) = 0;

  virtual bool exists(const std::string& dosname) = 0;  // FILE()
  // ADIR(mask): DOS wildcards (* ?), case-insensitive, names upper case, in
  // byte order of the names. The mask may carry a directory part.
  virtual std::vector<std::string> list(const std::string& mask) = 0;
  virtual Status remove(const std::string& dosname) = 0;
  // The host path a DOS name resolves to ("" when it names nothing).
  virtual std::string resolve(const std::string& dosname) = 0;
  // The host path a new file of this DOS name gets (the case rule above).
  virtual std::string resolve_new(const std::string& dosname) = 0;

  // Names are host paths taken as they are (see the top of this file).
  virtual bool literal_names() const { return false; }
  // Text from the host (a command-line word, or with `component` one
  // component of a host path) as a name of the program: code page 866. The
  // real backend converts from UTF-8; what the page cannot hold becomes a
  // stand-in, and the host bytes behind it are kept so the name still opens.
  virtual std::string from_host(const std::string& text, bool component) {
    (void)component;
    return text;
  }

  virtual std::string current_dir() = 0;  // CURDIR(): "HOME\ANN\DATA", "" at root
  virtual char current_drive() = 0;       // CURDRIVE(): 'C'

  virtual LocalTime now() = 0;
  virtual uint64_t monotonic_ms() = 0;
  virtual void sleep_ms(int ms) = 0;
  virtual Printer& printer() = 0;
  virtual int free_memory_kb() = 0;  // MEMORY(0)
  // Processors this process may use (its affinity mask and quota), at
  // least 1: the threads a whole-table pass spreads its work over. A
  // backend that cannot tell says 1.
  virtual int cpus() { return 1; }
};

// Commits new files in order as one replace (a pack: the table, then its
// index): when one commit fails, those before it get their old files back,
// so the names hold all the old files or all the new ones. nullptr entries
// are skipped. A crash between two renames leaves some of each, and the
// replace note that lets the next open finish the replace.
Status commit_together(Env& env, const std::vector<Env::NewFile*>& files);
inline Status commit_together(Env& env, std::initializer_list<Env::NewFile*> files) {
  return commit_together(env, std::vector<Env::NewFile*>(files));
}

// The real Linux backend (posix/posix_env.cc). `cwd`: the host directory
// that stands for the current directory ("" = the process's own), so tests
// can play several stations in one process. `literal_names`: see the top.
std::unique_ptr<Env> make_posix_env(const std::string& cwd = "", bool literal_names = false);

}  // namespace runtime
