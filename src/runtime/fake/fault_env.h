// Fault injection for tests: FaultEnv sits over any Env (and FaultFile over
// any File) and makes the N-th call of one kind fail the way the Linux
// backend would report it, or stops there as if the process had been killed.
//
//   fake::FaultEnv env(real);
//   env.arm({fake::Op::Write, 3, ENOSPC});   // the third write: disk full
//   Status s = db.pack();                    // reports "disk full while writing"
//   env.calls(fake::Op::Write);              // how many writes the pack tried
//
// A test loops N from 1 until the operation makes fewer than N calls of the
// kind (fired() stays false), checking the files after each failure; the
// count of the last, undisturbed run tells it covered every call.
//
// Calls are counted over every file opened through the Env. A failing write
// leaves its first half behind when `torn` (a disk that filled up in the
// middle of it); a crash leaves the bytes of the write up to its last
// 4096-byte page boundary (a kill between the pages the kernel copies), so
// a write inside one page is done whole or not at all. After a crash every
// call fails (reads included), nothing is synced or renamed any more, and a
// temporary file of create_replacing stays behind as a killed writer's would.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/base/env.h"

namespace fake {

enum class Op { Open, Create, Read, Write, Sync, Truncate, Lock, Rename, Remove };
inline constexpr int kOpCount = 9;
const char* op_name(Op op);

struct Fault {
  Op op = Op::Write;
  long nth = 1;        // 1-based, counted from arm()
  int error = ENOSPC;  // the errno the backend met: ENOSPC, EIO, EACCES, EAGAIN ...
  bool crash = false;  // stop here: this call and every later one fail
  // This and every later call of `op` fail. A write with ENOSPC is a disk
  // that stays full: only writes that grow their file fail from then on.
  bool lasting = false;
  bool torn = true;  // a failing write leaves part of its bytes
  // When set, the call does not fail: `before` runs just ahead of it (the
  // moment another station acts, for a race played out in one process).
  std::function<void()> before = nullptr;
};

// The counters and the armed fault, shared by an Env and its files (and by
// the threads that write through them: an index build sorts on several).
class Faults {
 public:
  void arm(const Fault& f);  // counts start again at 0
  void disarm();             // counts go on; nothing fails any more
  long calls(Op op) const { return calls_[static_cast<int>(op)]; }
  bool fired() const { return fired_; }  // the armed call was reached
  bool crashed() const { return crashed_; }

  // For the wrappers: counts a call of `op` on `name` and tells whether it
  // fails (then `out` holds the Status to return). `grows`: a write that
  // makes its file longer.
  bool fails(Op op, const std::string& name, runtime::Status& out, bool grows = true);
  // Of a write of `n` bytes at `offset` into a file of `size` bytes that
  // fails: how many of the bytes land.
  size_t landed(uint64_t offset, size_t n, uint64_t size) const;
  runtime::Status stopped(const std::string& name) const;

 private:
  bool full_disk() const;

  mutable std::mutex mu_;
  Fault f_;
  bool armed_ = false;
  std::atomic<bool> fired_{false}, crashed_{false};
  std::atomic<long> calls_[kOpCount] = {};
};

// A File whose calls go through `faults`. Owns the inner file or borrows it.
class FaultFile : public runtime::File {
 public:
  FaultFile(std::unique_ptr<runtime::File> inner, Faults& faults);
  FaultFile(runtime::File& inner, Faults& faults);

  runtime::Result<size_t> read_at(uint64_t offset, std::span<std::byte> out) override;
  runtime::Status write_at(uint64_t offset, std::span<const std::byte> data) override;
  runtime::Result<uint64_t> size() override;
  runtime::Status truncate(uint64_t length) override;
  runtime::Status sync() override;
  runtime::Status lock(uint64_t offset, uint64_t length, bool exclusive) override;
  runtime::Status unlock(uint64_t offset, uint64_t length) override;
  const std::string& host_path() const override { return f_->host_path(); }

 private:
  std::unique_ptr<runtime::File> owned_;
  runtime::File* f_;
  Faults& faults_;
};

class FaultEnv : public runtime::Env {
 public:
  explicit FaultEnv(runtime::Env& inner) : inner_(inner) {}

  void arm(const Fault& f) { faults_.arm(f); }
  // Files named `name` (the last part of a DOS name, any case) cannot be
  // written: opens for writing fail as for a file without write permission
  // (the tests run as root, whom chmod does not stop). A replace by rename
  // still works, as it does in a writable directory.
  void deny_writes(const std::string& name) { read_only_.push_back(name); }
  void disarm() { faults_.disarm(); }
  long calls(Op op) const { return faults_.calls(op); }
  bool fired() const { return faults_.fired(); }
  bool crashed() const { return faults_.crashed(); }
  Faults& faults() { return faults_; }

  runtime::Result<std::unique_ptr<runtime::File>> open(const std::string& dosname,
                                                       runtime::Access access,
                                                       runtime::Share share) override;
  runtime::Result<std::unique_ptr<NewFile>> create_replacing(const std::string& dosname) override;
  runtime::Result<std::unique_ptr<ReplaceNote>> note_replace(
      const std::vector<NewFile*>& files) override;
  runtime::Status finish_replace(const std::string& dosname) override;
  bool exists(const std::string& dosname) override;
  std::vector<std::string> list(const std::string& mask) override;
  runtime::Status remove(const std::string& dosname) override;
  std::string resolve(const std::string& dosname) override;
  std::string resolve_new(const std::string& dosname) override;
  bool literal_names() const override { return inner_.literal_names(); }
  std::string from_host(const std::string& text, bool component) override {
    return inner_.from_host(text, component);
  }
  std::string current_dir() override { return inner_.current_dir(); }
  char current_drive() override { return inner_.current_drive(); }
  runtime::LocalTime now() override { return inner_.now(); }
  uint64_t monotonic_ms() override { return inner_.monotonic_ms(); }
  void sleep_ms(int ms) override { inner_.sleep_ms(ms); }
  runtime::Printer& printer() override { return inner_.printer(); }
  int free_memory_kb() override { return inner_.free_memory_kb(); }
  int cpus() override { return inner_.cpus(); }

 private:
  bool denied(const std::string& dosname) const;

  runtime::Env& inner_;
  Faults faults_;
  std::vector<std::string> read_only_;
};

}  // namespace fake
