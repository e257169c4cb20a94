// The files of a table under the fault loops: an operation on a table, its
// memo file and its index runs with each of its calls of each kind of fault
// failing in turn (fault_loop.h), and after every run the files must be the
// old ones whole or the new ones whole:
//   - the operation reported the failure, or did its work (having retried a
//     refused lock, or failed only after the change was made: the index's
//     free list) - the table and memo file then new byte for byte, the index
//     holding the new entries;
//   - after a failure that is not a kill, the table and memo file are the old
//     or the new ones byte for byte, the index holds the old or the new
//     entries, and no temporary file is left;
//   - after a kill, each file reads (through the work area and in
//     python3-dbfread) as the old or the new one; the next replace of the
//     files removes what the kill left of its temporary files;
//   - the table passes WorkArea::check and the index the NTX check (a kill
//     between the table's write and the index's may leave the index a step
//     behind: each file whole, REINDEX brings the index up to date).
//
//   fake::TableFiles files(dir, "T");            // T.DBF, T.DBT, T.NTX in dir
//   files.run(fake::every_fault(), [&] { ...put the old files in place... },
//             [&](const fake::Fault& f) { ...run the operation, arm f first... });
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/fake/fault_env.h"
#include "support/fault_loop.h"

namespace fake {

// The kinds of failure every change meets at each of its calls: a full disk
// (half the bytes written, once or from then on), an I/O error, a kill, a
// failed flush, rename or truncate, a busy or failed lock, no file handle
// left, a temporary file that cannot be made, a failed read or delete.
std::vector<Fault> every_fault();

class TableFiles {
 public:
  // `base`: the table's name without extension, in `dir`.
  TableFiles(std::string dir, std::string base);
  ~TableFiles();

  // `restore` puts the old files in place; `once` runs the operation under
  // the fault it is given (arming it just before the operation) and says
  // how it went. Judges every run of every kind.
  void run(const std::vector<Fault>& kinds, const std::function<void()>& restore,
           const std::function<FaultRun(const Fault&)>& once);

 private:
  using Files = std::map<std::string, std::string>;
  struct Seen {
    std::string table, index;
    std::vector<std::string> problems;
  };
  Files read_all(const std::string& dir) const;
  void write_all(const Files& f, const std::string& dir) const;
  Seen look(const std::string& dir) const;
  std::vector<std::string> temporaries() const;
  void judge(const FaultRun& r, const Files& old_files, const Files& new_files,
             const Seen& old_seen, const Seen& new_seen);

  std::string dir_, base_;
  std::vector<std::string> names_;  // table, memo, index
  std::string scratch_;             // copies of old, new and odd states
  std::vector<std::string> odd_;    // states that are neither file set byte for byte
};

}  // namespace fake
